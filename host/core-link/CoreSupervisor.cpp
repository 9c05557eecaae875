/*
 * Runs the agent runtime's life for the host: it starts the process, turns its events into model
 * state, and brings it down and up again for reloads, lost connections, sleep and exits. An
 * ordinary launch passes through launchCoreIfReady(), which looks for an unfinished recovery, and
 * then startCore(), which reads the keys and builds the launch line. Asynchronous steps run in
 * tasks_ and hold a QPointer, to notice if this object was destroyed during a wait. Sleep and
 * reload add to drainReasons_, and a runtime launched while that set is not empty is told not to
 * claim work.
 */
#include "host/core-link/CoreSupervisor.h"

#include "host/core-link/ICloudKeychain.h"

#include "core/documents/Overloaded.h"
#include "crypto/Bytes.h"
#include "crypto/Utf8.h"

#include <QPointer>

#include <algorithm>

namespace quillmere::host {

using namespace std::chrono_literals;

CoreSupervisor::CoreSupervisor(CoreSupervisorHost& model, HostServices services, platform::Keychain& synchronizing)
    : model_(model), services_(std::move(services)), process_(*services_.coreProcess), log_(services_.log),
      clock_(services_.clock), synchronizing_(synchronizing) {
    QPointer<CoreSupervisor> self(this);
    process_.onEvent = [self](const CoreEvent& event) {
        if (self) self->handleCoreEvent(event);
    };
    process_.onExit = [self](int status) {
        if (self) self->handleCoreExit(status);
    };
}

// Ends the timers, the waits on the process and the running tasks. Afterwards startProofTimer()
// refuses to arm, because it asks tasks_.cancelled(), so a late event cannot bring the watch back.
void CoreSupervisor::endWork() {
    proofTimer_.reset();
    wakeRecheck_.reset();
    pending_.clear();
    process_.endWaits();
    tasks_.cancel();
}

// A QPointer turns null only in the QObject base destructor, after this body has run and the
// members are gone, so the check inside the callbacks would come too late for an event that
// arrives during destruction.
CoreSupervisor::~CoreSupervisor() {
    // Nothing the runtime says after this may reach a half-destroyed model.
    process_.onEvent = nullptr;
    process_.onExit = nullptr;
}

// Compares the live configuration with a default-constructed HostConfig, whose values are the
// built-in ones. The answer decides much below: whether a pending recovery is resumed, whether the
// anchor is checked, and whether an old key is retired without first looking for a recovery.
bool CoreSupervisor::isProduction() const {
    const auto& config = services_.config;
    if (model_.demo() || config.profile) return false;
    if (!HostConfig::isInstalledInApplications(model_.executablePath(), model_.home())) return false;
    const HostConfig builtIn;
    if (config.apiBase.toString() != builtIn.apiBase.toString() || config.projectId != builtIn.projectId) return false;
    return !config.authEmulatorHost && !config.firestoreEmulatorHost && !config.storageEmulatorHost;
}

// Covers two cases that are not production: an installed release copy with another API address or
// project, and a debug build with the variable set to exactly "1". A profile or any emulator host
// rules both out.
bool CoreSupervisor::isTestOrvoHost() const {
    const auto& config = services_.config;
    if (isProduction() || model_.demo()) return false;
    if (config.profile || config.authEmulatorHost || config.firestoreEmulatorHost || config.storageEmulatorHost)
        return false;
    if (config.debugBuild) {
        const auto it = model_.environment().find("QUILLMERE_ORVO_HOST");
        return it != model_.environment().end() && it->second == "1";
    }
    return HostConfig::isInstalledInApplications(model_.executablePath(), model_.home());
}

// Only the missing agent gets its own message, and both the code and the text must match; every
// other failure shows the general one.
CoreState CoreSupervisor::attentionAfter(const HostError& startFailure) {
    if (startFailure.code() == HostError::Code::coreStartFailed && startFailure.message() == CoreProcess::missingAgent)
        return CoreState::needsAttention(CoreProcess::missingAgent);
    return CoreState::needsAttention(couldNotStart);
}

// For a start that lacks a pairing, a secret, a token or the login path. It leaves any state other
// than starting alone, so a more exact message already shown is kept.
void CoreSupervisor::giveUpStart() {
    model_.stopShareBoxIfAllowed();
    // A restart that cannot go ahead must not leave "starting" on show for good.
    if (model_.core().isStarting()) model_.setCore(CoreState::needsAttention(couldNotStart));
}

// For keys that cannot be shown to belong together: a failed read, a mismatch or a recovery left
// pending. Unlike giveUpStart() it also marks the phrase change as failed.
void CoreSupervisor::unconfirmed() {
    model_.stopShareBoxIfAllowed();
    model_.setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
    if (model_.core().isStarting()) model_.setCore(CoreState::needsAttention(couldNotStart));
}

// A QCoro task starts running at once, so when no keychain check is needed startCore() is reached
// before this returns.
void CoreSupervisor::launchCoreIfReady() { tasks_.start(launchCoreIfReadyNow()); }

QCoro::Task<> CoreSupervisor::launchCoreIfReadyNow() {
    auto& keychain = services_.keychain;
    if ((services_.config.profile || isProduction()) && model_.identity()) {
        const auto who = model_.identity();
        QPointer<CoreSupervisor> self(this);
        std::optional<platform::Bytes> pending;
        bool failed = false;
        try {
            pending = co_await keychain.read(HostKeychain::Item::orvoPendingRecovery);
        } catch (const HostError&) {
            // The failure is only noted here, so that the checks on this object and on the pairing
            // come before it is acted on.
            failed = true;
        }
        if (!self) co_return;
        if (model_.identity() != who) co_return giveUpStart();
        if (failed) co_return unconfirmed();
        if (pending) {
            model_.stopShareBoxIfAllowed();
            if (!isProduction()) co_return unconfirmed();
            // One recovery at a time: a launch asked for meanwhile is dropped, not queued.
            if (restoringOrvo_) co_return;
            restoringOrvo_ = true;
            // The values go in as parameters because a coroutine copies those into its frame.
            // Captures would live in the temporary lambda, which is gone after this statement
            // while the coroutine may still wait. The other tasks started from a lambda here
            // follow the same pattern.
            tasks_.start([](QPointer<CoreSupervisor> self, platform::Bytes data, PairingIdentity who) -> QCoro::Task<> {
                try {
                    co_await self->model_.resumeRecovery(data, who);
                } catch (...) {
                    // A restart that waited on this recovery has given up.
                    if (self) self->unconfirmed();
                }
                if (self) self->restoringOrvo_ = false;
            }(this, *pending, *model_.identity()));
            co_return;
        }
    }
    startCore(std::nullopt, std::nullopt);
}

void CoreSupervisor::startCore(std::optional<CoreLaunch::Rotation> rotation, std::optional<std::string> queueKey) {
    // One start at a time: a restart or proof timer that asks again while a start reads the
    // keychain makes that start read again and launch with the newer request, once.
    startRequest_ = StartRequest{std::move(rotation), std::move(queueKey)};
    // The running read loop takes up the stored request. If A is being read when B and then C
    // arrive, C overwrites B and the launch carries C alone.
    if (startReading_) return;
    tasks_.start(startCoreNow());
}

// Reads the keys, checks that they fit together, then builds the launch line and starts the
// process. All waiting happens inside the loop; from its end to process_.start() nothing suspends,
// so the pairing and keys that were checked are the ones launched with.
QCoro::Task<> CoreSupervisor::startCoreNow() {
    auto& keychain = services_.keychain;
    const auto& config = services_.config;
    QPointer<CoreSupervisor> self(this);
    // The secrets stay in wiping buffers until the launch line takes its copy.
    struct Keys {
        std::optional<crypto::SecretBytes> secret, token, previous, anchor;
        // Told apart from an absent value: an unreadable previous key or anchor stops the start,
        // while an absent one can be normal.
        bool previousFailed = false;
        bool anchorFailed = false;
    };
    std::optional<CoreLaunch::Rotation> rotation;
    std::optional<std::string> queueKey;
    std::optional<PairingIdentity> identity;
    Keys keys;
    std::map<std::string, std::string> secrets;
    startReading_ = true;
    while (startRequest_) {
        rotation = std::move(startRequest_->rotation);
        queueKey = std::move(startRequest_->queueKey);
        // Emptied before reading: a request found here at the end of a turn must have arrived
        // during the waits, and sends the loop round again.
        startRequest_.reset();
        identity = model_.identity();
        if (!identity) break;
        // A rotation does not read the anchor, because it is checked against the previous key
        // instead.
        const bool wantAnchor = !rotation && isProduction();
        try {
            // One turn of the keychain: a key change writes its two secrets in one turn too.
            auto steps1 = [wantAnchor](const HostKeychain::Items& items) {
                Keys out;
                try {
                    out.secret = items.readSecret(HostKeychain::Item::accountSecret);
                } catch (const HostError&) { }
                try {
                    out.token = items.readSecret(HostKeychain::Item::refreshToken);
                } catch (const HostError&) { }
                try {
                    out.previous = items.readSecret(HostKeychain::Item::previousAccountSecret);
                } catch (const HostError&) {
                    out.previousFailed = true;
                }
                if (wantAnchor) {
                    try {
                        out.anchor = items.readSecret(HostKeychain::Item::orvoVerifiedKey);
                    } catch (const HostError&) {
                        out.anchorFailed = true;
                    }
                }
                return out;
            };
            auto turn1 = keychain.together<Keys>(std::move(steps1));
            keys = co_await turn1;
        } catch (const HostError&) {
            // Nothing from an earlier turn may survive a failed one; empty keys end in
            // giveUpStart().
            keys = Keys{};
        }
        if (!self) co_return;
        // The tools' secrets are read in the same start, so a request that comes meanwhile reads
        // them again too.
        try {
            auto toolSecrets = model_.toolSecretsForCore();
            secrets = co_await toolSecrets;
        } catch (const std::exception&) {
            secrets.clear();
        }
        if (!self) co_return;
    }
    // No wait lies between the loop's last look at startRequest_ and this line, so a request
    // cannot be missed in the gap.
    startReading_ = false;
    // The pairing read for is the pairing to launch for.
    if (!identity || model_.identity() != identity) co_return giveUpStart();
    auto& [secret, token, previous, anchorBytes, previousFailed, anchorFailed] = keys;
    if (!secret) co_return giveUpStart();
    // A token that is not text is as good as none.
    if (!token || !crypto::isValidUtf8(token->textView())) co_return giveUpStart();
    if (!model_.loginPATH()) co_return giveUpStart();
    if (previousFailed) co_return unconfirmed();
    bool anchored = false;
    if (rotation) {
        if (!previous || *previous == *secret) co_return unconfirmed();
    } else if (isProduction()) {
        std::optional<Anchor> anchor;
        try {
            // Thrown only to land in the catch below, so an unreadable anchor and one that fails
            // its check end alike.
            if (anchorFailed) throw HostError(HostError::Code::keychainFailed);
            anchor = Anchor::checked(anchorBytes, *identity);
        } catch (...) {
            co_return unconfirmed();
        }
        if (anchor) {
            // An anchored start needs a finished key change: the anchor equals the current secret
            // and no previous one is left. Having no anchor at all is allowed and starts
            // unanchored.
            if (previous || !std::ranges::equal(anchor->secret, secret->view())) co_return unconfirmed();
            anchored = true;
        }
    }
    model_.setOrvoWorker(anchored || isTestOrvoHost());

    const auto& who = *identity;
    CoreLaunch launch;
    launch.protocolVersion = 1;
    launch.uid = who.uid;
    launch.hostId = who.hostId;
    launch.email = who.email;
    launch.refreshToken = std::string(token->textView());
    launch.accountSecret = CoreLaunch::base64URLNoPadding(secret->view());
    launch.apiBase = config.apiBase.toString().toStdString();
    launch.firebase.apiKey = config.firebaseAPIKey;
    launch.firebase.projectId = config.projectId;
    launch.firebase.storageBucket = config.storageBucket;
    launch.firebase.authEmulatorHost = config.authEmulatorHost;
    launch.firebase.firestoreEmulatorHost = config.firestoreEmulatorHost;
    launch.firebase.storageEmulatorHost = config.storageEmulatorHost;
    launch.catalogPath = config.catalogFile().string();
    launch.workRoot = config.workFolder().string();
    launch.hostProtocol = 1;
    launch.appVersion = HostConfig::appVersion();
    launch.cli = model_.coreCLIInfo();
    launch.logPath = (config.logsFolder() / "core.log").string();
    // With a reason left, say {"sleep"} after an exit during sleep, the new runtime starts without
    // claiming; didWake() sends Resume once the set is empty.
    launch.claiming = drainReasons_.empty();
    launch.computer = std::nullopt;  // no computer-use helper on this desktop
    launch.orvoEnabled = anchored;
    launch.messagesAvailable = isTestOrvoHost();
    if (!secrets.empty()) launch.toolSecrets = std::move(secrets);
    // Always filled for a rotation and never for an anchored start, by the checks above.
    if (previous && *previous != *secret) launch.previousSecret = CoreLaunch::base64URLNoPadding(previous->view());
    launch.orvoRotation = rotation;
    launch.orvoQueueKey = queueKey;

    model_.refreshShareBox();
    // Two keys on the launch line mean a phrase change still under way, so an idle display moves
    // to running. A state already set, such as a failure, is kept.
    if (launch.previousSecret && std::holds_alternative<PhraseChangeStates::Idle>(model_.phraseChange()))
        model_.setPhraseChange(PhraseChangeState(PhraseChangeStates::Running{0}));
    // Comes before the start so that attentionAfter() can replace it; the other way round a failed
    // start would show as starting.
    model_.setCore(CoreState::starting());
    try {
        process_.start(launch, config, *model_.loginPATH());
    } catch (const HostError& e) {
        model_.setCore(attentionAfter(e));
        log_.write(std::string("core would not start: ") + e.what());
    }
}

// Answers an exit of the process. Status -1 is final: the state asks for attention and no relaunch
// is planned. Any other status shows starting and tries again after 5 s, if the host is still
// paired and nothing else has started the runtime by then.
void CoreSupervisor::handleCoreExit(int status) {
    model_.power().release();
    if (status == -1) {
        model_.setCore(CoreState::needsAttention(keepsStopping));
        model_.startHeartbeatTask();
        return;
    }
    model_.setCore(CoreState::starting());
    QPointer<CoreSupervisor> self(this);
    pending_.push_back(clock_.start(5000ms, [self] {
        if (!self || !self->model_.identity()) return;
        if (!self->process_.isRunning()) self->launchCoreIfReady();
    }));
    std::erase_if(pending_, [](const auto& t) { return !t->active(); });
}

// The shared end of a restart. The proof timer is armed whether or not the launch went ahead, so a
// refused launch is tried again when no proof arrives and the pairing and network are there.
void CoreSupervisor::startFreshCore(const std::string& reason) {
    launchCoreIfReady();
    model_.startHeartbeatTask();
    model_.setReload(ReloadState::idle());
    log_.write("fresh core started (" + reason + ")");
    startProofTimer(60s);
}

// Asks the runtime to finish what it is doing before the reload. With a running process the rest
// happens when DrainComplete arrives and finds the state still Waiting; without one there is
// nothing to drain and reloadNow() runs here. A second request while one is waiting or reloading
// is dropped.
void CoreSupervisor::requestReload() {
    if (!model_.identity()) return;
    if (model_.reload().isWaitingOrReloading()) return;
    model_.setReload(ReloadState::waiting());
    log_.write("reload asked; draining first");
    if (process_.isRunning()) {
        // Keeps didWake() from sending Resume in the middle of this drain: after "sleep" is
        // erased, the set still holds "reload".
        drainReasons_.insert("reload");
        process_.send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::finish, "reload"}));
    } else {
        reloadNow();
    }
}

