// The clip views' appearance from a desktop portal on a private D-Bus session (dbus-run-session): a
// stand-in portal on its own connection answers the color-scheme and announces its changes.
#include "host/clip/ClipPalette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPalette>
#include <QStyle>

#include <cstdlib>

// LeakSanitizer looks this function up by its unmangled name, hence the C linkage. Leaks whose
// stack passes through libfontconfig are then left out of its report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host {
namespace {

// ExportAllSlots publishes the public slots under the interface name given in the class info, so
// that string has to match the one the caller asks for.
class Portal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::uint32_t scheme = 1;
    int reads = 0;

public slots:
    // The portal's Read wraps the value in a second variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        // Counted before the key is checked, so a read of some other setting would also break the
        // test's expectation of exactly one.
        ++reads;
        if (group != "org.freedesktop.appearance" || key != "color-scheme") return QDBusVariant(QVariant());
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

// Processes events in short steps until the predicate holds or ten seconds have passed. The
// closing call decides the result, so a change made in the last step still counts.
template <class Pred> bool spinUntil(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

TEST(ClipAppearancePortal, FollowsTheColorSchemeAndItsChanges) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no private D-Bus session";
    // QApplication keeps references to argc and argv, so both must outlive it.
    static int argc = 1;
    static char name[] = "clip-portal-tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setPalette(QApplication::style()->standardPalette());  // light
    ASSERT_FALSE(ClipAppearance::isDark(std::nullopt, QApplication::palette()));

    // A named connection of its own, apart from the default session connection, so requests to the
    // portal really cross the bus.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
    ASSERT_TRUE(service.isConnected());
    Portal portal;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is exported, so whoever sees the name finds something
    // that answers.
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));

    ClipAppearance& appearance = ClipAppearance::shared();
    int changes = 0;
    // Connected before any events are processed, so the first turn from light to dark is counted
    // too.
    QObject::connect(&appearance, &ClipAppearance::changed, [&] { ++changes; });
    ASSERT_TRUE(spinUntil([&] { return appearance.dark(); })) << "the portal's 1 (dark) wins over a light palette";
    EXPECT_EQ(portal.reads, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(appearance.palette().surface, QColor(0x16181F));

    auto announce = [&](const QString& group, std::uint32_t value) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        // The signal carries its value in one variant, where Read() uses two.
        signal << group << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        ASSERT_TRUE(service.send(signal));
    };
    announce(QStringLiteral("org.freedesktop.appearance"), 2);
    ASSERT_TRUE(spinUntil([&] { return !appearance.dark(); })) << "2 is light";
    EXPECT_EQ(changes, 2);
    announce(QStringLiteral("org.freedesktop.appearance"), 0);
    // No preference: the palette decides, and a dark palette now makes it dark.
    QApplication::setPalette([] {
        QPalette p;
        p.setColor(QPalette::Window, QColor(37, 37, 40));
        return p;
    }());
    ASSERT_TRUE(spinUntil([&] { return appearance.dark(); }));
    EXPECT_EQ(appearance.palette().ink, QColor(0xE8EAF0));
    service.unregisterService("org.freedesktop.portal.Desktop");
}

}  // namespace
}  // namespace quillmere::host

#include "ClipPortalTests.moc"
