#pragma once
// The controller's owner for tests: private XDG folders (so the tools file, the work folder and the
// log live in a temporary folder), a home folder of its own, a memory keyring, the services the
// controller is made with, and a count of the steps after a change. `failOnStore` makes any use of
// the keyring a test failure (the demo mode must never reach it).
#include "host/HostServices.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/tools/ToolsController.h"
#include "platform/clock/ManualClock.h"
#include "platform/keychain/MemoryKeychain.h"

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
    std::unique_ptr<ToolSecretStore> makeToolSecretStore() override {
        if (failOnStore) ADD_FAILURE() << "the keyring was asked for";
        auto store = std::make_unique<MemoryToolSecrets>();
        store->items = storeItems;
        return store;
    }
    void toolsChanged() override { ++changes; }

    std::string logText() {
        log_->flush();
        return readText(log_->url());
    }

    bool failOnStore = false;
    std::map<std::string, std::string> storeItems;
    int changes = 0;

private:
    bool demo_;
    HostConfig config_;
    std::filesystem::path home_;
    std::unique_ptr<HostLog> log_;
    platform::ManualClock clock_;
    HostKeychain keychain_{std::make_shared<platform::MemoryKeychain>(), config_.keychainService(), std::nullopt};
};

// Chooses the given folders, or cancels.
class ScriptedChooser final : public FolderChooser {
public:
    std::optional<std::vector<std::filesystem::path>> answer;
    void chooseFolders(Chosen chosen) override {
        if (answer) chosen(*answer);
    }
};

}  // namespace quillmere::host::testing
