#pragma once
// What the provider checks, installs and sign-ins need from their owner: the published state of
// each AI program, its check, install and sign-in, and the pairing and PATH they run under. The
// model's services come separately, as a HostServices value.

#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PairingIdentity.h"
#include "host/providers/CLIKind.h"
#include "host/providers/CheckState.h"
#include "platform/clock/Clock.h"
#include "platform/process/ChildProcess.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::host {

class ProgramRunner;
class SignInSession;

class ProviderChecksHost {
public:
    using When = std::chrono::system_clock::time_point;

    // The model as an object that work waiting on something holds weakly.
    virtual QObject& modelObject() = 0;
    virtual bool demo() const = 0;
    virtual const std::optional<std::string>& loginPATH() const = 0;
    virtual void setLoginPATH(std::optional<std::string> path) = 0;
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    // The service's version floor of each agent by its name; empty until the floors are known.
    virtual const std::map<std::string, std::string>& cliFloors() const = 0;
    virtual const bool& asleep() const = 0;
    virtual const bool& windowWanted() const = 0;
    // First-run setup: whether the window shows the subscriptions step, and moving on from it.
    virtual bool showsChecksScreen() const = 0;
    virtual void showReadyScreen() = 0;
    virtual const std::filesystem::path& home() const = 0;
    virtual platform::ProcessLauncher& processLauncher() = 0;
    virtual ProgramRunner& programs() = 0;
    virtual QCoro::Task<> heartbeat() = 0;

    virtual const std::optional<CLIInfo>& claude() const = 0;
    virtual const std::optional<CLIInfo>& codex() const = 0;
    virtual const std::optional<CLIInfo>& antigravity() const = 0;
    virtual void setClaude(std::optional<CLIInfo> value) = 0;
    virtual void setCodex(std::optional<CLIInfo> value) = 0;
    virtual void setAntigravity(std::optional<CLIInfo> value) = 0;
    virtual const CheckState& claudeCheck() const = 0;
    virtual void setClaudeCheck(CheckState value) = 0;
    virtual void setCodexCheck(CheckState value) = 0;
    virtual void setAntigravityCheck(CheckState value) = 0;
    virtual void setCatalogCheck(CheckState value) = 0;
    virtual void setCatalogNames(std::vector<std::string> value) = 0;
    virtual const std::set<CLIKind>& testing() const = 0;
    virtual void setTesting(std::set<CLIKind> value) = 0;
    virtual const std::map<CLIKind, When>& answeredAt() const = 0;
    virtual void setAnsweredAt(std::map<CLIKind, When> value) = 0;

    virtual const std::shared_ptr<SignInSession>& signIn() const = 0;
    virtual void setSignIn(std::shared_ptr<SignInSession> value) = 0;
    virtual const std::optional<CLIKind>& installing() const = 0;
    virtual void setInstalling(std::optional<CLIKind> value) = 0;
    virtual void setInstallError(std::optional<std::string> value) = 0;
    virtual void setConnectionNotice(std::optional<std::string> value) = 0;

protected:
    ~ProviderChecksHost() = default;
};

}  // namespace quillmere::host