void CoreSupervisor::reloadNow() {
    model_.setReload(ReloadState::reloading());
    model_.setManaged(std::nullopt);
    model_.setPermission(std::nullopt);
    // The fresh runtime reports its employer settings again; they are written again too.
    model_.clearManagedWritten();
    if (auto* child = process_.process()) {
        QPointer<platform::ChildProcess> old(child);
        process_.stop();
        tasks_.start([](QPointer<CoreSupervisor> self, QPointer<platform::ChildProcess> old) -> QCoro::Task<> {
            if (!self) co_return;
            co_await self->process_.waitForExit(old);
            if (self) self->resumeAfterReloadDrain();
        }(this, old));
    } else {
        resumeAfterReloadDrain();
    }
}

// Replaces the runtime without waiting for its work to finish. Restarts are kept at least
// restartHold apart; one that comes too early is put off by arming the proof timer, which asks
// again only if no proof has come by then.
void CoreSupervisor::restartCore(const std::string& reason) {
    // A finished reload counts as idle: only a reload still on its way holds a restart back.
    if (model_.reload().isWaitingOrReloading()) return;
    const auto now = clock_.now();
    if (lastReconnectAt_ && now - *lastReconnectAt_ < restartHold) {
        noteConnectionEvent("restart-held");
        startProofTimer(restartHold);
        return;
    }
    // The time is noted only for restarts that go ahead, so held ones do not push the next one
    // further away.
    lastReconnectAt_ = now;
    ++reconnects_;
    noteConnectionEvent("restart:" + reason);
    model_.setOfflineSince(std::nullopt);
    model_.setReload(ReloadState::reloading());
    model_.setManaged(std::nullopt);
    model_.clearManagedWritten();
    model_.setPermission(std::nullopt);
    process_.send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::now, "reconnect"}));
    if (auto* child = process_.process()) {
        QPointer<platform::ChildProcess> old(child);
        process_.stop();
        tasks_.start([](QPointer<CoreSupervisor> self, QPointer<platform::ChildProcess> child,
                         std::string why) -> QCoro::Task<> {
            if (!self) co_return;
            // The new process is not launched until the old one has exited, so the two do not run
            // side by side.
            co_await self->process_.waitForExit(child);
            if (self) self->startFreshCore(why);
        }(this, old, reason));
    } else {
        startFreshCore(reason);
    }
}

