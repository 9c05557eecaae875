#pragma once
// The relay between the agent runtime and its Google session vault, hung off the runtime's
// process: on each start it installs a vault for the launch's account (only for the runtime this
// program ships, never for an overridden one), answers the runtime's vault requests, and carries
// the settings sheet's Google requests to the runtime and their answers back, with a time-out.
// A vault serves exactly one runtime process: a stop or an exit drops it and releases every
// waiting request. Nothing it carries is logged.

#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostKeychain.h"
#include "host/vault/GoogleShellVault.h"
#include "platform/clock/Clock.h"
#include "platform/tasks/TaskScope.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class GoogleVaultRelay : public QObject {
    Q_OBJECT
public:
    using Answer = std::optional<core::JSONObject>;

    static constexpr std::chrono::seconds connectTimeout{330};
    static constexpr std::chrono::seconds requestTimeout{45};

    // Takes the process's vault hooks for its life.
    GoogleVaultRelay(CoreProcess& process, const HostKeychain& keychain, platform::Clock& clock);
    ~GoogleVaultRelay() override;

    // Makes the shared part of a vault for a uid (the synchronizing store's bridge).
    std::function<std::optional<GoogleShellVault::Shared>(const std::string& uid)> googleShared;

    // What each start of the runtime does: a vault for `uid` unless the runtime is overridden, and
    // only when this build has a keychain access group.
    void installFor(const std::string& uid, const HostConfig& config);
    // Installs the vault for `uid` over the keychain, with the shared part when one is made.
    void install(const std::string& uid);
    bool handleVaultLine(const std::string& line);
    // Answers one vault request through the keychain's worker.
    QCoro::Task<> relayVault(core::JSONObject request);
    void clearVault();
    // The quit: every request still waiting is answered with nothing, and later ones get nothing.
    void endWork();

    // The settings sheet's requests ("accounts", "connect", "disconnect"); nothing after a
    // failed write, the time-out or a stop.
    QCoro::Task<Answer> google(const std::string& op, const std::string& uid, const std::vector<std::string>& tabs,
        const std::optional<std::string>& sub);
    std::optional<std::string> browserStayChoice(const std::string& uid) const;
    bool setBrowserStay(bool on, const std::string& uid);

    const std::optional<GoogleShellVault>& googleVault() const { return googleVault_; }
    struct Board {
        std::string uid;
        std::optional<std::string> epoch;
        bool operator==(const Board&) const = default;
    };
    const std::optional<Board>& googleBoard() const { return googleBoard_; }
    std::size_t pendingCount() const { return googlePending_.size(); }

private:
    void resolve(const std::string& requestId, Answer answer);

    CoreProcess& process_;
    const HostKeychain& keychain_;
    platform::Clock& clock_;
    std::optional<GoogleShellVault> googleVault_;
    std::optional<Board> googleBoard_;
    std::map<std::string, std::function<void(Answer)>> googlePending_;
    std::vector<std::unique_ptr<platform::Timer>> timeouts_;
    platform::TaskScope tasks_;  // ends the requests' waits at quit
};

}  // namespace quillmere::host
