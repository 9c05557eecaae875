#pragma once
// systemd-logind's sleep signal over D-Bus: PrepareForSleep(true) before a suspend, (false) after
// the wake. A delay inhibitor ("sleep", mode "delay") is taken while awake and let go once the host
// has handled the signal, so logind waits (up to its InhibitDelayMaxSec) for the drain to be sent.
// Without a bus or logind the source is silent and says so once through the log callback.

#include "platform/power/SleepSource.h"

#include <QDBusConnection>

namespace quillmere::platform {

class LogindSleepSource final : public SleepSource {
    Q_OBJECT
public:
    using Log = std::function<void(const std::string&)>;

    // The bus is the system bus in the program; tests give a private session bus with a mock logind.
    explicit LogindSleepSource(Log log, QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindSleepSource() override;

    void sleepHandled() override;
    // Whether a delay inhibitor is held right now.
    bool holdsDelay() const { return fd_ >= 0; }

private slots:
    void prepareForSleep(bool start);

private:
    void takeDelay();
    void dropDelay();

    Log log_;
    QDBusConnection bus_;
    int fd_ = -1;
    bool reported_ = false;
};

}  // namespace quillmere::platform
