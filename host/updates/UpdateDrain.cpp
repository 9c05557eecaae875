/*
 * Holds a downloaded update back until the core has drained, then installs it, and runs the steps
 * that finish a reload. updateDownloaded parks the install in the supervisor and asks a running
 * core to drain; with no core to wait for, it installs at once. installNow asks for a faster
 * drain, and abandonUpdate withdraws the update's share of it. Progress lives in the model's
 * update and reload states, which the text methods turn into sentences. Callbacks and the
 * coroutine hold a QPointer, because this object may be gone when they continue.
 */
#include "host/updates/UpdateDrain.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

namespace quillmere::host {

UpdateDrain::UpdateDrain(UpdateDrainHost& model, CoreSupervisor& supervisor, HostServices services)
    : model_(model), supervisor_(&supervisor), process_(*services.coreProcess), log_(services.log),
      clock_(services.clock) {
    QPointer<UpdateDrain> self(this);
    supervisor_->finishReload = [self] {
        if (self) self->tasks_.start(self->reloadTaskBody());
    };
}

// Both hooks lead back to this object, so they are cleared while the supervisor still exists. A
// parked install is dropped with them.
UpdateDrain::~UpdateDrain() {
    if (!supervisor_) return;
    supervisor_->finishReload = nullptr;
    supervisor_->pendingInstall = nullptr;
}

void UpdateDrain::updateDownloaded(const std::string& version, std::function<void()> install) {
    model_.setUpdate(UpdateState{UpdateState::WaitingForDrain{version}});
    QPointer<UpdateDrain> self(this);
    // The supervision runs this on "drain-complete"; the watchdog starts right after the install.
    if (!supervisor_) return;
    // The install function is captured by value because it runs long after this call returns. It
    // may also end this object, so the pointer is checked again before the watchdog starts.
    supervisor_->pendingInstall = [self, install] {
        install();
        if (self) self->startInstallWatchdog();
    };
    log_.write("update " + version + " downloaded; draining before install");
    if (process_.isRunning() && model_.identity()) {
        // The supervisor's drain reasons are a shared set; abandonUpdate later looks for this same
        // text. It is recorded before the command is sent, so the reason is in place when the core
        // reacts.
        supervisor_->drainReasons().insert("update");
        process_.send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::finish, "update"}));
        model_.startHeartbeatTask();
        return;
    }
    // Nothing needs to drain, so the parked copy is cleared first; otherwise a later drain could
    // run the install a second time.
    supervisor_->pendingInstall = nullptr;
    model_.setUpdate(UpdateState{UpdateState::Installing{}});
    install();
}

void UpdateDrain::startInstallWatchdog() {
    QPointer<UpdateDrain> self(this);
    watchdog_ = clock_.start(installWatchdogDelay, [self] {
        // Still here after the install: it did not take effect. Any other state is left alone.
        if (!self || !std::holds_alternative<UpdateState::Installing>(self->model_.update().value)) return;
        // abandonUpdate leaves the update state alone, so the failure text set here stays visible
        // afterwards.
        self->model_.setUpdate(UpdateState{UpdateState::Failed{didNotInstall}});
        self->abandonUpdate();
    });
}

// Does nothing unless an update is waiting and the core runs. The reason "update" is already
// recorded by then, so only the mode of the drain changes.
void UpdateDrain::installNow() {
    if (!std::holds_alternative<UpdateState::WaitingForDrain>(model_.update().value) || !process_.isRunning()) return;
    log_.write("install now asked: pausing the current reply");
    process_.send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::now, "update"}));
}

void UpdateDrain::abandonUpdate() {
    if (!supervisor_) return;
    supervisor_->pendingInstall = nullptr;
    log_.write("update abandoned; claiming again");
    auto& reasons = supervisor_->drainReasons();
    // Other reasons may still need the drain. With only "update" in the set, erasing it empties
    // the set and Resume is sent; with a second reason left, or if "update" was not there, the
    // core is not told to resume.
    if (reasons.erase("update") > 0 && reasons.empty()) process_.send(CoreCommand(CoreCommand::Resume{}));
    model_.startHeartbeatTask();
}

// This object can be destroyed during any co_await. The guard lives in the coroutine's own frame,
// so it can still be tested afterwards, before a member is touched. The checks and version floors
// are awaited before the launch, and the reload counts as done only after the heartbeat.
QCoro::Task<> UpdateDrain::reloadTaskBody() {
    QPointer<UpdateDrain> self(this);
    co_await model_.runChecks();
    if (!self) co_return;
    co_await model_.refreshVersionFloors();
    if (!self) co_return;
    model_.launchCoreIfReady();
    co_await model_.heartbeat();
    if (!self) co_return;
    model_.setReload(ReloadState::done(clock_.now()));
    log_.write("reloaded");
}

// The last line throws if the state is none of those tested above and not Failed, so a new state
// needs its own branch before it.
std::string UpdateDrain::updateStatusText() const {
    const auto& state = model_.update().value;
    if (std::holds_alternative<UpdateState::Idle>(state)) return "Up to date";
    if (std::holds_alternative<UpdateState::Checking>(state)) return "Checking for updates…";
    if (std::holds_alternative<UpdateState::Downloading>(state)) return "Downloading an update…";
    if (std::holds_alternative<UpdateState::Installing>(state)) return "Installing the update…";
    if (std::holds_alternative<UpdateState::WaitingForDrain>(state))
        return model_.core().isRunning() ? "Updating after the current reply" : "Installing the update…";
    return "Update failed: " + std::get<UpdateState::Failed>(state).message;
}

std::optional<std::string> UpdateDrain::reloadStatusText() const {
    const auto& state = model_.reload().value;
    if (std::holds_alternative<ReloadState::Idle>(state)) return std::nullopt;
    if (std::holds_alternative<ReloadState::Waiting>(state))
        return model_.core().isRunning() ? "Reload waiting for the current task" : "Reloading…";
    if (std::holds_alternative<ReloadState::Reloading>(state)) return "Reloading…";
    return reloadedAtText(std::get<ReloadState::Done>(state).at, QLocale());
}

// fromMSecsSinceEpoch gives local time, so the text shows the user's clock in the short format of
// the given locale.
std::string UpdateDrain::reloadedAtText(Date at, const QLocale& locale) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const auto local = QDateTime::fromMSecsSinceEpoch(ms).time();
    return "Reloaded at " + locale.toString(local, QLocale::ShortFormat).toStdString();
}

}  // namespace quillmere::host
