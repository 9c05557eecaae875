// Least forms of model operations whose full versions belong to the host's periodic work, status
// menu, connection watchdog, update drain and demo mode. Each does what the start, the supervision
// and the event handling rely on, and nothing more.
#include "host/shell/AppModel.h"

#include <QPointer>

namespace quillmere::host {

bool AppModel::needsSubscription() const { return workingProviders().empty(); }

// The host record is not written in this build; the request is counted (heartbeatsRequested).
QCoro::Task<> AppModel::heartbeat() { co_return; }

void AppModel::startTimers() {}

QCoro::Task<bool> AppModel::confirmHostRecordGone() { co_return false; }

void AppModel::refreshShareBox() {}

void AppModel::noteConnectionEvent(const std::string& what)
{
    connectionEvents.emplace_back(clock_->now(), what);
    if (connectionEvents.size() > 50) connectionEvents.erase(connectionEvents.begin());
}

void AppModel::startProofTimer(std::chrono::milliseconds after)
{
    QPointer<AppModel> self(this);
    proofTimer = clock_->start(after, [self] {
        if (!self) return;
        self->proofTimer.reset();
        self->log_->write("core: no proof of the connection; starting a fresh core");
        self->restartCore("no-proof");
    });
}

void AppModel::restartCore(const std::string& reason)
{
    QPointer<platform::ChildProcess> old = coreProcess_->process();
    coreProcess_->send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::now, "reconnect"}));
    coreProcess_->stop();
    ++reconnects;
    lastReconnectAt = clock_->now();
    [](QPointer<AppModel> self, QPointer<platform::ChildProcess> child, std::string why) -> QCoro::Task<> {
        if (!self) co_return;
        co_await self->coreProcess().waitForExit(child);
        if (self) self->startFreshCore(why);
    }(this, old, reason);
}

void AppModel::resumeAfterReloadDrain()
{
    drainReasons.erase("reload");
    launchCoreIfReady();
    setReload(ReloadState::done(clock_->now()));
    startHeartbeatTask();
}

void AppModel::seedDemoState()
{
    setDemo(true);
    setScreen(Screen::ready);
}

} // namespace quillmere::host
