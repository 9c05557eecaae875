#pragma once
// The host's one application model: everything the host knows about itself (pairing, providers,
// the agent runtime, the connection, updates, the encrypted board) as state that the tray, the
// window and the delegate re-read whenever it signals a change, and the services the host works
// through. It lives on the main thread for the whole process; long flows are coroutines that
// return to the main thread after each suspension.

#include "host/board/BoardSetup.h"
#include "host/clip/ClipControllerHost.h"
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
#include "platform/tasks/TaskScope.h"
#include "host/pairing/Anchor.h"
#include "host/providers/CLIKind.h"
#include "host/providers/Shell.h"
#include "host/core-link/CoreSupervisor.h"
#include "host/HostServices.h"
#include "host/pairing/PairScreenModel.h"
#include "host/views/PasswordPrompt.h"
#include "host/pairing/PairingService.h"
#include "host/pairing/PhraseChange.h"
#include "host/providers/ProviderChecks.h"
#include "host/providers/SignInSession.h"
#include "host/providers/SubscriptionsPane.h"
#include "host/service/HostService.h"
#include "host/service/Watchers.h"
#include "host/settings/SettingsHost.h"
#include "host/core-link/CoreState.h"
#include "host/pairing/PairingOffer.h"
#include "host/providers/CheckState.h"
#include "host/shell/StatusMenu.h"
#include "host/tools/ToolsCatalog.h"
#include "host/tools/ToolsController.h"
#include "host/tools/ToolsPane.h"
#include "host/updates/UpdateDrain.h"
#include "host/updates/Updater.h"
#include "host/vault/GoogleVaultRelay.h"
#include "core/documents/Ulid.h"
#include "platform/autostart/LoginItem.h"
#include "platform/power/PowerAssertion.h"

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
class MacShareBoxService;
struct ShareBoxEndpoints;
class ProgramRunner;
class UpdatesLink;
using AnsweredAt = std::map<CLIKind, Date>;

