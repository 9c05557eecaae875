#pragma once
// The update and reload drain: the host never installs an update or restarts the agent runtime
// for its own maintenance in the middle of a reply. An update that is ready asks the runtime to
// finish and drain, is installed on "drain-complete" (or at once when no runtime runs), and is
// given up when the install did not end this process within the watchdog's delay. A reload that
// has drained finishes with fresh checks, version floors and a new runtime. The two status texts
// show both to the menu and the settings.

#include "host/HostServices.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/CoreState.h"
#include "host/core-link/CoreSupervisor.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PairingIdentity.h"
#include "platform/clock/Clock.h"
#include "platform/tasks/TaskScope.h"

#include <QLocale>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host {

// What the drain needs from its owner besides its services (HostServices).
class UpdateDrainHost {
public:
    virtual const UpdateState& update() const = 0;
    virtual void setUpdate(UpdateState value) = 0;
    virtual const ReloadState& reload() const = 0;
    virtual void setReload(ReloadState value) = 0;
    virtual const CoreState& core() const = 0;
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual void startHeartbeatTask() = 0;
    virtual QCoro::Task<> heartbeat() = 0;
    virtual QCoro::Task<> runChecks() = 0;
    // Fetches the service's version floors (absent when the fetch fails) and applies the minimum version.
    virtual QCoro::Task<> refreshVersionFloors() = 0;
    virtual void launchCoreIfReady() = 0;

protected:
    ~UpdateDrainHost() = default;
};

class UpdateDrain : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds installWatchdogDelay{120};
    static constexpr const char* didNotInstall = "it did not install";

    // Takes over the supervision's install and reload-finish hooks; `services` names the runtime's process.
    UpdateDrain(UpdateDrainHost& model, CoreSupervisor& supervisor, HostServices services);
    ~UpdateDrain() override;

    void updateDownloaded(const std::string& version, std::function<void()> install);
    void installNow();
    void abandonUpdate();
    // The task run once the old runtime of a drained reload has gone.
    QCoro::Task<> reloadTaskBody();

    std::string updateStatusText() const;
    std::optional<std::string> reloadStatusText() const;
    // "Reloaded at " with the time of day in the locale's short style.
    static std::string reloadedAtText(Date at, const QLocale& locale);

    bool installPending() const { return supervisor_ && supervisor_->pendingInstall; }
    bool watchdogRunning() const { return watchdog_ && watchdog_->active(); }

private:
    void startInstallWatchdog();

    UpdateDrainHost& model_;
    QPointer<CoreSupervisor> supervisor_;  // the model lets the supervision go first
    CoreProcess& process_;
    HostLog& log_;
    platform::Clock& clock_;
    std::unique_ptr<platform::Timer> watchdog_;
    platform::TaskScope tasks_;  // the reload's finish; dropping the drain cancels it
};

}  // namespace quillmere::host
