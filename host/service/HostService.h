#pragma once
// Keeps a paired computer in service: the periodic work (the computer-use probe every 3 s, the
// hourly checks, the programs in service 180 s after a start and then every 6 hours, the pairing
// watch), the minimum-version gate, the heartbeat into the host document, the host record's name,
// model and employer settings, the device report, and the decision that the account removed this
// computer. The model owns it; everything runs on the main thread.

#include "host/HostServices.h"
#include "host/cloud/FirebaseSession.h"
#include "host/core-link/ManagedSettings.h"
#include "host/service/HostServiceHost.h"
#include "host/service/RoundWaiters.h"
#include "platform/clock/Clock.h"
#include "platform/tasks/TaskScope.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class HostService : public QObject {
    Q_OBJECT
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::chrono::milliseconds computerInterval{3'000};
    static constexpr std::chrono::milliseconds hourlyInterval{3'600'000};
    static constexpr std::chrono::milliseconds programsFirstDelay{180'000};
    static constexpr std::chrono::milliseconds programsInterval{21'600'000};
    static constexpr std::chrono::seconds retryAfter{3600};
    static constexpr std::chrono::seconds deviceReportSpacing{300};
    static constexpr std::size_t deviceNameCharacters = 128;
    static constexpr const char* identityDefaultsKey = "hostRecordIdentity";

    struct DeviceReport {
        std::optional<std::string> keyId;
        Date at;
    };

    // `services` names the runtime's process.
    HostService(HostServiceHost& model, HostServices services);
    ~HostService() override;

    void startTimers();
    // Stops all four timers and every programs check still waiting for its first run.
    void stopTimers();
    // At quit: the timers stop, the callers waiting for a heartbeat or a confirmation are let go,
    // and the work this started unwinds (its requests are ended by the session's owner). running()
    // counts the coroutines still ending.
    void endWork();
    std::size_t running() const { return tasks_.running(); }
    QCoro::Task<> settled() { return tasks_.wait(); }
    void refreshComputerUse();
    // Judges the minimum version by the stored floors: `belowMinVersion` and the "min-version"
    // drain reason follow it, with a drain or resume on each change.
    void checkMinimumVersion();
    // Fetches the service's version floors (absent when the fetch fails), then judges the minimum.
    // The one way the bootstrap, a reload and the hourly tick refresh the floors.
    QCoro::Task<> refreshVersionFloors();
    // One heartbeat runs at a time. Heartbeats asked for while one runs become one more run after
    // it, however many they are (the fields are read when a run starts, so it carries every change
    // made before it); an awaiting caller returns once that run has finished.
    QCoro::Task<> heartbeat();
    // A heartbeat that nobody waits for: starts one, or marks the one more run.
    void requestHeartbeat();

    std::optional<std::string> hostPath() const;
    QCoro::Task<> writeHostIdentity(std::string path);
    QCoro::Task<> writeEmployerSettings(std::string path);
    QCoro::Task<> reportDevice();
    // True when it wiped this computer. Asked while a confirmation runs, it waits for that one's
    // answer instead of reading the record again.
    QCoro::Task<bool> confirmHostRecordGone();

    // The fields of one heartbeat, as they would be written now.
    FirebaseSession::Fields heartbeatFields() const;
    // The host status word of the model's state ("asleep", "needs_update", ..., "reconnecting").
    std::string statusWord() const;
    // The computer name as the device report carries it: its first 128 characters, never cut
    // inside a character.
    static std::string deviceName(std::string_view computerName);
    // The connection state word ("no_network", "online", "offline").
    std::string connectionState() const;

    int deniedStreak() const { return deniedStreak_; }
    void setDeniedStreak(int value) { deniedStreak_ = value; }
    const std::optional<Date>& identityRetryAfter() const { return identityRetryAfter_; }
    void setIdentityRetryAfter(std::optional<Date> value) { identityRetryAfter_ = value; }
    const std::optional<ManagedSettings>& managedWritten() const { return managedWritten_; }
    void clearManagedWritten() { managedWritten_.reset(); }
    const std::optional<Date>& managedRetryAfter() const { return managedRetryAfter_; }
    const std::optional<DeviceReport>& lastDeviceReport() const { return lastDeviceReport_; }
    void clearLastDeviceReport() { lastDeviceReport_.reset(); }

    // Inspection: the timers' work that ran past its guards, and the wipes this asked for.
    int computerProbes() const { return computerProbes_; }
    int hourlyTicks() const { return hourlyTicks_; }
    int programsChecks() const { return programsChecks_; }
    int watchTicks() const { return watchTicks_; }
    int wipesRequested() const { return wipesRequested_; }
    // Heartbeat runs begun, however many heartbeats were asked for.
    std::uint64_t heartbeatRuns() const { return heartbeatRounds_; }
    bool timersRunning() const;
    // Whether any of this type's cloud work is still waiting for an answer.
    bool busy() const { return inFlight_ > 0; }

private:
    QCoro::Task<> hourlyTick();
    QCoro::Task<> programsCheck();
    QCoro::Task<> watchTick();
    void startProgramsCheck();
    QCoro::Task<bool> wipeAsGone();
    // Runs heartbeats until none more is asked for.
    QCoro::Task<> driveHeartbeats();
    QCoro::Task<> heartbeatOnce();
    QCoro::Task<bool> confirmHostRecordGoneOnce();
    // The keychain's refresh token as text; none when missing, unreadable or not UTF-8.
    QCoro::Task<std::optional<std::string>> keychainRefreshToken();

    HostServiceHost& model_;
    HostServices services_;
    std::unique_ptr<platform::Timer> computerTimer_;
    std::unique_ptr<platform::Timer> heartbeatTimer_;
    std::unique_ptr<platform::Timer> programsTimer_;
    std::unique_ptr<platform::Timer> watchTimer_;
    std::vector<std::unique_ptr<platform::Timer>> programsFirstRuns_;

    int deniedStreak_ = 0;
    std::optional<Date> identityRetryAfter_;
    bool identityWriteInFlight_ = false;
    std::optional<ManagedSettings> managedWritten_;
    std::optional<Date> managedRetryAfter_;
    std::optional<DeviceReport> lastDeviceReport_;

    int computerProbes_ = 0;
    int hourlyTicks_ = 0;
    int programsChecks_ = 0;
    int watchTicks_ = 0;
    int wipesRequested_ = 0;
    int inFlight_ = 0;
    friend struct InFlight;

    bool heartbeatRunning_ = false;
    bool heartbeatPending_ = false;
    std::uint64_t heartbeatRounds_ = 0;
    RoundWaiters heartbeatWaiters_;
    bool confirming_ = false;
    std::uint64_t confirmRounds_ = 0;
    RoundWaiters confirmWaiters_;
    // Owns the heartbeats, ticks and checks this starts on its own; declared last, so it ends
    // them before anything they use goes.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
