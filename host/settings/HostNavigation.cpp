/*
 * Gives each settings pane its stored text, title, symbol and tint, and keeps the current pane in
 * QSettings. The stored text goes through one table in both directions, so a pane written by the
 * setter is found again by the constructor at the next launch.
 */
#include "host/settings/HostNavigation.h"

#include <QSettings>

#include <array>

namespace quillmere::host {

namespace {
// These texts are what is saved, so changing one makes an earlier saved choice unknown, and it
// then opens as subscriptions.
constexpr std::array<std::pair<HostPane, const char*>, 6> names = {{
    {HostPane::account, "account"},
    {HostPane::subscriptions, "subscriptions"},
    {HostPane::general, "general"},
    {HostPane::tools, "tools"},
    {HostPane::mac, "mac"},
    {HostPane::board, "board"},
}};
}  // namespace

QString toString(HostPane pane) {
    for (const auto& [p, n] : names)
        if (p == pane) return QString::fromLatin1(n);
    // Reached only for a value the table lacks; the text matches the constructor's own fallback.
    return QStringLiteral("subscriptions");
}

std::optional<HostPane> hostPaneFromString(const QString& text) {
    for (const auto& [p, n] : names)
        if (text == QLatin1String(n)) return p;
    return std::nullopt;
}

QString paneTitle(HostPane pane) {
    // With no default case, compilers that check switches over enums can point out a pane added
    // without a title.
    switch (pane) {
    case HostPane::account: return QStringLiteral("Account");
    case HostPane::subscriptions: return QStringLiteral("AI subscriptions");
    case HostPane::general: return QStringLiteral("General");
    case HostPane::tools: return QStringLiteral("Tools");
    case HostPane::mac: return QStringLiteral("Apps and screen");
    case HostPane::board: return QStringLiteral("Your board");
    }
    return {};
}

std::string_view paneSymbol(HostPane pane) {
    switch (pane) {
    case HostPane::account: return "person.crop.circle.fill";
    case HostPane::subscriptions: return "sparkles";
    case HostPane::general: return "gearshape.fill";
    case HostPane::tools: return "wrench.and.screwdriver.fill";
    case HostPane::mac: return "macwindow";
    case HostPane::board: return "lock.fill";
    }
    return {};
}

QColor paneTint(HostPane pane) {
    switch (pane) {
    case HostPane::account: return QColor(0x0a, 0x84, 0xff);
    case HostPane::subscriptions: return QColor(0xbf, 0x5a, 0xf2);
    case HostPane::general: return QColor(0x8e, 0x8e, 0x93);
    case HostPane::tools: return QColor(0x0a, 0x84, 0xff);
    case HostPane::mac: return QColor(0x5e, 0x5c, 0xe6);
    case HostPane::board: return QColor(0x30, 0xd1, 0x58);
    }
    // A value outside the enum gets a default QColor, which is invalid.
    return {};
}

HostNavigation::HostNavigation(QObject* parent) : QObject(parent) {
    const auto stored = QSettings().value(QStringLiteral("settingsPane")).toString();
    pane_ = hostPaneFromString(stored).value_or(HostPane::subscriptions);
}

void HostNavigation::setPane(HostPane pane) {
    // The member and the stored value change before the signal, so a slot that reads either one
    // sees the new pane.
    pane_ = pane;
    QSettings().setValue(QStringLiteral("settingsPane"), toString(pane));
    emit paneChanged(pane);
}

}  // namespace quillmere::host
