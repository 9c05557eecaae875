#pragma once
// The supervision of the agent runtime: the launch gate, the launch with every value of the launch
// line, restarts after unasked exits within the restart budget, reloads, fresh starts after a lost
// connection, and what each event of the runtime does to the model. The model owns it and keeps
// the state the views observe; this type keeps the supervision's own bookkeeping.

#include "host/HostServices.h"
#include "host/core-link/CoreEvent.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/CoreSupervisorHost.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PhraseChangeState.h"
#include "platform/clock/Clock.h"
#include "platform/keychain/Keychain.h"
#include "platform/tasks/TaskScope.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::host {

class CoreSupervisor : public QObject {
    Q_OBJECT
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr const char* couldNotStart = "The agent could not start. Quit and reopen Quillmere.";
    static constexpr const char* keepsStopping = "The agent keeps stopping. Quit and reopen Quillmere.";
    static constexpr const char* phraseUnconfirmed = PhraseChangeStates::unconfirmedText;
    // The attention a failed start shows: a missing runtime says so (quitting and reopening would
    // not help); every other failure says the agent could not start.
    static CoreState attentionAfter(const HostError& startFailure);

    // The synchronizing store is the desktop's (which answers "not available") unless a test gives one.
    // `services` names the runtime's process.
    CoreSupervisor(CoreSupervisorHost& model, HostServices services, platform::Keychain& synchronizing);
    ~CoreSupervisor() override;

    bool isProduction() const;
    bool isTestOrvoHost() const;

    void launchCoreIfReady();
    void startCore(std::optional<CoreLaunch::Rotation> rotation, std::optional<std::string> queueKey);
    // Whether a start is reading the keychain.
    bool startReading() const { return startReading_; }
    void handleCoreExit(int status);
    void startFreshCore(const std::string& reason);
    void requestReload();
    void reloadNow();
    void restartCore(const std::string& reason);
    void resumeAfterReloadDrain();
    void keepBoardKeyInICloud();
    void startProofTimer(std::chrono::milliseconds after);
    void proofTimerFired(std::chrono::milliseconds after);
    QCoro::Task<> checkConnectionProof(std::chrono::milliseconds within);
    void noteConnectionEvent(const std::string& what);
    void networkChanged(const std::string& reason);
    void networkLost();
    void willSleep();
    void didWake();

    static constexpr std::size_t connectionJournalSize = 24;
    static constexpr std::chrono::seconds restartHold{120};
    static constexpr std::chrono::seconds wakeRecheckDelay{10};

    void handleCoreEvent(const CoreEvent& event);

    // Why the runtime is asked not to claim tasks ("reload", "min-version"); empty while it may.
    std::set<std::string>& drainReasons() { return drainReasons_; }
    const std::set<std::string>& drainReasons() const { return drainReasons_; }
    // The connection's recent history (at most 24 entries), oldest first.
    const std::vector<std::pair<Date, std::string>>& connectionEvents() const { return connectionEvents_; }
    int reconnects() const { return reconnects_; }
    std::optional<Date> lastReconnectAt() const { return lastReconnectAt_; }
    std::optional<Date> lastProvenAt() const { return lastProvenAt_; }
    bool proofTimerActive() const { return proofTimer_ && proofTimer_->active(); }
    bool proofTimerSet() const { return proofTimer_ != nullptr; }
    // Whether the pair check and heartbeat after a wake are still under way.
    bool wakeWorkRunning() const { return wakeTasks_ > 0; }
    // Whether an interrupted recovery is being carried on; the launch gate waits for it.
    bool restoringOrvo() const { return restoringOrvo_; }
    void setRestoringOrvo(bool on) { restoringOrvo_ = on; }

    // Told of every clip event; set by the clip feature.
    std::function<void(const CoreEvent&)> onClipEvent;
    // Run at the next complete drain instead of a waiting reload; set by the updater.
    std::function<void()> pendingInstall;
    // Finishes a drained reload once the old runtime has gone; set by the update drain.
    std::function<void()> finishReload;
    // Answered by the next phrase-check event.
    std::function<void(bool, std::optional<std::string>)> phraseCheckWaiter;
    // Ends an admission-style rotation on its last "rekey" event; false when it cannot.
    std::function<QCoro::Task<bool>(const std::string& rotation)> finishRotation;

    // At quit: no restart or proof check is left armed, and the work this started unwinds.
    void endWork();
    std::size_t running() const { return tasks_.running(); }
    QCoro::Task<> settled() { return tasks_.wait(); }

private:
    void giveUpStart();
    void unconfirmed();
    void finishRekey(const PhraseChangeState& state, bool retire, const std::optional<std::string>& rotation);
    void setCoreIfChanged(CoreState state);

    CoreSupervisorHost& model_;
    HostServices services_;
    CoreProcess& process_;
    HostLog& log_;
    platform::Clock& clock_;
    platform::Keychain& synchronizing_;
    std::set<std::string> drainReasons_;
    std::vector<std::pair<Date, std::string>> connectionEvents_;
    int reconnects_ = 0;
    std::optional<Date> lastReconnectAt_;
    std::optional<Date> lastProvenAt_;
    std::unique_ptr<platform::Timer> proofTimer_;
    std::unique_ptr<platform::Timer> wakeRecheck_;
    int wakeTasks_ = 0;
    bool restoringOrvo_ = false;
    QCoro::Task<> launchCoreIfReadyNow();
    QCoro::Task<> keepBoardKeyInICloudNow();
    QCoro::Task<> finishRekeyNow(std::optional<std::string> rotation);
    QCoro::Task<> startCoreNow();
    struct StartRequest {
        std::optional<CoreLaunch::Rotation> rotation;
        std::optional<std::string> queueKey;
    };
    // The newest start asked for, taken by the start that reads the keychain.
    std::optional<StartRequest> startRequest_;
    bool startReading_ = false;
    // The work one event kind starts runs once at a time: the same events meanwhile add none.
    bool signInCheckRunning_ = false;
    bool unpairedCheckRunning_ = false;
    std::vector<std::unique_ptr<platform::Timer>> pending_;  // restarts waiting for their delay
    // Owns the recoveries, restarts, proof checks and event follow-ups this starts on its own.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
