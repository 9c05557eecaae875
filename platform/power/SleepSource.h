#pragma once
// Tells the host when the computer is about to sleep and when it woke. LogindSleepSource listens to
// systemd-logind's PrepareForSleep(bool) and holds a "delay" inhibitor while the computer is awake,
// so suspend waits until the host has told the agent to drain; FakeSleepSource is the test double.

#include <QObject>

#include <functional>
#include <string>

namespace quillmere::platform {

class SleepSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Called once the host has acted on aboutToSleep(): lets the suspend go ahead.
    virtual void sleepHandled() = 0;

signals:
    void aboutToSleep();
    void woke();
};

}  // namespace quillmere::platform
