#pragma once
// What the probe programs build a model from: the configuration given, an empty in-memory
// keychain, the system's clock and process launcher, a power inhibitor that holds nothing and user
// defaults, the program's paths inside the probe's private folder.
#include "host/core-link/PairingIdentity.h"
#include "host/shell/AppModel.h"

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/power/FakePowerInhibitor.h"
#include "platform/process/ChildProcess.h"

#include <memory>
#include <string>

namespace quillmere::host::testing {

// A login shell that answers at once.
struct FixedShell final : Shell {
    QCoro::Task<std::string> loginPATH() override { co_return std::string("/usr/bin:/bin"); }
};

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

    // The keychain holds a pairing of uid-1 / host-1 with `refreshToken`, and the login shell
    // answers at once.
    void seedPaired(const std::string& refreshToken) {
        const PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        const std::string pairing = who.toJSON();
        setup.keychain->items().write(HostKeychain::Item::pairing, platform::Bytes(pairing.begin(), pairing.end()));
        setup.keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
        setup.keychain->items().write(
            HostKeychain::Item::refreshToken, platform::Bytes(refreshToken.begin(), refreshToken.end()));
        setup.shell = std::make_shared<FixedShell>();
    }

    platform::FakePowerInhibitor power;
    platform::UserDefaults defaults;
    AppModel::Setup setup;
};

}  // namespace quillmere::host::testing
