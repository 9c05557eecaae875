/*
 * Paints the program's icons in code, so they need no picture files. The tray icon collects its
 * shapes in paths first, then strokes every edge and fills the ink on top. The application icon is
 * painted at several sizes and serves as the fallback for the theme's own icon.
 */
#include "platform/images/AppIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace quillmere::platform::AppIcons {

QColor trayInk(bool darkScheme) { return darkScheme ? QColor(236, 236, 240) : QColor(40, 40, 46); }
QColor trayEdge(bool darkScheme) { return trayInk(!darkScheme); }

QIcon trayIcon(bool running, bool darkScheme) {
    // Drawn at 64 pixels; the edge stays about a pixel wide where a panel shows the icon at 22.
    constexpr double edge = 3.0;
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = trayInk(darkScheme);
    const QColor rim = trayEdge(darkScheme);
    // Smaller cells leave room for the ring: they reach at most 2.1 * 7 + 7 = 21.7 from the
    // centre, and the ring's ink begins at 27 - 2 = 25.
    const double r = running ? 7.0 : 9.5;
    const QPointF c(32, 32);
    QPainterPath cells;
    auto hexagon = [&](QPointF centre) {
        QPainterPath path;
        for (int i = 0; i < 6; ++i) {
            // Starting at 30 degrees puts flat sides towards the neighbours, which lie at
            // multiples of 60 degrees.
            const double a = std::numbers::pi / 3 * i + std::numbers::pi / 6;
            const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
            i == 0 ? path.moveTo(pt) : path.lineTo(pt);
        }
        path.closeSubpath();
        cells.addPath(path);
    };
    hexagon(c);
    for (int i = 0; i < 6; ++i) {
        const double a = std::numbers::pi / 3 * i;
        // A hexagon is about 1.73 r across its flat sides, so a spacing of 2.1 r leaves a gap of
        // about 0.37 r, or 2.6 pixels when r is 7.
        hexagon(QPointF(c.x() + 2.1 * r * std::cos(a), c.y() + 2.1 * r * std::sin(a)));
    }
    // The edges first, all of them, so no cell's edge covers a neighbour's ink.
    QPainterPath ring;
    if (running) ring.addEllipse(c, 27, 27);
    // Twice the edge, because half of the stroke falls inside the outline and is covered by the
    // ink.
    p.strokePath(cells, QPen(rim, 2 * edge, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (running) p.strokePath(ring, QPen(rim, 4 + 2 * edge));
    p.fillPath(cells, ink);
    if (running) p.strokePath(ring, QPen(ink, 4));
    return QIcon(pixmap);
}

namespace {

// The installed icon's picture (data/quillmere-host.svg): a quill on a blue rounded square.
QPixmap drawnApplicationIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 128 unit square; at size 16 the scale is 0.125, and the 112 unit
    // background becomes 14 pixels wide.
    p.scale(size / 128.0, size / 128.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x4c, 0x7e));
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 24, 24);
    const QColor paper(0xf4, 0xf1, 0xe8);
    QPainterPath quill;
    quill.moveTo(40, 92);
    quill.cubicTo(52, 60, 70, 40, 96, 28);
    quill.cubicTo(84, 50, 70, 72, 48, 98);
    quill.closeSubpath();
    p.fillPath(quill, paper);
    p.setPen(QPen(paper, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(44, 96), QPointF(36, 104));
    return pixmap;
}

}  // namespace

QIcon applicationIcon() {
    QIcon drawn;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) drawn.addPixmap(drawnApplicationIcon(size));
    return QIcon::fromTheme(QStringLiteral("quillmere-host"), drawn);
}

}  // namespace quillmere::platform::AppIcons