void CoreSupervisor::resumeAfterReloadDrain() {
    // No resume: the old runtime is gone and the next one starts with the remaining reasons.
    drainReasons_.erase("reload");
    if (finishReload) finishReload();
}

void CoreSupervisor::noteConnectionEvent(const std::string& what) {
    connectionEvents_.emplace_back(clock_.now(), what);
    // Drops the oldest entries and keeps the newest connectionJournalSize; one entry over the
    // limit removes just the first.
    if (connectionEvents_.size() > connectionJournalSize)
        connectionEvents_.erase(connectionEvents_.begin(),
            connectionEvents_.begin() + static_cast<std::ptrdiff_t>(connectionEvents_.size() - connectionJournalSize));
}

void CoreSupervisor::startProofTimer(std::chrono::milliseconds after) {
    if (tasks_.cancelled()) return;  // the quit has ended the supervision
    QPointer<CoreSupervisor> self(this);
    proofTimer_ = clock_.start(after, [self, after] {
        if (self) self->proofTimerFired(after);
    });
}

void CoreSupervisor::proofTimerFired(std::chrono::milliseconds after) {
    tasks_.start([](QPointer<CoreSupervisor> self, std::chrono::milliseconds within) -> QCoro::Task<> {
        if (self) co_await self->checkConnectionProof(within);
    }(this, after));
}

