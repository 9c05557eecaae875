#pragma once
// The controller's owner for tests: private XDG folders (so the tools file, the work folder and the
// log live in a temporary folder), a home folder of its own, a memory keyring reached through a
// keyring worker as the program reaches the desktop's (its answers come later, through the event
// loop, and a test can hold them), the services the controller is made with, and a count of the
// steps after a change. `failOnStore` makes any use of the keyring a test failure (the demo mode
// must never reach it).
#include "host/HostServices.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/tools/ToolsController.h"
#include "platform/clock/ManualClock.h"
#include "platform/keychain/MemoryKeychain.h"
#include "testing/support/TestApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillmere::host::testing {

// The file's bytes, or nothing when it cannot be read.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeJSON(const std::filesystem::path& file, const nlohmann::json& value) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << value.dump(2);
}

class FakeToolsHost final : public ToolsControllerHost {
public:
    explicit FakeToolsHost(const std::filesystem::path& root, bool demo = false) : demo_(demo), home_(root / "home") {
        // The keyring's answers come through the event loop.
        quillmere::testing::application();
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        std::filesystem::create_directories(home_);
        log_ = std::make_unique<HostLog>(config_.logsFolder());
    }

    // What a controller or pane over this host is made with; the tools need no cloud session and
    // no runtime.
    HostServices services() {
        return HostServices{config_, *log_, clock_, keychain_, []() -> FirebaseSession* { return nullptr; }};
    }
    const HostConfig& config() const { return config_; }
    HostLog& log() { return *log_; }

    bool demo() const override { return demo_; }
    const std::filesystem::path& home() const override { return home_; }
    ToolSecretKeyring makeToolSecretStore() override {
        if (failOnStore) ADD_FAILURE() << "the keyring was asked for";
        return ToolSecretKeyring(keychain_.queue(), service, std::nullopt);
    }

    // The memory keyring itself, to hold or fail its calls.
    platform::MemoryKeychain& keyring() { return *store_; }
    // The tool secrets reached directly, for a test to set up or look at (not while it holds them).
    KeychainToolSecrets secrets() { return KeychainToolSecrets(store_, service, std::nullopt); }
    // Every tool secret the keyring holds, reference to text.
    std::map<std::string, std::string> storedSecrets() {
        std::map<std::string, std::string> out;
        auto direct = secrets();
        for (const auto& ref : store_->accounts(service, std::nullopt, false))
            if (auto text = direct.read(ref)) out[ref] = *text;
        return out;
    }
    // Runs the event loop until the keyring's worker has answered everything asked (a held call is
    // not waited for), and what its answers started has run.
    void settle() {
        const auto waiting = [&] { return keychain_.queue()->busy() && store_->held() == 0; };
        QElapsedTimer guard;
        guard.start();
        do {
            while (waiting() && guard.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        } while (waiting() && guard.elapsed() < 60000);
        EXPECT_FALSE(waiting()) << "the keyring's worker never answered";
    }
    void toolsChanged() override { ++changes; }

    std::string logText() {
        log_->flush();
        return readText(log_->url());
    }

    bool failOnStore = false;
    int changes = 0;
    const std::string service = "org.quillmere.host.tools.test";

private:
    bool demo_;
    HostConfig config_;
    std::filesystem::path home_;
    std::unique_ptr<HostLog> log_;
    platform::ManualClock clock_;
    std::shared_ptr<platform::MemoryKeychain> store_ = std::make_shared<platform::MemoryKeychain>();
    HostKeychain keychain_{store_, config_.keychainService(), std::nullopt};
};

// Saves through the controller and answers what the save came to once `settle` has let the keyring
// answer (a test failure, and a refusal, when the save never answers).
template <class Settle>
std::optional<std::string> saved(
    ToolsController& controller, Settle&& settle, const ToolEntry& entry, const std::optional<std::string>& original) {
    std::optional<std::optional<std::string>> answer;
    controller.save(entry, original, [&](std::optional<std::string> refused) { answer = std::move(refused); });
    settle();
    EXPECT_TRUE(answer) << "the save never answered";
    return answer ? *answer : std::optional<std::string>("(no answer)");
}
inline std::optional<std::string> saved(ToolsController& controller, FakeToolsHost& host, const ToolEntry& entry,
    const std::optional<std::string>& original) {
    return saved(
        controller, [&] { host.settle(); }, entry, original);
}

// Chooses the given folders, or cancels.
class ScriptedChooser final : public FolderChooser {
public:
    std::optional<std::vector<std::filesystem::path>> answer;
    void chooseFolders(Chosen chosen) override {
        if (answer) chosen(*answer);
    }
};

}  // namespace quillmere::host::testing
