#include "platform/images/SystemSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <utility>

namespace quillmere::platform::SystemSymbols {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTable = {{
    {"globe", "applications-internet"},
    {"terminal", "utilities-terminal"},
    {"ellipsis", "view-more-symbolic"},
    {"minus.circle", "list-remove"},
    {"folder", "folder"},
    {"lock.fill", "changes-prevent"},
    {"lock.open", "changes-allow"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
}};

}  // namespace

std::string_view themeName(std::string_view symbol) noexcept {
    for (const auto& [name, theme] : kTable)
        if (name == symbol) return theme;
    return {};
}

QPixmap drawn(std::string_view symbol, int size, const QColor& colour) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(colour, std::max<qreal>(1.0, s / 12));
    p.setPen(pen);
    const QRectF box(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
    if (symbol == "minus.circle") {
        p.drawEllipse(box);
        p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
    } else if (symbol == "globe") {
        p.drawEllipse(box);
        p.drawEllipse(QRectF(s * 0.35, s * 0.12, s * 0.3, s * 0.76));
        p.drawLine(QPointF(s * 0.12, s * 0.5), QPointF(s * 0.88, s * 0.5));
    } else if (symbol == "terminal") {
        p.drawRoundedRect(box, s * 0.08, s * 0.08);
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.28, s * 0.36), QPointF(s * 0.42, s * 0.5), QPointF(s * 0.28, s * 0.64)}));
        p.drawLine(QPointF(s * 0.48, s * 0.66), QPointF(s * 0.7, s * 0.66));
    } else if (symbol == "ellipsis") {
        p.setBrush(colour);
        for (const qreal x : {0.25, 0.5, 0.75}) p.drawEllipse(QPointF(s * x, s * 0.5), s * 0.06, s * 0.06);
    } else if (symbol == "folder") {
        QPainterPath path;
        path.moveTo(s * 0.1, s * 0.28);
        path.lineTo(s * 0.4, s * 0.28);
        path.lineTo(s * 0.48, s * 0.36);
        path.lineTo(s * 0.9, s * 0.36);
        path.lineTo(s * 0.9, s * 0.8);
        path.lineTo(s * 0.1, s * 0.8);
        path.closeSubpath();
        p.drawPath(path);
    } else if (symbol == "lock.fill" || symbol == "lock.open") {
        const bool closed = symbol == "lock.fill";
        const QRectF body(s * 0.22, s * 0.46, s * 0.56, s * 0.4);
        if (closed) p.setBrush(colour);
        p.drawRoundedRect(body, s * 0.06, s * 0.06);
        p.setBrush(Qt::NoBrush);
        const QRectF shackle(closed ? s * 0.32 : s * 0.5, s * 0.16, s * 0.36, s * 0.5);
        p.drawArc(shackle, 0, 180 * 16);
    } else if (symbol == "checkmark.circle.fill") {
        p.setBrush(colour);
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, pen.widthF()));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.32, s * 0.5), QPointF(s * 0.45, s * 0.63), QPointF(s * 0.7, s * 0.38)}));
    } else {
        return QPixmap();
    }
    return pixmap;
}

QIcon icon(std::string_view symbol) {
    const auto theme = themeName(symbol);
    if (theme.empty()) return QIcon();
    const QString name = QString::fromUtf8(theme.data(), static_cast<qsizetype>(theme.size()));
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    QIcon fallback;
    for (const int size : {16, 24, 32}) fallback.addPixmap(drawn(symbol, size, QColor(0x6e, 0x6e, 0x73)));
    return fallback;
}

}  // namespace quillmere::platform::SystemSymbols
