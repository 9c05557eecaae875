#pragma once
// The host's one application model: everything the host knows about itself (pairing, providers,
// the agent runtime, the connection, updates, the encrypted board) as state that the tray, the
// window and the delegate re-read whenever it signals a change, and the services the host works
// through. It lives on the main thread for the whole process; long flows are coroutines that
// return to the main thread after each suspension.

#include "host/core-link/CoreEvent.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"
#include "host/core-link/PermissionSetting.h"
#include "platform/clock/Clock.h"
#include "platform/process/ChildProcess.h"
#include "host/pairing/Anchor.h"
#include "host/providers/CLIKind.h"
#include "host/providers/Shell.h"
#include "host/shell/AppModelTypes.h"
#include "host/shell/PowerAssertion.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::host {

class FirebaseSession;
class MacShareBox;
class ProgramRunner;
using AnsweredAt = std::map<CLIKind, Date>;

// The bytes as text when they are valid UTF-8; nothing otherwise.
std::optional<std::string> utf8Text(const platform::Bytes& bytes);

// A field the views watch: reading is plain, every write announces itself (also when unchanged).
#define QUILLMERE_PUBLISHED(Type, name, Name)                                                      \
public:                                                                                            \
    const Type& name() const { return name##_; }                                                   \
    void set##Name(Type value)                                                                     \
    {                                                                                              \
        name##_ = std::move(value);                                                                \
        emit changed(QStringLiteral(#name));                                                       \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    Type name##_

class AppModel : public QObject {
    Q_OBJECT
public:
    // What the model is built over. The production values come from the process; tests swap in a
    // manual clock, fake children, an in-memory keychain and a loopback cloud.
    struct Setup {
        HostConfig config = HostConfig::current();
        std::vector<std::string> arguments;
        HostConfig::Environment environment = HostConfig::processEnvironment();
        platform::Clock* clock = &platform::Clock::system();
        platform::ProcessLauncher* launcher = &platform::ProcessLauncher::system();
        std::shared_ptr<HostKeychain> keychain;   // default: the desktop's keychain for config's service
        std::shared_ptr<Shell> shell;         // default: the user's login shell
        std::shared_ptr<platform::Keychain> synchronizing; // default: the desktop's (not available)
        std::filesystem::path executablePath; // default: the running program
        std::filesystem::path home;           // default: $HOME
    };

    static constexpr const char* couldNotStart = "The agent could not start. Quit and reopen Quillmere.";
    static constexpr const char* keepsStopping = "The agent keeps stopping. Quit and reopen Quillmere.";
    static constexpr const char* phraseUnconfirmed =
        "The phrase change is unconfirmed. Keep this Mac paired. Retry once on this Mac. If it still stops, contact support.";

    AppModel();
    explicit AppModel(Setup setup);
    ~AppModel() override;

    // Start and bootstrap.
    void start();
    QCoro::Task<> bootstrap(bool afterPairing);
    void requestReload();
    void recheckIfStale();

    // Derived values.
    static CheckState checkState(const CLIInfo& info, CLIKind kind);
    QCoro::Task<std::string> programsPATH();

    // Supervision of the agent runtime.
    bool isProduction() const;
    bool isTestOrvoHost() const;
    void launchCoreIfReady();
    void startCore(std::optional<CoreLaunch::Rotation> rotation, std::optional<std::string> queueKey);
    void handleCoreExit(int status);
    void startFreshCore(const std::string& reason);
    void reloadNow();
    QCoro::Task<> reloadWithFreshSignIn();
    void keepBoardKeyInICloud();

    // Event handling.
    void handleCoreEvent(const CoreEvent& event);

    // What the neighbours offer the model (least forms until those parts of the host exist).
    QCoro::Task<> runChecks();
    std::map<std::string, CoreLaunch::CLI> coreCLIInfo() const;
    std::vector<CLIKind> workingProviders() const;
    bool needsSubscription() const;
    std::map<std::string, std::string> toolSecretsForCore();
    void startPairing();
    QCoro::Task<std::optional<bool>> pairCheck();
    QCoro::Task<bool> confirmHostRecordGone();
    QCoro::Task<> heartbeat();
    void startTimers();
    void refreshShareBox();
    void refreshBoardSetupNeed();
    std::optional<Anchor> storedAnchor(const PairingIdentity& who);
    QCoro::Task<> resumeRecovery(platform::Bytes pending, PairingIdentity who);
    void startProofTimer(std::chrono::milliseconds after);
    void noteConnectionEvent(const std::string& what);
    void restartCore(const std::string& reason);
    void resumeAfterReloadDrain();
    void seedDemoState();
    ProgramRunner& programs();

    // Owned services.
    const HostConfig& config() const { return config_; }
    HostKeychain& keychain() { return *keychain_; }
    HostLog& log() { return *log_; }
    CoreProcess& coreProcess() { return *coreProcess_; }
    PowerAssertion& power() { return power_; }
    MacShareBox& shareBox() { return *shareBox_; }
    FirebaseSession* firebase() { return firebase_.get(); }
    platform::Clock& clock() { return *clock_; }
    bool demo() const { return demo_; }
    void setDemo(bool on) { demo_ = on; emit changed(QStringLiteral("demo")); }
    const std::vector<std::string>& arguments() const { return arguments_; }
    bool hasArgument(const std::string& a) const;
    bool hasEnvironment(const std::string& name) const { return environment_.contains(name); }
    const HostConfig::Environment& environment() const { return environment_; }

    // Plain (unpublished) state.
    std::optional<Date> lastChecksAt;
    double recheckDelay = 30;
    int checksGeneration = 0;
    std::optional<std::string> loginPATH;
    std::optional<Date> lastProvenAt;
    int reconnects = 0;
    std::optional<Date> lastReconnectAt;
    std::unique_ptr<platform::Timer> proofTimer;
    std::vector<std::pair<Date, std::string>> connectionEvents;
    std::set<std::string> drainReasons;
    std::function<void(const CoreEvent&)> onClipEvent;
    std::function<void()> pendingInstall;
    std::optional<std::string> floorsMinHostVersion; // the service's minimum host version, when known
    bool floorsKnown = false;
    std::unique_ptr<platform::Timer> recheckTimer;
    std::unique_ptr<platform::Timer> computerTimer;
    std::function<void(bool, std::optional<std::string>)> phraseCheckWaiter;
    std::optional<std::string> autoEnrollTried;
    bool restoringOrvo = false;
    std::unique_ptr<platform::Timer> heartbeatTimer, watchTimer, programsTimer;
    int deniedStreak = 0;
    std::optional<Date> identityRetryAfter;
    bool identityWriteInFlight = false;
    std::optional<ManagedSettings> managedWritten;
    std::optional<Date> managedRetryAfter;
    std::optional<std::pair<std::optional<std::string>, Date>> lastDeviceReport;
    // Every heartbeat the model asked for (the heartbeat itself belongs to the periodic work).
    int heartbeatsRequested = 0;

signals:
    // A published field was written; `field` is its name.
    void changed(const QString& field);

private:
    void startHeartbeatTask();
    void giveUpStart();
    QCoro::Task<> reloadWaitTask(QPointer<platform::ChildProcess> child);
    void finishRekey(const PhraseChangeState& state, bool retire, const std::optional<std::string>& rotation);
    void stopShareBoxIfAllowed();
    void forgetCloudIDToken();

    // Screen, pairing and window.
    QUILLMERE_PUBLISHED(Screen, screen, Screen) = Screen::pairing;
    QUILLMERE_PUBLISHED(std::optional<PairingOffer>, offer, Offer);
    QUILLMERE_PUBLISHED(std::optional<std::string>, pairingError, PairingError);
    QUILLMERE_PUBLISHED(std::optional<PairingIdentity>, identity, Identity);
    QUILLMERE_PUBLISHED(bool, windowWanted, WindowWanted) = false;
    QUILLMERE_PUBLISHED(bool, firstRunSetup, FirstRunSetup) = false;
    // Providers, tools and checks.
    QUILLMERE_PUBLISHED(CheckState, claudeCheck, ClaudeCheck) = CheckState::checking();
    QUILLMERE_PUBLISHED(CheckState, codexCheck, CodexCheck) = CheckState::checking();
    QUILLMERE_PUBLISHED(CheckState, antigravityCheck, AntigravityCheck) = CheckState::checking();
    QUILLMERE_PUBLISHED(CheckState, catalogCheck, CatalogCheck) = CheckState::checking();
    QUILLMERE_PUBLISHED(std::optional<CLIInfo>, claude, Claude);
    QUILLMERE_PUBLISHED(std::optional<CLIInfo>, codex, Codex);
    QUILLMERE_PUBLISHED(std::optional<CLIInfo>, antigravity, Antigravity);
    QUILLMERE_PUBLISHED(bool, signIn, SignIn) = false; // a provider sign-in is running
    QUILLMERE_PUBLISHED(std::optional<CLIKind>, installing, Installing);
    QUILLMERE_PUBLISHED(std::optional<std::string>, installError, InstallError);
    QUILLMERE_PUBLISHED(std::vector<std::string>, catalogNames, CatalogNames);
    QUILLMERE_PUBLISHED(std::optional<Date>, toolsChangedAt, ToolsChangedAt);
    QUILLMERE_PUBLISHED(std::set<CLIKind>, testing, Testing);
    QUILLMERE_PUBLISHED(AnsweredAt, answeredAt, AnsweredAt);
    QUILLMERE_PUBLISHED(std::optional<std::string>, connectionNotice, ConnectionNotice);
    // Agent runtime and connection.
    QUILLMERE_PUBLISHED(bool, networkAvailable, NetworkAvailable) = true;
    QUILLMERE_PUBLISHED(std::optional<Date>, offlineSince, OfflineSince);
    QUILLMERE_PUBLISHED(std::optional<ManagedSettings>, managed, Managed);
    QUILLMERE_PUBLISHED(std::optional<PermissionSetting>, permission, Permission);
    QUILLMERE_PUBLISHED(ReloadState, reload, Reload) = ReloadState::idle();
    QUILLMERE_PUBLISHED(CoreState, core, Core) = CoreState::stopped();
    QUILLMERE_PUBLISHED(std::optional<std::string>, coreKind, CoreKind);
    QUILLMERE_PUBLISHED(std::optional<Date>, lastSync, LastSync);
    QUILLMERE_PUBLISHED(std::optional<Date>, lastRunAt, LastRunAt);
    QUILLMERE_PUBLISHED(bool, asleep, Asleep) = false;
    // Updates, version and login item.
    QUILLMERE_PUBLISHED(UpdateState, update, Update);
    QUILLMERE_PUBLISHED(bool, belowMinVersion, BelowMinVersion) = false;
    QUILLMERE_PUBLISHED(bool, launchAtLogin, LaunchAtLogin) = false;
    // Computer use and tools access.
    QUILLMERE_PUBLISHED(std::optional<CoreLaunch::Computer>, computer, Computer);
    QUILLMERE_PUBLISHED(std::optional<std::string>, messagesError, MessagesError);
    // Account, encrypted board and host record.
    QUILLMERE_PUBLISHED(bool, boardReadable, BoardReadable) = false;
    QUILLMERE_PUBLISHED(bool, runsOnMac, RunsOnMac) = false;
    QUILLMERE_PUBLISHED(bool, googleBeta, GoogleBeta) = false;
    QUILLMERE_PUBLISHED(bool, orvoWorker, OrvoWorker) = false;
    QUILLMERE_PUBLISHED(BoardMoveState, boardMove, BoardMove) = BoardMoveStates::Idle{};
    QUILLMERE_PUBLISHED(PhraseChangeState, phraseChange, PhraseChange) = PhraseChangeStates::Idle{};
    QUILLMERE_PUBLISHED(std::vector<std::string>, devicesWithoutKey, DevicesWithoutKey);
    QUILLMERE_PUBLISHED(bool, orvoBusy, OrvoBusy) = false;
    QUILLMERE_PUBLISHED(bool, needsBoardSetup, NeedsBoardSetup) = false;

private:
    HostConfig config_;
    std::vector<std::string> arguments_;
    HostConfig::Environment environment_;
    platform::Clock* clock_;
    platform::ProcessLauncher* launcher_;
    std::filesystem::path executablePath_;
    std::filesystem::path home_;
    std::shared_ptr<HostKeychain> keychain_;
    std::shared_ptr<Shell> shell_;
    std::shared_ptr<platform::Keychain> synchronizing_;
    std::unique_ptr<HostLog> log_;
    std::unique_ptr<CoreProcess> coreProcess_;
    std::unique_ptr<MacShareBox> shareBox_;
    std::unique_ptr<ProgramRunner> programs_;
    std::shared_ptr<FirebaseSession> firebase_; // absent in builds without the cloud clients
    PowerAssertion power_;
    bool demo_ = false;
    std::vector<std::unique_ptr<platform::Timer>> pending_; // one-shot delayed work
};

#undef QUILLMERE_PUBLISHED

} // namespace quillmere::host
