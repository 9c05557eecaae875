#pragma once
// The sleep and network watchers: they turn the desktop's sleep signal and network path updates
// into the model's handlers. The network watcher holds a change notification back for a 2 s
// settling delay (a newer change replaces it) and reports a loss at once; the delegate creates
// both at launch and keeps them for the life of the process.

#include "platform/power/NetworkSource.h"
#include "platform/power/SleepSource.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {
class Clock;
class Timer;
}  // namespace quillmere::platform

namespace quillmere::host {

// What the watchers call on the model; every call runs on the main thread.
class WatcherHost {
public:
    virtual void willSleep() = 0;
    virtual void didWake() = 0;
    virtual void networkChanged(const std::string& reason) = 0;
    virtual void networkLost() = 0;
    virtual void setNetworkAvailable(bool value) = 0;

protected:
    ~WatcherHost() = default;
};

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // `guard` is the model's object: once it is gone, every notification is ignored.
    SleepWatcher(WatcherHost& model, QObject* guard, platform::SleepSource& source);

private:
    WatcherHost& model_;
    QPointer<QObject> guard_;
    platform::SleepSource& source_;
};

class NetworkWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds settlingDelay{2000};
    static constexpr const char* started = "the network watcher started";
    static constexpr const char* back = "the network is back";
    static constexpr const char* changedReason = "the network changed";

    // Handles the source's current path at once, then every update.
    NetworkWatcher(WatcherHost& model, QObject* guard, platform::NetworkSource& source, platform::Clock& clock);
    ~NetworkWatcher() override;

    bool notificationPending() const;

private:
    void handle(const platform::NetworkPath& path);

    WatcherHost& model_;
    QPointer<QObject> guard_;
    platform::Clock& clock_;
    std::optional<platform::NetworkPath> last_;
    std::unique_ptr<platform::Timer> pending_;
};

}  // namespace quillmere::host
