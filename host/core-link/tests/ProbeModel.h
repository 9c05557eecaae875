#pragma once
// What the probe programs build a model from: the configuration given, an empty in-memory
// keychain, the system's clock and process launcher, a power inhibitor that holds nothing and user
// defaults, the program's paths inside the probe's private folder.
#include "host/shell/AppModel.h"

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/power/FakePowerInhibitor.h"
#include "platform/process/ChildProcess.h"

#include <memory>
#include <string>

namespace quillmere::host::testing {

struct ProbeModel {
    ProbeModel(const std::string& folder, HostConfig config)
        : defaults(QString::fromStdString(folder + "/defaults.ini")) {
        setup.config = std::move(config);
        setup.keychain = std::make_shared<HostKeychain>(
            std::make_shared<platform::MemoryKeychain>(), setup.config.keychainService(), std::nullopt);
        setup.clock = &platform::Clock::system();
        setup.launcher = &platform::ProcessLauncher::system();
        setup.power = &power;
        setup.defaults = &defaults;
        setup.synchronizing = &platform::Keychain::synchronizing();
        setup.executablePath = folder + "/quillmere-host";
        setup.home = folder;
        setup.configHome = folder + "/config";
    }

    platform::FakePowerInhibitor power;
    platform::UserDefaults defaults;
    AppModel::Setup setup;
};

}  // namespace quillmere::host::testing