// Starts a fresh core when the last proof is not newer than the period given. With 60 s: a proof
// at 10 s and a network change at 20 s make the timer fire at 80 s; the proof is then 70 s old, so
// the core is restarted. An Online event removes the timer, so a proof that comes in time usually
// means this is not reached.
QCoro::Task<> CoreSupervisor::checkConnectionProof(std::chrono::milliseconds within) {
    if (!model_.identity() || model_.asleep()) co_return;
    if (lastProvenAt_ && clock_.now() - *lastProvenAt_ < within) co_return;
    if (model_.networkAvailable()) {
        log_.write("no proof of the connection within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(within).count()) +
            " s; starting a fresh core");
        restartCore("no-proof");
    } else {
        // Without a network a restart could prove nothing, so the gap is only noted;
        // networkChanged() arms the timer again.
        noteConnectionEvent("no-proof-no-network");
    }
}

void CoreSupervisor::networkChanged(const std::string& reason) {
    if (!model_.identity()) return;
    log_.write("network: " + reason);
    noteConnectionEvent(reason == "the network is back" ? "net-back" : "net-change");
    process_.send(CoreCommand(CoreCommand::Network{reason}));
    startProofTimer(60s);
    model_.startHeartbeatTask();
}

void CoreSupervisor::networkLost() {
    noteConnectionEvent("net-lost");
    // With the network gone a missing proof says nothing about the runtime, so the watch stops
    // until networkChanged() or another event arms it again.
    proofTimer_.reset();
    model_.startHeartbeatTask();
}

