/*
 * Gives tests that start real programs a private folder for each test, and helpers that place
 * scripts there and read back what they wrote. SetUp fills root and log, so the helpers work only
 * after it has run. shellSetup returns its Setup by value, so a test can change entries before it
 * builds a Shell from it.
 */
#pragma once
// A temporary folder with the fake agents, a host log to read back, and a way to wait for a task.

#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/providers/Shell.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quillmere::host::testing {

class ProvidersFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static because QCoreApplication keeps a reference to argc for its whole life.
        static int argc = 0;
        if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(std::filesystem::exists(node)) << "the fake agents need node";
        root = dir.path().toStdString();
        log = std::make_unique<HostLog>(root + "/logs");
    }

    // The fake agent copied (not linked) to `file`, mode 0755.
    std::string agent(const std::string& file, mode_t mode = 0755) {
        const std::filesystem::path target = root + "/" + file;
        std::filesystem::create_directories(target.parent_path());
        ::chmod(target.parent_path().c_str(), 0700);
        std::filesystem::copy_file(
            agents + "/fake-agent.sh", target, std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), mode);
        return target.string();
    }

    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program can run it.
    void write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }

    // The host's environment with the behaviour files named.
    Shell::Setup shellSetup() {
        Shell::Setup setup;
        setup.environment = HostConfig::processEnvironment();
        setup.environment["QUILLMERE_FAKE_NODE"] = node;
        setup.environment["QUILLMERE_FAKE_AGENTS"] = agents;
        setup.environment["QUILLMERE_FAKE_BEHAVIOUR"] = root + "/behaviour.json";
        setup.environment["QUILLMERE_FAKE_PROGRAMS"] = root + "/programs.json";
        setup.home = root + "/home";
        setup.grace = std::chrono::milliseconds(200);
        return setup;
    }

    std::vector<std::string> logLines() {
        log->flush();
        std::ifstream in(root + "/logs/host.log");
        std::vector<std::string> lines;
        // Drops the first word: "T sign-in x" becomes "sign-in x". Without a space, find gives
        // npos, and npos + 1 wraps to 0, which keeps the whole line.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    // One JSON value per line. A file that does not exist gives an empty list, while a malformed
    // line throws.
    std::vector<nlohmann::json> calls(const std::string& file) {
        std::ifstream in(file);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    // Runs the event loop until the task completes, so a task that never ends hangs the test.
    template <class T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

    const std::string node = QUILLMERE_TEST_NODE;
    const std::string agents = QUILLMERE_SOURCE_DIR "/testing/agents";
    QTemporaryDir dir;
    std::string root;
    // Declared after dir, so the log is destroyed before its folder is removed.
    std::unique_ptr<HostLog> log;
};

}  // namespace quillmere::host::testing
