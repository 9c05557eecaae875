/*
 * Follows logind's sleep signal and holds suspend back until the host has answered it. The
 * constructor subscribes and takes the first delay; a sleep then runs from aboutToSleep() through
 * the host's sleepHandled() to dropDelay(), and the wake takes a new delay. The state between
 * these steps is fd_, where -1 means that no delay is held.
 */
#include "platform/power/LogindSleepSource.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

namespace quillmere::platform {
namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";

}  // namespace

LogindSleepSource::LogindSleepSource(Log log, QDBusConnection bus, QObject* parent)
    : SleepSource(parent), log_(std::move(log)), bus_(std::move(bus)) {
    if (!bus_.isConnected() ||
        !bus_.connect(service, path, manager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)))) {
        if (log_) log_("sleep: no login manager on the bus; sleep and wake are not followed");
        reported_ = true;
        return;
    }
    takeDelay();
}

LogindSleepSource::~LogindSleepSource() { dropDelay(); }

void LogindSleepSource::takeDelay() {
    // A delay can still be held at wake when the host never called sleepHandled(); it is kept, and
    // a second one would overwrite fd_ and leak the first.
    if (fd_ >= 0) return;
    auto call = QDBusMessage::createMethodCall(service, path, manager, "Inhibit");
    call << QStringLiteral("sleep") << QStringLiteral("Quillmere")
         << QStringLiteral("Asks the agent to pause before the computer sleeps") << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        if (log_ && !reported_) log_("sleep: could not delay sleep: " + reply.error().message().toStdString());
        reported_ = true;
        return;
    }
    fd_ = ::dup(reply.value().fileDescriptor());
}

void LogindSleepSource::dropDelay() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

void LogindSleepSource::sleepHandled() {
    // Let the event loop write what the host sent before the suspend is allowed to go on.
    QPointer<LogindSleepSource> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->dropDelay();
    });
}

void LogindSleepSource::prepareForSleep(bool start) {
    if (start) {
        emit aboutToSleep();
    } else {
        // Taken before woke() goes out, so slots connected directly already run with the next
        // suspend delayed, provided logind granted it.
        takeDelay();
        emit woke();
    }
}

}  // namespace quillmere::platform