void CoreSupervisor::willSleep() {
    model_.setAsleep(true);
    noteConnectionEvent("sleep");
    proofTimer_.reset();
    log_.write("sleeping: draining now");
    // Stays in the set until didWake(), so a runtime launched in between does not claim.
    drainReasons_.insert("sleep");
    process_.send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::now, "sleep"}));
    model_.startHeartbeatTask();
}

void CoreSupervisor::didWake() {
    model_.setAsleep(false);
    noteConnectionEvent("wake");
    log_.write("awake: resuming");
    // Resume goes out only when sleep was the last reason. With {"sleep", "reload"} the erase
    // leaves "reload", so the drain goes on.
    if (drainReasons_.erase("sleep") > 0 && drainReasons_.empty()) process_.send(CoreCommand(CoreCommand::Resume{}));
    startProofTimer(60s);
    // Counts wake checks still running; lowered once the pairing check and the heartbeat are
    // through.
    ++wakeTasks_;
    tasks_.start([](QPointer<CoreSupervisor> self) -> QCoro::Task<> {
        if (!self) co_return;
        co_await self->model_.pairCheck();
        if (!self) co_return;
        co_await self->model_.heartbeat();
        if (!self) co_return;
        --self->wakeTasks_;
        self->wakeRecheck_ = self->clock_.start(wakeRecheckDelay, [self] {
            if (self) self->model_.recheckIfStale();
        });
    }(this));
}