// A field the views watch: reading is plain, every write announces itself (also when unchanged).
#define QUILLMERE_PUBLISHED(Type, name, Name)                                                                          \
public:                                                                                                                \
    const Type& name() const { return name##_; }                                                                       \
    void set##Name(Type value) {                                                                                       \
        name##_ = std::move(value);                                                                                    \
        emit changed(QStringLiteral(#name));                                                                           \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type name##_

// The model implements what each feature type needs from its owner (the interfaces of
// host/core-link, host/pairing and host/providers), so those folders do not depend on this one.
class AppModel : public QObject,
                 public CoreSupervisorHost,
                 public PairingHost,
                 public PairScreenModel,
                 public PhraseHost,
                 public ProviderChecksHost,
                 public SubscriptionsPaneHost,
                 public ToolsPaneHost,
                 public SettingsHost,
                 public HostServiceHost,
                 public WatcherHost,
                 public ClipControllerHost {
    Q_OBJECT
public:
    // What the model is built over. Every service is given by the owner: the program's entry
    // point passes the desktop's, tests a manual clock, fake children, an in-memory keychain and a
    // loopback cloud.
    struct Setup {
        HostConfig config;
        std::vector<std::string> arguments;
        HostConfig::Environment environment;
        platform::Clock* clock = nullptr;
        platform::ProcessLauncher* launcher = nullptr;
        platform::PowerInhibitor* power = nullptr;
        // The desktop's sleep signal and network state; without them the delegate creates no watcher.
        platform::SleepSource* sleep = nullptr;
        platform::NetworkSource* network = nullptr;
        core::DefaultsStore* defaults = nullptr;
        std::shared_ptr<HostKeychain> keychain;
        std::shared_ptr<Shell> shell;
        std::shared_ptr<AgentCheck> agentCheck;  // none: the agents' own programs are checked
        platform::Keychain* synchronizing = nullptr;
        platform::OwnerAuth* ownerAuth = nullptr;  // the desktop's device-owner confirmation unless given
        std::filesystem::path executablePath;
        std::filesystem::path home;
        std::filesystem::path configHome;                         // where the autostart entry is looked for
        std::shared_ptr<platform::LoginItem> loginItem;           // none: the autostart entry of executablePath
        std::shared_ptr<const ShareBoxEndpoints> shareEndpoints;  // none: the configuration's services
    };
    // The production setup over the given services, for this process's arguments.
    static Setup processSetup(std::vector<std::string> arguments);
    // The setup of demo mode: an empty in-memory keychain, no runtime, no login shell, no network.
    static Setup demoSetup(std::vector<std::string> arguments);
    // $XDG_CONFIG_HOME/autostart/quillmere-host.desktop (configHome empty: under home's .config).
    static std::shared_ptr<platform::LoginItem> autostartEntry(const std::filesystem::path& configHome,
        const std::filesystem::path& home, const std::filesystem::path& executable);

    static constexpr const char* couldNotStart = CoreSupervisor::couldNotStart;
    static constexpr const char* keepsStopping = CoreSupervisor::keepsStopping;
    static constexpr const char* phraseUnconfirmed = CoreSupervisor::phraseUnconfirmed;

    explicit AppModel(Setup setup);
    ~AppModel() override;

    // Start and bootstrap.
    void start();
    // While the stored pairing cannot be read: reads it again now (the Try Again action).
    void retryKeys();
    static constexpr const char* keysLockedText = "Quillmere can't read its keys. Unlock your keyring to continue.";
    // The waits between reads of a keyring that could not be read: doubling from the first to the last.
    static constexpr std::chrono::seconds keysRetryFirst{5};
    static constexpr std::chrono::seconds keysRetryLast{60};
    QCoro::Task<> bootstrap(bool afterPairing);
    // At quit, while every object still lives: nothing new is armed, every wait of the model's
    // objects (requests, program runs, pauses, the runtime's exit) is let go, and the coroutines
    // they started unwind. Calling it again does nothing more.
    void endWork();
    // Coroutines of the model and its objects that have not ended yet.
    std::size_t runningTasks() const;
    // Resumes once runningTasks() is 0.
    QCoro::Task<> settled();
    // In demo mode nothing below starts, restarts or reloads the agent runtime, and the watchers'
    // news reaches no supervision: the demo stays as seeded.
    void requestReload() override {
        if (!demo_) supervisor_->requestReload();
    }
    // "Reloaded at " and the short time, "Reload waiting for the current task" or "Reloading…";
    // nothing while idle.
    std::optional<std::string> reloadStatusText() const override;
    void recheckIfStale() { providers_->recheckIfStale(); }

    // Derived values.
    static CheckState checkState(const CLIInfo& info, CLIKind kind) { return host::checkState(info, kind); }
    QCoro::Task<std::string> programsPATH() { return providers_->programsPATH(); }

    // Status texts of the menu, the window's headers and the heartbeat (host/shell/StatusMenu).
    StatusFacts statusFacts() const;
    std::string statusLine() const;
    std::optional<std::string> statusDetail() const;

    // Launch at login and small actions (host/shell/AppModelActions.cpp).
    void refreshLaunchAtLogin();
    void setLaunchAtLogin(bool on);
    void stopLaunchAtLogin() override;
    void pairAgain() override;
    void retryPairing() override;
    void watch(QObject* receiver, std::function<void(const QString&)> changed) override;

    // Demo mode (host/shell/AppModelDemo.cpp).
    void seedDemoChecks(const std::string& scenario);
    void seedDemoPairing();
    static CLIInfo demoCLIInfo(CLIKind kind, const std::set<std::string>& parts, const std::string& scenario);
    // The sample recovery phrase that demo mode shows (12 valid words).
    static const std::vector<std::string>& demoRecoveryPhrase();

    // Supervision of the agent runtime (host/core-link/CoreSupervisor).
    bool isProduction() const { return supervisor_->isProduction(); }
    bool isTestOrvoHost() const { return supervisor_->isTestOrvoHost(); }
    void launchCoreIfReady() {
        if (!demo_) supervisor_->launchCoreIfReady();
    }
    void startCore(std::optional<CoreLaunch::Rotation> rotation, std::optional<std::string> queueKey) {
        if (!demo_) supervisor_->startCore(std::move(rotation), std::move(queueKey));
    }
    void handleCoreExit(int status) { supervisor_->handleCoreExit(status); }
    void startFreshCore(const std::string& reason) {
        if (!demo_) supervisor_->startFreshCore(reason);
    }
    void reloadNow() { supervisor_->reloadNow(); }
    QCoro::Task<> reloadWithFreshSignIn();
    void keepBoardKeyInICloud() { supervisor_->keepBoardKeyInICloud(); }
    void handleCoreEvent(const CoreEvent& event) { supervisor_->handleCoreEvent(event); }
    void restartCore(const std::string& reason) {
        if (!demo_) supervisor_->restartCore(reason);
    }
    void resumeAfterReloadDrain() { supervisor_->resumeAfterReloadDrain(); }
    void startProofTimer(std::chrono::milliseconds after) { supervisor_->startProofTimer(after); }
    void noteConnectionEvent(const std::string& what) { supervisor_->noteConnectionEvent(what); }

    // Providers (host/providers/ProviderChecks) and pairing (host/pairing/PairingService).
    QCoro::Task<> runChecks() { return providers_->runChecks(); }
    std::map<std::string, CoreLaunch::CLI> coreCLIInfo() const { return providers_->coreCLIInfo(); }
    std::vector<CLIKind> workingProviders() const { return providers_->workingProviders(); }
    bool needsSubscription() const { return providers_->needsSubscription(); }
    void runChecksTask() { providers_->runChecksTask(); }
    void testProvider(CLIKind kind) { providers_->testProvider(kind); }
    QCoro::Task<> install(CLIKind kind) { return providers_->install(kind); }
    void startSignIn(CLIKind kind) { providers_->startSignIn(kind); }
    void perform(ProviderFlow::Action action, CLIKind kind) { providers_->perform(action, kind); }
    const std::optional<CLIInfo>& cliInfo(CLIKind kind) const { return providers_->cliInfo(kind); }
    ProviderFlow flowFor(CLIKind kind) const override { return providerFlow(kind, *this, clock_->now()); }
    std::optional<CLIInfo> foundAntigravity() const { return providers_->foundAntigravity(); }
    std::optional<std::string> cliPath(CLIKind kind) const { return providers_->cliPath(kind); }
    void startPairing() { pairing_->startPairing(); }
    QCoro::Task<std::optional<bool>> pairCheck() { return pairing_->pairCheck(); }
    QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& who) { return pairing_->storedAnchor(who); }
    QCoro::Task<> resumeRecovery(platform::Bytes pending, PairingIdentity who) override {
        return phrase_->resumeRecovery(std::move(pending), std::move(who));
    }
    bool checksRunning() const override { return claudeCheck().isChecking(); }
    // The recovery phrase (host/pairing/PhraseChange).
    QCoro::Task<std::vector<std::string>> startOver() { return phrase_->startOver(); }
    QCoro::Task<RecoveryShown> changePhrase() { return phrase_->changePhrase(); }
    QCoro::Task<PhraseCheck::Answer> phraseCheck() { return phrase_->phraseCheck(); }
    QCoro::Task<std::optional<std::vector<std::string>>> revealPhrase() { return phrase_->revealPhrase(); }
    QCoro::Task<> verifyPhrases(
        RecoveryShown shown, std::vector<std::string> current, std::vector<std::string> proposed) {
        return phrase_->verifyPhrases(std::move(shown), std::move(current), std::move(proposed));
    }
    PhraseChange& phrase() { return *phrase_; }
    std::set<std::string>& drainReasons() override { return supervisor_->drainReasons(); }
    void parkPhraseCheck(std::function<void(bool, std::optional<std::string>)> waiter) override {
        supervisor_->phraseCheckWaiter = std::move(waiter);
    }

    // The encrypted board on this computer (host/board/BoardSetup; the model's side in AppModelBoard.cpp).
    BoardSetup& board();
    void refreshBoardSetupNeed() { board().refreshBoardSetupNeed(); }
    void startAutoBoardSetup() { board().startAutoBoardSetup(); }
    QCoro::Task<bool> boardStatus(
        PairingIdentity who, std::optional<std::string> generation, std::optional<std::string> keyProof) {
        return board().boardStatus(std::move(who), std::move(generation), std::move(keyProof));
    }
    QCoro::Task<std::optional<HostAPI::Invitation>> fetchBoardInvitation() { return board().fetchBoardInvitation(); }
    QCoro::Task<> enrollBoard(
        HostAPI::Invitation invitation, std::optional<std::vector<std::string>> words, bool askOwner) {
        return board().enrollBoard(std::move(invitation), std::move(words), askOwner);
    }
    QCoro::Task<> cancelBoardInvitation(HostAPI::Invitation invitation) {
        return board().cancelBoardInvitation(std::move(invitation));
    }

    // The tools catalog (host/tools, the model's side in AppModelTools.cpp): the steps after every
    // change of the tools, the secrets the runtime is given, and the tool names the host record lists.
    void toolsChanged() override;
    bool toolsNeedReload() const override { return ToolsCatalog::needsReload(toolsChangedAt(), reload()); }
    QCoro::Task<std::map<std::string, std::string>> toolSecretsForCore() override;
    ToolSecretKeyring makeToolSecretStore() override;
    std::vector<std::string> reportedToolNames() const;
    QObject* changeNotifier() override { return this; }
    // The built-in Messages tool, which no host on this desktop offers: it reads as off, and the
    // switches write no file and set no error.
    static constexpr bool messagesToolAvailable = ToolsCatalog::messagesToolAvailable;
    bool messagesToolOn() const;
    bool messagesNamesOn() const;
    void setMessagesAccess(bool on, bool names);
    QCoro::Task<> includeContactNames(std::map<std::string, std::string> snapshot);

    QCoro::Task<> unpair() { return pairing_->unpair(); }
    void saveRefreshTokenTask() override { tasks_.start(pairing_->saveRefreshToken()); }
    QCoro::Task<> setICloudCopy(bool on) override { return pairing_->setICloudCopy(on); }
    bool iCloudCopyAvailable() override;
    bool iCloudCopyWanted(const std::string& uid) override;
    bool coreConnected() const override { return coreProcess_->isRunning(); }
    void sendCore(const CoreCommand& command) override { coreProcess_->send(command); }
    void writeLog(std::string_view line) override { log_->write(line); }
    QString webOrigin() const override;
    std::optional<std::string> hostPath() const { return pairing_->hostPath(); }

    // Timers, heartbeat, host record and device report (host/service/HostService).
    void startTimers() { service_->startTimers(); }
    void stopTimers() override { service_->stopTimers(); }
    void refreshComputerUse() { service_->refreshComputerUse(); }
    // The browser connection's runtime, folders and services (host/shell/AppModelActions.cpp).
    std::optional<std::filesystem::path> nodeProgram() const override;
    std::optional<std::filesystem::path> resourceFolder() const override;
    std::filesystem::path homeFolder() const override { return home_; }
    platform::OneShotRunner& oneShotRunner() override;
    platform::FileManager& fileManager() override;
    void checkMinimumVersion() { service_->checkMinimumVersion(); }
    QCoro::Task<> heartbeat() override { return service_->heartbeat(); }
    QCoro::Task<> writeHostIdentity(std::string path) { return service_->writeHostIdentity(std::move(path)); }
    QCoro::Task<> writeEmployerSettings(std::string path) { return service_->writeEmployerSettings(std::move(path)); }
    QCoro::Task<> reportDevice() { return service_->reportDevice(); }
    QCoro::Task<bool> confirmHostRecordGone() override { return service_->confirmHostRecordGone(); }
    int deniedStreak() const { return service_->deniedStreak(); }
    void setDeniedStreak(int value) override { service_->setDeniedStreak(value); }
    void clearManagedWritten() override { service_->clearManagedWritten(); }
    HostService& service() { return *service_; }

    // Sleep, wake and network changes (host/core-link/CoreSupervisor).
    void willSleep() override {
        if (!demo_) supervisor_->willSleep();
    }
    void didWake() override {
        if (!demo_) supervisor_->didWake();
    }
    void networkChanged(const std::string& reason) override {
        if (!demo_) supervisor_->networkChanged(reason);
    }
    void networkLost() override {
        if (!demo_) supervisor_->networkLost();
    }
    // Removes everything this computer holds for the account; done when it returns.
    QCoro::Task<> wipe() override { return pairing_->wipe(); }
    void cancelSignIn() { providers_->cancelSignIn(); }
    // Starts the share box while this computer may serve the account's shares, else stops it.
    void refreshShareBox() override;
    QCoro::Task<> refreshShareBoxNow();

    // What the window's setup and settings (host/settings) reach through the model.
    SubscriptionsPaneHost& subscriptionsHost() override { return *this; }
    ToolsPaneHost& toolsHost() override { return *this; }
    QWidget* makeScreen(Screen screen, QWidget* parent) override;
    std::string appVersion() const override { return HostConfig::appVersion(); }
    std::string buildNumber() const override { return HostConfig::buildNumber(); }

    // Update drain and reload (host/updates/UpdateDrain) and the runtime's Google session vault
    // (host/vault/GoogleVaultRelay).
    void updateDownloaded(const std::string& version, std::function<void()> install) {
        updates_->updateDownloaded(version, std::move(install));
    }
    void installNow() { updates_->installNow(); }
    void abandonUpdate() { updates_->abandonUpdate(); }
    std::string updateStatusText() const { return updates_->updateStatusText(); }
    QCoro::Task<> refreshVersionFloors();
    UpdateDrain& updateDrain() { return *updates_; }
    UpdaterHost& updaterHost();
    GoogleVaultRelay& vault() { return *vault_; }
    QCoro::Task<GoogleVaultRelay::Answer> googleRequest(const std::string& op, const std::string& uid,
        const std::vector<std::string>& tabs, const std::optional<std::string>& sub) override {
        return vault_->google(op, uid, tabs, sub);
    }
    std::optional<std::string> browserStayChoice(const std::string& uid) const override {
        return vault_->browserStayChoice(uid);
    }
    bool setBrowserStay(bool on, const std::string& uid) override { return vault_->setBrowserStay(on, uid); }
    QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason) override;
    void startHeartbeatTask();
    void stopShareBoxIfAllowed();
    void seedDemoState();
    ProgramRunner& programs();
    bool programsBusy() const;

    void removeDefault(std::string_view key) override { defaults_->removeValue(key); }
    void clearDrainReasons() override { supervisor_->drainReasons().clear(); }
    void announceICloudCopy() override { emit changed(QStringLiteral("iCloudCopy")); }
    platform::Keychain& synchronizing() override { return *synchronizing_; }
    platform::OwnerAuth& ownerAuth() override { return ownerAuth_ ? *ownerAuth_ : PasswordPrompt::desktopOwnerAuth(); }
    // When the host record's name and model may be written again.
    const std::optional<Date>& identityRetryAfter() const { return service_->identityRetryAfter(); }
    void setIdentityRetryAfter(std::optional<Date> value) override { service_->setIdentityRetryAfter(value); }

    // This computer's id in the user defaults ("qm-device-id"), made on first use.
    std::string deviceId() { return core::DeviceIdentity::deviceId(*defaults_); }

    // What the clip controller reads and does through the model.
    bool clipPaired() const override { return identity().has_value(); }
    void clipRequestWindow() override { setWindowWanted(true); }
    std::filesystem::path clipWorkFolder() const override { return config_.workFolder(); }
    void clipLog(const std::string& line) override { log().write(line); }
    core::DefaultsStore& clipDefaults() override { return *defaults_; }
    bool clipCoreRunning() const override { return coreProcess_->isRunning(); }
    void clipSend(const core::JSONObject& command) override { coreProcess_->send(CoreCommand::Raw{command}); }

    // Owned services, and the bundle of them every feature is made with.
    HostServices services() override {
        return HostServices{
            config_, *log_, *clock_, *keychain_, [this] { return firebase_.get(); }, coreProcess_.get()};
    }
    const HostConfig& config() const { return config_; }
    HostKeychain& keychain() { return *keychain_; }
    HostLog& log() { return *log_; }
    CoreProcess& coreProcess() { return *coreProcess_; }
    platform::PowerAssertion& power() { return *power_; }
    MacShareBoxService& shareBox() { return *shareBox_; }
    platform::SleepSource* sleepSource() const { return sleepSource_; }
    platform::NetworkSource* networkSource() const { return networkSource_; }
    FirebaseSession* firebase() { return firebase_.get(); }
    HostAPI& api() override { return *api_; }
    core::DefaultsStore& defaults() override { return *defaults_; }
    platform::Clock& clock() override { return *clock_; }
    bool demo() const { return demo_; }
    QObject& modelObject() override { return *this; }
    platform::ProcessLauncher& processLauncher() override { return *launcher_; }
    const std::map<std::string, std::string>& cliFloors() const override;
    bool showsChecksScreen() const override { return screen() == Screen::checks; }
    void showReadyScreen() override { setScreen(Screen::ready); }
    void setDemo(bool on) {
        demo_ = on;
        emit changed(QStringLiteral("demo"));
    }
    const std::vector<std::string>& arguments() const { return arguments_; }
    bool hasArgument(const std::string& a) const;
    bool hasEnvironment(const std::string& name) const { return environment_.contains(name); }
    const HostConfig::Environment& environment() const { return environment_; }

    // The feature types the model owns.
    CoreSupervisor& supervisor() { return *supervisor_; }
    ProviderChecks& providers() { return *providers_; }
    const ProviderChecks& providers() const { return *providers_; }
    PairingService& pairing() override { return *pairing_; }
    const std::filesystem::path& executablePath() const { return executablePath_; }
    const std::filesystem::path& home() const { return home_; }

    // The login shell's PATH with the host's programs first, once the bootstrap asked for it.
    const std::optional<std::string>& loginPATH() const { return loginPATH_; }
    void setLoginPATH(std::optional<std::string> path) { loginPATH_ = std::move(path); }
    // The service's version floors from the last time they were fetched.
    const std::optional<HostAPI::Floors>& floors() const override { return floors_; }
    void setFloors(std::optional<HostAPI::Floors> value) override { floors_ = std::move(value); }
    // The supervision's connection record.
    int reconnects() const override { return supervisor_->reconnects(); }
    const std::vector<std::pair<Date, std::string>>& connectionEvents() const override {
        return supervisor_->connectionEvents();
    }
    std::optional<Date> lastProvenAt() const override { return supervisor_->lastProvenAt(); }
    // Every heartbeat the model asked for (the heartbeat itself belongs to the periodic work).
    int heartbeatsRequested() const { return heartbeatsRequested_; }

signals:
    // A published field was written; `field` is its name.
    void changed(const QString& field);

private:
    void forgetCloudIDToken();

    // Screen, pairing and window.
    QUILLMERE_PUBLISHED(Screen, screen, Screen) = Screen::pairing;
    QUILLMERE_PUBLISHED(std::optional<PairingOffer>, offer, Offer);
    QUILLMERE_PUBLISHED(std::optional<std::string>, pairingError, PairingError);
    QUILLMERE_PUBLISHED(std::optional<PairingIdentity>, identity, Identity);
    // The keyring could not be read at start: the pairing is kept, nothing runs, the read is retried.
    QUILLMERE_PUBLISHED(bool, keysLocked, KeysLocked) = false;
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
    QUILLMERE_PUBLISHED(std::shared_ptr<SignInSession>, signIn, SignIn);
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
    QUILLMERE_PUBLISHED(bool, launchAtLogin, LaunchAtLoginShown) = false;  // set only from the login item's answer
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
    core::DefaultsStore* defaults_;
    std::filesystem::path executablePath_;
    std::filesystem::path home_;
    std::shared_ptr<HostKeychain> keychain_;
    std::shared_ptr<platform::LoginItem> loginItem_;
    std::unique_ptr<HostLog> log_;
    std::unique_ptr<CoreProcess> coreProcess_;
    std::unique_ptr<MacShareBoxService> shareBox_;
    std::unique_ptr<ProgramRunner> programs_;
    std::shared_ptr<FirebaseSession> firebase_;
    std::unique_ptr<platform::PowerAssertion> power_;
    std::unique_ptr<ProviderChecks> providers_;
    std::unique_ptr<PairingService> pairing_;
    std::unique_ptr<CoreSupervisor> supervisor_;
    std::unique_ptr<BoardSetupHost> boardHost_;
    std::unique_ptr<BoardSetup> board_;
    std::unique_ptr<PhraseChange> phrase_;
    std::unique_ptr<HostAPI> api_;
    std::unique_ptr<HostService> service_;
    platform::Keychain* synchronizing_ = nullptr;
    platform::OwnerAuth* ownerAuth_ = nullptr;
    platform::SleepSource* sleepSource_ = nullptr;
    platform::NetworkSource* networkSource_ = nullptr;
    bool demo_ = false;
    std::optional<std::string> loginPATH_;
    std::optional<HostAPI::Floors> floors_;
    int heartbeatsRequested_ = 0;
    void startFromStoredPairing();
    QCoro::Task<> startFromStoredPairingNow();
    QCoro::Task<> loadRefreshToken();
    bool startReading_ = false;
    std::unique_ptr<platform::Timer> keysRetry_;
    std::chrono::seconds keysRetryWait_{keysRetryFirst};
    friend class UpdatesLink;
    void wireUpdatesAndVault(platform::Keychain& synchronizing);
    std::shared_ptr<UpdatesLink> updatesLink_;  // shared: its type is complete only in AppModelUpdates.cpp
    std::unique_ptr<UpdateDrain> updates_;
    std::unique_ptr<GoogleVaultRelay> vault_;
    // Owns the coroutines the model starts on its own (the paired start's bootstrap).
    platform::TaskScope tasks_;
};

#undef QUILLMERE_PUBLISHED

}  // namespace quillmere::host
