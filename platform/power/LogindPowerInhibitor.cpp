/*
 * Turns hold and release calls into one inhibitor that lives as long as a descriptor from logind
 * stays open. PowerAssertion passes on only the change from released to held and back, while the
 * logind side asks over the system bus and keeps the descriptor in fd_. A refusal travels back as
 * text and ends up in the log.
 */
#include "platform/power/LogindPowerInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace quillmere::platform {

void PowerAssertion::hold(const std::string& name) {
    name_ = name;
    if (held_) return;
    held_ = true;
    ++id_;
    const std::string refused = inhibitor_.inhibit(name);
    if (!refused.empty() && log_) log_("power: " + refused);
}

void PowerAssertion::release() {
    if (!held_) return;
    held_ = false;
    inhibitor_.uninhibit();
}

std::string LogindPowerInhibitor::inhibit(const std::string& why) {
    uninhibit();
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return "no system bus; idle sleep is not held off";
    auto call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("idle:sleep") << QStringLiteral("Quillmere") << QString::fromStdString(why)
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) return "could not hold off idle sleep: " + reply.error().message().toStdString();
    // The reply closes its own descriptor when it is destroyed, so a duplicate has to carry the
    // inhibitor past this return.
    fd_ = ::dup(reply.value().fileDescriptor());
    return {};
}

void LogindPowerInhibitor::uninhibit() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace quillmere::platform