void CoreSupervisor::keepBoardKeyInICloud() { tasks_.start(keepBoardKeyInICloudNow()); }

// Copies the account secret to the synchronizing store unless the store says off or already holds
// the same value; a missing or different copy is written over. Failures end it quietly, since
// nothing else here depends on the copy.
QCoro::Task<> CoreSupervisor::keepBoardKeyInICloudNow() {
    if (model_.demo() || !model_.identity()) co_return;
    const PairingIdentity who = *model_.identity();
    QPointer<CoreSupervisor> self(this);
    std::optional<crypto::SecretBytes> secret;
    try {
        secret = co_await services_.keychain.readSecret(HostKeychain::Item::accountSecret);
    } catch (const HostError&) {
        co_return;
    }
    // A secret read for one pairing must not be stored under another's uid.
    if (!self || !secret || model_.identity() != who) co_return;
    // On this desktop the synchronizing store answers "not available" at once, without asking
    // anything: the read finds no copy and the write fails, which is dropped like any failed write.
    const auto copy = ICloudKeychainCopy::read(synchronizing_, who.uid);
    if (copy.kind == ICloudKeychainCopy::Value::Kind::off) co_return;
    if (copy.kind == ICloudKeychainCopy::Value::Kind::secret && std::ranges::equal(copy.secret, secret->view())) {
        log_.write("board key kept in iCloud Keychain");
        co_return;
    }
    try {
        const auto view = secret->view();
        ICloudKeychainCopy::write(synchronizing_,
            ICloudKeychainCopy::Value::ofSecret(platform::Bytes(view.begin(), view.end())), who.uid, who.email);
        log_.write("board key kept in iCloud Keychain");
    } catch (const std::exception&) { }
}

