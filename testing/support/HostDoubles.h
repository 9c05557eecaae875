#pragma once
// The host's test doubles in one fixture, for tests of a feature over its own host as for tests of
// the whole model: a manual clock, fake runtime children, an in-memory keychain, a login shell with
// a fixed PATH, private XDG folders and a service address on a closed loopback port (so a request
// to it fails fast and never leaves the machine).

#include "core/documents/Ulid.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"
#include "host/providers/Shell.h"
#include "platform/clock/ManualClock.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/power/FakePowerInhibitor.h"
#include "platform/process/FakeChildProcess.h"
#include "testing/support/TestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quillmere::host::testing {

struct FixedShell final : Shell {
    std::string path = "/usr/bin:/bin";
    QCoro::Task<std::string> loginPATH() override { co_return path; }
};

using quillmere::testing::application;

inline platform::Bytes bytes(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

class HostDoublesTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(dir.isValid());
        ::setenv("XDG_DATA_HOME", dir.filePath("data").toUtf8().constData(), 1);
        ::setenv("XDG_STATE_HOME", dir.filePath("state").toUtf8().constData(), 1);
        // Each test keeps its own settings file, so tests running side by side never share one.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
        // A port that was free a moment ago: connections to it are refused at once.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
        probe.close();

        config = HostConfig();
        config.apiBase = QUrl(QString("http://127.0.0.1:%1").arg(closedPort));
        // The cloud session's sign-in and documents go to the closed port too: no test reaches the internet.
        config.authEmulatorHost = config.firestoreEmulatorHost = "127.0.0.1:" + std::to_string(closedPort);
        node = dir.filePath("node").toStdString();
        script = dir.filePath("core.mjs").toStdString();
        std::ofstream(node) << "#!/bin/sh\nexit 0\n";
        ::chmod(node.c_str(), 0755);
        std::ofstream(script) << "// stand-in\n";
        config.nodeOverride = node;
        config.coreOverride = script;
        store = std::make_shared<platform::MemoryKeychain>();
        keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
        shell = std::make_shared<FixedShell>();
    }
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void seedPaired(bool withToken = true) {
        PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
        if (withToken) keychain->items().write(HostKeychain::Item::refreshToken, bytes("refresh-1"));
        keychain->items().write(HostKeychain::Item::pairing, bytes(who.toJSON()));
    }

    // Runs what is queued on the event loop until nothing more is, the keychain's answers included:
    // it waits for the keychain's worker (unless the test holds the keyring), never for a clock.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            // A call the test holds (as a prompt holds it) is not waited for.
            const auto waiting = [&] { return keychain && keychain->queue()->busy() && !(store && store->held() > 0); };
            if (!waiting()) return;
            while (waiting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Moves the manual clock on, then lets what its timers started settle (keychain answers included).
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }

    template <class Pred> bool spinUntil(Pred pred, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return pred();
    }

    // Runs a task to its end on the event loop; what it throws is thrown here.
    template <class T> T finish(QCoro::Task<T> task) {
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        auto runner = [](QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& failed,
                          bool& flag) -> QCoro::Task<> {
            try {
                out.emplace(co_await std::move(t));
            } catch (...) {
                failed = std::current_exception();
            }
            flag = true;
        }(std::move(task), result, error, done);
        EXPECT_TRUE(spinUntil([&] { return done; })) << "the task did not finish";
        if (error) std::rethrow_exception(error);
        return result ? std::move(*result) : T{};
    }
    void finish(QCoro::Task<> task) {
        std::exception_ptr error;
        bool done = false;
        auto runner = [](QCoro::Task<> t, std::exception_ptr& failed, bool& flag) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                failed = std::current_exception();
            }
            flag = true;
        }(std::move(task), error, done);
        EXPECT_TRUE(spinUntil([&] { return done; })) << "the task did not finish";
        if (error) std::rethrow_exception(error);
    }
    // Lines the host wrote to the runtime, parsed.
    static std::vector<nlohmann::json> linesWritten(const platform::FakeChildProcess& child) {
        std::vector<nlohmann::json> out;
        for (const auto& line : child.written.split('\n'))
            if (!line.isEmpty()) out.push_back(nlohmann::json::parse(line.toStdString()));
        return out;
    }
    void say(platform::FakeChildProcess* child, const std::string& lines) {
        child->emitOutput(QByteArray::fromStdString(lines));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    quint16 closedPort = 0;
    HostConfig config;
    HostConfig::Environment environment;
    std::string node, script;
    platform::ManualClock clock;
    platform::FakeProcessLauncher launcher;
    platform::FakePowerInhibitor power;
    struct MemoryDefaults final : core::DefaultsStore {
        std::map<std::string, std::string, std::less<>> values;
        std::optional<std::string> stringForKey(std::string_view key) const override {
            auto it = values.find(key);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        void setString(std::string_view key, const std::string& value) override { values[std::string(key)] = value; }
    } defaults;
    std::shared_ptr<platform::MemoryKeychain> store;
    std::shared_ptr<HostKeychain> keychain;
    std::shared_ptr<FixedShell> shell;
};

}  // namespace quillmere::host::testing
