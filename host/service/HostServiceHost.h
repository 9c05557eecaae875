#pragma once
// What keeping the computer in service needs from its owner besides its services (HostServices): the
// published state the heartbeat reports, and the other features' entry points the periodic work
// runs (checks, pairing check, programs, wipe).

#include "host/cloud/HostAPI.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/CoreState.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/ManagedSettings.h"
#include "host/core-link/PairingIdentity.h"
#include "host/providers/CLIKind.h"
#include "platform/clock/Clock.h"
#include "platform/keychain/Keychain.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::core {
class DefaultsStore;
}

namespace quillmere::host {

class FirebaseSession;
class ProgramRunner;
class SignInSession;

class HostServiceHost {
public:
    using Date = std::chrono::system_clock::time_point;

    // The program's setting and the services only this feature uses.
    virtual bool demo() const = 0;
    virtual HostAPI& api() = 0;
    virtual core::DefaultsStore& defaults() = 0;
    virtual platform::Keychain& synchronizing() = 0;
    virtual ProgramRunner& programs() = 0;
    virtual const std::filesystem::path& executablePath() const = 0;
    virtual const std::filesystem::path& home() const = 0;

    // Published state the heartbeat reports and the ticks read.
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual const bool& asleep() const = 0;
    virtual const bool& belowMinVersion() const = 0;
    virtual void setBelowMinVersion(bool value) = 0;
    virtual const std::optional<HostAPI::Floors>& floors() const = 0;
    virtual void setFloors(std::optional<HostAPI::Floors> value) = 0;
    virtual const UpdateState& update() const = 0;
    virtual const CoreState& core() const = 0;
    virtual const std::optional<Date>& lastRunAt() const = 0;
    virtual const std::optional<CLIInfo>& claude() const = 0;
    virtual const std::optional<CLIInfo>& codex() const = 0;
    virtual const std::optional<CLIInfo>& antigravity() const = 0;
    virtual const bool& networkAvailable() const = 0;
    virtual const std::optional<Date>& offlineSince() const = 0;
    virtual const std::optional<ManagedSettings>& managed() const = 0;
    // The tool names the host record lists.
    virtual std::vector<std::string> reportedToolNames() const = 0;
    virtual bool needsSubscription() const = 0;
    virtual const std::optional<std::string>& loginPATH() const = 0;
    virtual const std::shared_ptr<SignInSession>& signIn() const = 0;
    virtual const std::optional<CLIKind>& installing() const = 0;
    virtual void setLastSync(std::optional<Date> value) = 0;
    virtual const std::optional<CoreLaunch::Computer>& computer() const = 0;
    virtual void setComputer(std::optional<CoreLaunch::Computer> value) = 0;

    // The supervision's drain reasons and connection record.
    virtual std::set<std::string>& drainReasons() = 0;
    virtual int reconnects() const = 0;
    virtual const std::vector<std::pair<Date, std::string>>& connectionEvents() const = 0;
    virtual std::optional<Date> lastProvenAt() const = 0;

    // The other features' entry points.
    virtual QCoro::Task<> runChecks() = 0;
    virtual QCoro::Task<std::optional<bool>> pairCheck() = 0;
    virtual QCoro::Task<> wipe() = 0;
    virtual void saveRefreshTokenTask() = 0;

protected:
    ~HostServiceHost() = default;
};

}  // namespace quillmere::host