// Turns runtime events into model changes, follow-up tasks or a restart. The visitor's last
// handler takes any type without one of its own, so a new event type compiles but is ignored until
// it is handled here.
void CoreSupervisor::handleCoreEvent(const CoreEvent& event) {
    auto& m = model_;
    std::visit(core::Overloaded{
                   [&](const CoreEvent::Ready& e) { m.setCoreKind(e.core); },
                   [&](const CoreEvent::Running& e) {
                       setCoreIfChanged(CoreState::running(e.taskId, e.title));
                       m.power().hold("Quillmere is running a task");
                       m.startHeartbeatTask();
                   },
                   [&](const CoreEvent::NeedsAttention& e) {
                       setCoreIfChanged(CoreState::needsAttention(e.reason));
                       m.startHeartbeatTask();
                   },
                   [&](const CoreEvent::Offline& e) {
                       m.setOfflineSince(e.since);
                       noteConnectionEvent("offline");
                       log_.write("core: the connection is not answering");
                       startProofTimer(60s);
                       m.startHeartbeatTask();
                   },
                   [&](const CoreEvent::Managed& e) {
                       // Stops repeats of the same settings. reloadNow() and restartCore() clear
                       // the stored value, so the fresh runtime's first report gets through.
                       if (m.managed() && *m.managed() == e.settings) return;
                       m.setManaged(e.settings);
                       m.startHeartbeatTask();
                   },
                   [&](const CoreEvent::Policy& e) { m.setPermission(permissionSettingFromString(e.policy)); },
                   [&](const CoreEvent::Clipped&) {
                       if (onClipEvent) onClipEvent(event);
                   },
                   [&](const CoreEvent::ClipFailed&) {
                       if (onClipEvent) onClipEvent(event);
                   },
                   [&](const CoreEvent::SignInNeeded& e) {
                       log_.write("a run needs a " + e.engine + " sign-in; checking again");
                       // One check at a time: several runs may ask for a sign-in while it is going
                       // on.
                       if (!m.checksRunning() && !signInCheckRunning_) {
                           signInCheckRunning_ = true;
                           tasks_.start([](QPointer<CoreSupervisor> self) -> QCoro::Task<> {
                               if (!self) co_return;
                               co_await self->model_.runChecks();
                               if (self) co_await self->model_.heartbeat();
                               if (self) self->signInCheckRunning_ = false;
                           }(this));
                       }
                   },
                   [&](const CoreEvent::Account& e) {
                       m.setRunsOnMac(e.hosting && *e.hosting == "device");
                       m.setGoogleBeta(e.googleBeta);
                       m.setBoardReadable(e.readable);
                       m.refreshBoardSetupNeed();
                       if (!e.readable)
                           if (auto* done = std::get_if<BoardMoveStates::Done>(&m.boardMove()); done && done->toSealed)
                               m.setBoardMove(BoardMoveState(BoardMoveStates::Idle{}));
                   },
                   [&](const CoreEvent::BoardMove& e) {
                       m.setBoardMove(e.state);
                       if (auto* done = std::get_if<BoardMoveStates::Done>(&e.state)) {
                           log_.write(std::string("board move to ") + (done->toSealed ? "sealed" : "readable") +
                               " finished (" + std::to_string(done->fields) +
                               " fields); reloading so the new sign-in applies");
                           requestReload();
                       }
                   },
                   [&](const CoreEvent::PhraseChange& e) { finishRekey(e.state, e.retire, e.rotation); },
                   [&](const CoreEvent::PhraseCheck& e) {
                       // The waiter is taken out before it is called, so it runs once and may set
                       // a new one from inside.
                       if (auto waiter = std::exchange(phraseCheckWaiter, nullptr)) waiter(e.ready, e.reason);
                   },
                   [&](const CoreEvent::DevicesWithoutKey& e) { m.setDevicesWithoutKey(e.devices); },
                   [&](const CoreEvent::Idle&) {
                       // Asked before the state changes to idle, as afterwards nothing tells that
                       // a run has just ended.
                       if (m.core().isRunning()) m.setLastRunAt(clock_.now());
                       setCoreIfChanged(CoreState::idle());
                       m.power().release();
                       m.startHeartbeatTask();
                   },
                   [&](const CoreEvent::DrainComplete&) {
                       if (m.core().isRunning()) m.setLastRunAt(clock_.now());
                       setCoreIfChanged(CoreState::idle());
                       m.power().release();
                       // An update waiting for the drain comes before a reload. Taking the
                       // callback out first keeps a second DrainComplete from installing twice.
                       if (auto install = std::exchange(pendingInstall, nullptr)) {
                           m.setUpdate(UpdateState{UpdateState::Installing{}});
                           log_.write("drained; installing the update");
                           install();
                       } else if (std::holds_alternative<ReloadState::Waiting>(m.reload().value)) {
                           reloadNow();
                       }
                   },
                   [&](const CoreEvent::Unpaired&) {
                       if (unpairedCheckRunning_) return;
                       unpairedCheckRunning_ = true;
                       tasks_.start([](QPointer<CoreSupervisor> self) -> QCoro::Task<> {
                           if (self) co_await self->model_.confirmHostRecordGone();
                           if (self) self->unpairedCheckRunning_ = false;
                       }(this));
                   },
                   [&](const CoreEvent::Online&) {
                       // Must be read before the next line clears it.
                       const bool neverLost = !m.offlineSince();
                       m.setOfflineSince(std::nullopt);
                       lastProvenAt_ = clock_.now();
                       proofTimer_.reset();
                       noteConnectionEvent(neverLost ? "proven" : "back");
                       log_.write(neverLost ? "core: the connection is proven" : "core: the connection is back");
                       m.startHeartbeatTask();
                   },
                   [&](const CoreEvent::ReconnectFailed&) {
                       // restartCore() may still hold this back if the last restart was too
                       // recent.
                       if (m.networkAvailable() && m.identity()) {
                           log_.write("core: the connection would not come back; starting a fresh core");
                           restartCore("core-asks");
                       } else {
                           noteConnectionEvent("core-asks-no-network");
                       }
                   },
                   [&](const CoreEvent::ClaimsChanged&) {
                       log_.write("the account changed; reloading so this Mac signs in with it");
                       tasks_.start([](QPointer<CoreSupervisor> self) -> QCoro::Task<> {
                           if (self) co_await self->model_.reloadWithFreshSignIn();
                       }(this));
                   },
                   [&](const auto&) {},  // wiped, and events this host does not know
               },
        event.value);
}

