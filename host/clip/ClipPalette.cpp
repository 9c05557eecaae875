/*
 * Holds the two colour sets and decides which one applies. The portal's answer arrives over D-Bus,
 * from one read at the start and from later change signals, and both pass through schemeOf into
 * takeScheme, which keeps it in scheme_. dark() combines that with the application palette on each
 * call, so a palette change needs no state here, just the signal from the event filter. Without a
 * session bus the palette alone decides.
 */
#include "host/clip/ClipPalette.h"

#include "core/documents/ModelColours.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QPalette>

namespace quillmere::host {
namespace {

// fromRgb ignores the alpha byte, so a value such as 0xE8EAF0 comes out opaque.
QColor rgb(std::uint32_t value) { return QColor::fromRgb(value); }

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettings = "org.freedesktop.portal.Settings";
constexpr auto kGroup = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// The portal's Read wraps the value in one variant more than ReadOne and the change signal do.
std::optional<std::uint32_t> schemeOf(QVariant value) {
    // A Read reply holding 1 is unwrapped twice and a signal's value once; the bound ends deeper
    // nesting. What is left must be exactly a 32-bit unsigned value, or no scheme is stated.
    for (int depth = 0;
         depth < 3 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<std::uint32_t>()) return std::nullopt;
    return value.value<std::uint32_t>();
}

}  // namespace

// The values follow the struct's field order; as all are QColor, a swapped pair would still
// compile.
ClipPalette ClipPalette::resolved(bool dark) {
    const core::AccentTones& accent = dark ? core::Accent::dark : core::Accent::light;
    if (dark)
        return {rgb(0xE8EAF0), rgb(0xA3A9BA), rgb(0x6E7586), rgb(0x262A34), rgb(0x16181F), rgb(0x1E2129), rgb(0x6D70F6),
            rgb(0x3FD2F5), rgb(accent.accent)};
    return {rgb(0x16181D), rgb(0x5A6070), rgb(0x9AA1B0), rgb(0xECECF1), rgb(0xFFFFFF), rgb(0xF7F8FA), rgb(0x3F3FD3),
        rgb(0x35C6EA), rgb(accent.accent)};
}

QLinearGradient ClipPalette::gradient(const QRectF& rect) const {
    QLinearGradient g(rect.topLeft(), rect.topRight());
    g.setColorAt(0, gradientStart);
    g.setColorAt(1, gradientEnd);
    return g;
}

QLinearGradient ClipPalette::diagonalGradient(const QRectF& rect) const {
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, gradientStart);
    g.setColorAt(1, gradientEnd);
    return g;
}

bool ClipAppearance::isDark(std::optional<std::uint32_t> portalScheme, const QPalette& palette) {
    if (portalScheme == 1u) return true;
    if (portalScheme == 2u) return false;
    return palette.color(QPalette::Window).lightness() < 128;
}

ClipAppearance& ClipAppearance::shared() {
    // Parented to the application object, so the first call must come after that object exists.
    static ClipAppearance* instance = new ClipAppearance;
    return *instance;
}

ClipAppearance::ClipAppearance() : QObject(qApp) {
    qApp->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The change signal's slot takes a variant, which QtDBus finds by its registered name.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the read is sent, so a change made in between is not missed.
    bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
        SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
    read << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error or a timeout (2000 ms) leaves scheme_ as it was.
        if (reply.isError()) return;
        takeScheme(schemeOf(QVariant::fromValue(reply.value())));
    });
}

bool ClipAppearance::dark() const { return isDark(scheme_, QApplication::palette()); }

// Signals when the outcome flips, not on each new value: going from none to 0 leaves the choice
// with the palette and stays quiet. The old outcome must be taken before scheme_ is overwritten.
void ClipAppearance::takeScheme(std::optional<std::uint32_t> scheme) {
    if (scheme == scheme_) return;
    const bool before = dark();
    scheme_ = scheme;
    if (dark() != before) emit changed();
}

void ClipAppearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != QLatin1String(kGroup) || key != QLatin1String(kKey)) return;
    takeScheme(schemeOf(QVariant::fromValue(value)));
}

bool ClipAppearance::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its other objects too, hence the check on
    // `watched`. Returning false lets the event go on to its receiver.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) emit changed();
    return false;
}

}  // namespace quillmere::host
