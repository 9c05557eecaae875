/*
 * Asks logind over the system bus for an inhibitor and keeps the descriptor it returns; closing
 * that descriptor lets the computer sleep again. held_ records that holding was asked for, while
 * inhibitFd_ tells whether an inhibitor was obtained.
 */
#include "host/shell/PowerAssertion.h"

#include "host/core-link/HostLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace quillmere::host {

void PowerAssertion::hold(const std::string& name)
{
    name_ = name;
    if (held_) return;
    held_ = true;
    ++id_;
    // systemd-logind keeps the inhibitor for as long as we hold the descriptor it hands out.
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (log_) log_->write("power: no system bus; idle sleep is not held off");
        return;
    }
    auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("idle:sleep") << QStringLiteral("Quillmere") << QString::fromStdString(name)
         << QStringLiteral("block");
    // Blocks the calling thread for up to two seconds.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        if (log_) log_->write("power: could not hold off idle sleep: " + reply.error().message().toStdString());
        return;
    }
    // The reply object closes its own descriptor when it goes out of scope, so a duplicate is
    // kept.
    inhibitFd_ = ::dup(reply.value().fileDescriptor());
}

void PowerAssertion::release()
{
    if (!held_) return;
    held_ = false;
    // Still -1 when the bus or the call failed; 0 is a valid descriptor.
    if (inhibitFd_ >= 0) {
        ::close(inhibitFd_);
        // Reset so that a later release cannot close a number that has since been reused.
        inhibitFd_ = -1;
    }
}

} // namespace quillmere::host
