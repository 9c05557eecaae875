// The model's half of the runtime's supervision: the launch gate, the launch itself with every
// value of the launch line, restarts after unasked exits within the restart budget, reloads and
// the environment tests for a production copy and a test host.
#include "host/shell/AppModel.h"

#include "host/core-link/ICloudKeychain.h"
#include "host/shares/MacShareBox.h"

#include <QPointer>

namespace quillmere::host {

using namespace std::chrono_literals;

// True only for an installed copy with no demo, no profile, the built-in API address and project,
// and no emulator host. A default-constructed HostConfig supplies the built-in values, so changing
// its defaults also changes what passes here. One override is enough to fail: the built-in address
// and project with a Firestore emulator host set still give false.
bool AppModel::isProduction() const
{
    if (demo_ || config_.profile) return false;
    if (!HostConfig::isInstalledInApplications(executablePath_, home_)) return false;
    const HostConfig builtIn;
    if (config_.apiBase.toString() != builtIn.apiBase.toString() || config_.projectId != builtIn.projectId) return false;
    return !config_.authEmulatorHost && !config_.firestoreEmulatorHost && !config_.storageEmulatorHost;
}

// Cannot be true together with isProduction(), which is asked first. An installed release copy
// pointed at another project, with no profile and no emulator, fails the production test and
// returns true here. Past the first checks a debug build is judged by its environment alone,
// wherever it is installed, and the variable must be exactly "1"; "true" does not count.
bool AppModel::isTestOrvoHost() const
{
    if (isProduction() || demo_) return false;
    if (config_.profile || config_.authEmulatorHost || config_.firestoreEmulatorHost || config_.storageEmulatorHost)
        return false;
    if (config_.debugBuild) {
        const auto it = environment_.find("QUILLMERE_ORVO_HOST");
        return it != environment_.end() && it->second == "1";
    }
    return HostConfig::isInstalledInApplications(executablePath_, home_);
}

// Ends a start that lacks something it needs. Only a state of starting is replaced, so a
// needs-attention message already on show stays as it is.
void AppModel::giveUpStart()
{
    stopShareBoxIfAllowed();
    // A restart that cannot go ahead must not leave "starting" on show for good.
    if (core().isStarting()) setCore(CoreState::needsAttention(couldNotStart));
}

// Looks for an unfinished recovery before starting the runtime. Only profile and production copies
// with an identity are checked; others go straight to startCore(). A recovery that is found, or a
// keychain that cannot be read, ends the call without a start, since either way the keys cannot be
// taken as settled.
void AppModel::launchCoreIfReady()
{
    if ((config_.profile || isProduction()) && identity()) {
        std::optional<platform::Bytes> pending;
        try {
            pending = keychain_->read(HostKeychain::Item::orvoPendingRecovery);
        } catch (const KeychainError&) {
            stopShareBoxIfAllowed();
            setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
            if (core().isStarting()) setCore(CoreState::needsAttention(couldNotStart));
            return;
        }
        if (pending) {
            stopShareBoxIfAllowed();
            if (isProduction()) {
                // A second call while a recovery runs leaves it alone, so the same pending data is
                // not resumed twice.
                if (restoringOrvo) return;
                restoringOrvo = true;
                // The coroutine takes its values as parameters, which are copied into its frame;
                // lambda captures would be gone once this statement ends, while the coroutine may
                // still be suspended.
                [](QPointer<AppModel> self, platform::Bytes data, PairingIdentity who) -> QCoro::Task<> {
                    try {
                        co_await self->resumeRecovery(data, who);
                    } catch (...) {
                        if (self) {
                            self->setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
                            // A restart that waited on this recovery has given up.
                            if (self->core().isStarting()) self->setCore(CoreState::needsAttention(couldNotStart));
                        }
                    }
                    if (self) self->restoringOrvo = false;
                }(this, *pending, *identity());
            } else {
                // Reached with a profile set, as isProduction() is then false: such a copy reports
                // the recovery but does not resume it.
                setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
                if (core().isStarting()) setCore(CoreState::needsAttention(couldNotStart));
            }
            return;
        }
    }
    startCore(std::nullopt, std::nullopt);
}

void AppModel::startCore(std::optional<CoreLaunch::Rotation> rotation, std::optional<std::string> queueKey)
{
    if (!identity()) return giveUpStart();
    std::optional<platform::Bytes> secret, token, previous;
    try {
        secret = keychain_->read(HostKeychain::Item::accountSecret);
    } catch (const KeychainError&) {
    }
    if (!secret) return giveUpStart();
    std::optional<std::string> refreshToken;
    try {
        token = keychain_->read(HostKeychain::Item::refreshToken);
        if (token) refreshToken = utf8Text(*token);
    } catch (const KeychainError&) {
    }
    if (!refreshToken) return giveUpStart();
    if (!loginPATH) return giveUpStart();

    std::error_code ec;
    // The error code overload keeps a folder that cannot be made from throwing, so the start goes
    // on without it.
    std::filesystem::create_directories(config_.logsFolder(), ec);

    auto unconfirmed = [this] {
        stopShareBoxIfAllowed();
        setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
        if (core().isStarting()) setCore(CoreState::needsAttention(couldNotStart));
    };
    try {
        previous = keychain_->read(HostKeychain::Item::previousAccountSecret);
    } catch (const KeychainError&) {
        // Unlike the reads above, a failure here is not taken as absence: a previous secret that
        // exists but cannot be read would mean a key change is still open.
        return unconfirmed();
    }
    bool anchored = false;
    if (rotation) {
        // A rotation needs an old and a new key that differ.
        if (!previous || *previous == *secret) return unconfirmed();
    } else if (isProduction()) {
        std::optional<Anchor> anchor;
        try {
            anchor = storedAnchor(*identity());
        } catch (...) {
            return unconfirmed();
        }
        if (anchor) {
            // With an anchor stored, the current secret must match it and no previous secret may
            // remain. With none stored the start goes on, but unanchored.
            if (previous || anchor->secret != *secret) return unconfirmed();
            anchored = true;
        }
    }
    setOrvoWorker(anchored || isTestOrvoHost());

    const auto& who = *identity();
    CoreLaunch launch;
    launch.protocolVersion = 1;
    launch.uid = who.uid;
    launch.hostId = who.hostId;
    launch.email = who.email;
    launch.refreshToken = *refreshToken;
    launch.accountSecret = CoreLaunch::base64URLNoPadding(*secret);
    launch.apiBase = config_.apiBase.toString().toStdString();
    launch.firebase.apiKey = config_.firebaseAPIKey;
    launch.firebase.projectId = config_.projectId;
    launch.firebase.storageBucket = config_.storageBucket;
    launch.firebase.authEmulatorHost = config_.authEmulatorHost;
    launch.firebase.firestoreEmulatorHost = config_.firestoreEmulatorHost;
    launch.firebase.storageEmulatorHost = config_.storageEmulatorHost;
    launch.catalogPath = config_.catalogFile().string();
    launch.workRoot = config_.workFolder().string();
    launch.hostProtocol = 1;
    launch.appVersion = HostConfig::appVersion();
    launch.cli = coreCLIInfo();
    launch.logPath = (config_.logsFolder() / "core.log").string();
    launch.claiming = drainReasons.empty();
    launch.computer = std::nullopt; // no computer-use helper on this desktop
    // anchored is set only in production and messagesAvailable only outside it, so one launch
    // never has both.
    launch.orvoEnabled = anchored;
    launch.messagesAvailable = isTestOrvoHost();
    auto secrets = toolSecretsForCore();
    if (!secrets.empty()) launch.toolSecrets = secrets;
    // A previous secret equal to the current one is left out, as there is no change between them
    // to finish.
    if (previous && *previous != *secret) launch.previousSecret = CoreLaunch::base64URLNoPadding(*previous);
    launch.orvoRotation = rotation;
    launch.orvoQueueKey = queueKey;

    refreshShareBox();
    if (launch.previousSecret && std::holds_alternative<PhraseChangeStates::Idle>(phraseChange()))
        setPhraseChange(PhraseChangeState(PhraseChangeStates::Running{0}));
    // Set before the start, so that a failure below has the last word.
    setCore(CoreState::starting());
    try {
        coreProcess_->start(launch, config_, *loginPATH);
    } catch (const std::exception& e) {
        setCore(CoreState::needsAttention(couldNotStart));
        log_->write(std::string("core would not start: ") + e.what());
    }
}

void AppModel::handleCoreExit(int status)
{
    power_.release();
    // This status ends the relaunching; any other waits five seconds and tries again.
    if (status == -1) {
        setCore(CoreState::needsAttention(keepsStopping));
        startHeartbeatTask();
        return;
    }
    setCore(CoreState::starting());
    QPointer<AppModel> self(this);
    pending_.push_back(clock_->start(5000ms, [self] {
        // Both conditions are asked again when the timer fires, because within five seconds the
        // host may have been unpaired or another path may have started the runtime.
        if (!self || !self->identity()) return;
        if (!self->coreProcess_->isRunning()) self->launchCoreIfReady();
    }));
    std::erase_if(pending_, [](const auto& t) { return !t->active(); });
}

void AppModel::startFreshCore(const std::string& reason)
{
    launchCoreIfReady();
    startHeartbeatTask();
    setReload(ReloadState::idle());
    log_->write("fresh core started (" + reason + ")");
    startProofTimer(60s);
}

void AppModel::reloadNow()
{
    setReload(ReloadState::reloading());
    setManaged(std::nullopt);
    managedWritten.reset();
    setPermission(std::nullopt);
    if (auto* child = coreProcess_->process()) {
        // The old process is remembered before stop() and waited for, so the reload goes on only
        // once that process has exited.
        QPointer<platform::ChildProcess> old(child);
        coreProcess_->stop();
        [](QPointer<AppModel> self, QPointer<platform::ChildProcess> old) -> QCoro::Task<> {
            if (!self) co_return;
            co_await self->coreProcess().waitForExit(old);
            if (self) self->resumeAfterReloadDrain();
        }(this, old);
    } else {
        resumeAfterReloadDrain();
    }
}

QCoro::Task<> AppModel::reloadWithFreshSignIn()
{
    // Dropped before the reload is asked for, so what the reload sets off cannot find the old
    // token.
    forgetCloudIDToken();
    requestReload();
    co_return;
}

void AppModel::keepBoardKeyInICloud()
{
    if (demo_ || !identity()) return;
    std::optional<platform::Bytes> secret;
    try {
        secret = keychain_->read(HostKeychain::Item::accountSecret);
    } catch (const KeychainError&) {
        return;
    }
    if (!secret) return;
    // On this desktop the synchronizing store answers "not available": the read finds no copy
    // and the write fails, which is dropped like any failed write.
    auto& store = synchronizing_ ? *synchronizing_ : platform::Keychain::synchronizing();
    const auto copy = ICloudKeychainCopy::read(store, identity()->uid);
    // A stored "off" is respected: the key is not written over it.
    if (copy.kind == ICloudKeychainCopy::Value::Kind::off) return;
    if (copy.kind == ICloudKeychainCopy::Value::Kind::secret && copy.secret == *secret) {
        log_->write("board key kept in iCloud Keychain");
        return;
    }
    try {
        ICloudKeychainCopy::write(store, ICloudKeychainCopy::Value::ofSecret(*secret), identity()->uid, identity()->email);
        log_->write("board key kept in iCloud Keychain");
    } catch (const std::exception&) {
    }
}

} // namespace quillmere::host
