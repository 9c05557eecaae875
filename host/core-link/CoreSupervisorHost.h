#pragma once
// What the supervision of the agent runtime needs from its owner: the published state it reads and
// writes (the runtime's, the connection's, the board's), the settings it starts the runtime with,
// and the entry points of the other features it hands work to (pairing, checks, heartbeat, reload).

#include "host/core-link/BoardMoveState.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/CoreState.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/ManagedSettings.h"
#include "host/core-link/PairingIdentity.h"
#include "host/core-link/PermissionSetting.h"
#include "host/core-link/PhraseChangeState.h"
#include "host/pairing/Anchor.h"
#include "platform/power/PowerAssertion.h"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class CoreSupervisorHost {
public:
    // The program's setting and the state it starts the runtime with; the model's services come
    // separately, as a HostServices value.
    virtual bool demo() const = 0;
    virtual const std::filesystem::path& executablePath() const = 0;
    virtual const std::filesystem::path& home() const = 0;
    virtual const HostConfig::Environment& environment() const = 0;
    virtual platform::PowerAssertion& power() = 0;
    virtual const std::optional<std::string>& loginPATH() const = 0;
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual const bool& networkAvailable() const = 0;
    virtual const bool& asleep() const = 0;
    virtual void setAsleep(bool value) = 0;

    // The runtime's published state.
    virtual const CoreState& core() const = 0;
    virtual void setCore(CoreState value) = 0;
    virtual void setCoreKind(std::optional<std::string> value) = 0;
    virtual const ReloadState& reload() const = 0;
    virtual void setReload(ReloadState value) = 0;
    virtual void setUpdate(UpdateState value) = 0;
    virtual const std::optional<ManagedSettings>& managed() const = 0;
    virtual void setManaged(std::optional<ManagedSettings> value) = 0;
    virtual void setPermission(std::optional<PermissionSetting> value) = 0;
    virtual const std::optional<Date>& offlineSince() const = 0;
    virtual void setOfflineSince(std::optional<Date> value) = 0;
    virtual void setLastRunAt(std::optional<Date> value) = 0;

    // The account's and the board's published state.
    virtual void setOrvoWorker(bool value) = 0;
    virtual void setRunsOnMac(bool value) = 0;
    virtual void setGoogleBeta(bool value) = 0;
    virtual void setBoardReadable(bool value) = 0;
    virtual const BoardMoveState& boardMove() const = 0;
    virtual void setBoardMove(BoardMoveState value) = 0;
    virtual const PhraseChangeState& phraseChange() const = 0;
    virtual void setPhraseChange(PhraseChangeState value) = 0;
    virtual void setDevicesWithoutKey(std::vector<std::string> value) = 0;

    // The other features' entry points.
    virtual std::map<std::string, CoreLaunch::CLI> coreCLIInfo() const = 0;
    // The secrets of the enabled tools, read through the keyring's worker.
    virtual QCoro::Task<std::map<std::string, std::string>> toolSecretsForCore() = 0;
    virtual QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& who) = 0;
    virtual QCoro::Task<> resumeRecovery(platform::Bytes pending, PairingIdentity who) = 0;
    virtual void refreshBoardSetupNeed() = 0;
    // Whether a round of provider checks is under way.
    virtual bool checksRunning() const = 0;
    virtual QCoro::Task<> runChecks() = 0;
    virtual QCoro::Task<> heartbeat() = 0;
    virtual void startHeartbeatTask() = 0;
    virtual QCoro::Task<bool> confirmHostRecordGone() = 0;
    virtual QCoro::Task<std::optional<bool>> pairCheck() = 0;
    virtual void recheckIfStale() = 0;
    // Forgets which employer settings the host record holds, so the next heartbeat writes them.
    virtual void clearManagedWritten() = 0;
    virtual QCoro::Task<> reloadWithFreshSignIn() = 0;
    virtual void refreshShareBox() = 0;
    virtual void stopShareBoxIfAllowed() = 0;

protected:
    ~CoreSupervisorHost() = default;
};

}  // namespace quillmere::host