void CoreSupervisor::setCoreIfChanged(CoreState state) {
    // Repeats of the runtime's state would redraw what shows it once per line.
    if (model_.core() != state) model_.setCore(std::move(state));
}

// Shows the state in every case; the keys are touched only when retire is set.
void CoreSupervisor::finishRekey(
    const PhraseChangeState& state, bool retire, const std::optional<std::string>& rotation) {
    model_.setPhraseChange(state);
    if (!retire) return;
    tasks_.start(finishRekeyNow(rotation));
}

// Settles the keys after a phrase change. Outside production and without a rotation, the previous
// secret is retired at once; in production without a rotation, only when no pending recovery is
// found. With a rotation the keys stay as they are here and finishRotation decides. If it returns
// false or is not set, or a recovery is pending without a rotation, the phrase change is marked
// failed.
QCoro::Task<> CoreSupervisor::finishRekeyNow(std::optional<std::string> rotation) {
    QPointer<CoreSupervisor> self(this);
    const bool local = !isProduction() && !rotation;
    std::optional<platform::Bytes> pending;
    bool retired = false;
    try {
        // One turn: the pending recovery is looked at and the old key retired with nothing between.
        auto steps2 = [local, rotation](
                          const HostKeychain::Items& items) -> std::pair<bool, std::optional<platform::Bytes>> {
            std::optional<platform::Bytes> found;
            if (!local) found = items.read(HostKeychain::Item::orvoPendingRecovery);
            if (!local && (found || rotation)) return {false, found};
            try {
                items.remove(HostKeychain::Item::previousAccountSecret);
            } catch (const HostError&) { }
            return {true, std::nullopt};
        };
        auto turn2 = services_.keychain.together<std::pair<bool, std::optional<platform::Bytes>>>(std::move(steps2));
        std::tie(retired, pending) = co_await turn2;
    } catch (const HostError&) {
        if (self) model_.setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
        co_return;
    }
    if (!self) co_return;
    if (retired) {
        model_.refreshShareBox();
        log_.write("recovery phrase changed; the old key is deleted from this Mac");
        co_return;
    }
    if (rotation && finishRotation) {
        const bool done = co_await finishRotation(*rotation);
        if (!self) co_return;
        if (done) co_return;
    }
    // The items stay for a retry; the launch gate keeps the runtime stopped meanwhile.
    model_.setPhraseChange(PhraseChangeState(PhraseChangeStates::Failed{phraseUnconfirmed}));
}

}  // namespace quillmere::host
