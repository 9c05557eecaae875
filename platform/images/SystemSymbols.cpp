/*
 * Turns a symbol name into a picture. icon() looks the name up in a fixed table, takes the theme's
 * icon when the desktop has one under the mapped name, and otherwise has drawn() paint the shape
 * at three sizes. Shapes are laid out in fractions of the side, so one recipe serves any size. A
 * null pixmap from drawn() stands for an unknown name, and icon() relies on that to answer with an
 * empty icon.
 */
#include "platform/images/SystemSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <array>
#include <initializer_list>
#include <cmath>
#include <numbers>
#include <utility>

namespace quillmere::platform::SystemSymbols {

namespace {

// A symbol without a theme name here is always drawn.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable = {{
    {"globe", "applications-internet"},
    {"terminal", "utilities-terminal"},
    {"ellipsis", "view-more-symbolic"},
    {"minus.circle", "list-remove"},
    {"folder", "folder"},
    {"lock.fill", "changes-prevent"},
    {"lock.open", "changes-allow"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"exclamationmark.circle", "dialog-warning-symbolic"},
    {"exclamationmark.circle.fill", "emblem-important-symbolic"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"sun.max.fill", "weather-clear-symbolic"},
}};

// A closed outline through `points`, given as fractions of the side `s`.
QPainterPath outline(qreal s, std::initializer_list<QPointF> points) {
    // Needs at least one point, since the first is read without a check. With a side of 24, the
    // point (0.5, 0.12) lands at (12, 2.88).
    QPainterPath path;
    path.moveTo(*points.begin() * s);
    for (auto it = points.begin() + 1; it != points.end(); ++it) path.lineTo(*it * s);
    path.closeSubpath();
    return path;
}

// An exclamation mark on the middle line: a round-capped stroke of `width` from `top` down to
// `bottom` and a dot of radius `dot` at `dotY`, each a fraction of the side `s`.
void exclamationMark(
    QPainter& p, qreal s, const QColor& colour, qreal width, qreal top, qreal bottom, qreal dotY, qreal dot) {
    // The width is in pixels, as the callers pass a multiple of their pen width; the other
    // measures are scaled by the side here. The painter is left with no pen and a filled brush, so
    // callers draw the mark last.
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.5, s * top), QPointF(s * 0.5, s * bottom));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(s * 0.5, s * dotY), s * dot, s * dot);
}

// Four points at `r` around `c` joined by curves that bow in to within `pinch` of the centre.
QPainterPath fourPointStar(QPointF c, qreal r, qreal pinch) {
    // The pinch places the control points, and the curve passes outside them: with r 10 and pinch
    // 1.6 the middle of a curve is 0.25 * 10 + 0.5 * 1.6 = 3.3 from the centre along both axes. A
    // pinch of half r would make the sides straight.
    QPainterPath path;
    path.moveTo(c + QPointF(0, -r));
    path.quadTo(c + QPointF(pinch, -pinch), c + QPointF(r, 0));
    path.quadTo(c + QPointF(pinch, pinch), c + QPointF(0, r));
    path.quadTo(c + QPointF(-pinch, pinch), c + QPointF(-r, 0));
    path.quadTo(c + QPointF(-pinch, -pinch), c + QPointF(0, -r));
    return path;
}

}  // namespace

// Matches the whole name, case included, by a linear scan. The returned view points at a string
// literal, so it stays valid for the life of the program.
std::string_view themeName(std::string_view symbol) noexcept {
    for (const auto& [name, theme] : kTable)
        if (name == symbol) return theme;
    return {};
}

// Runs one branch per symbol on a painter that starts with a shared pen and no brush; a branch
// that wants a fill or another pen sets it itself. A size of 0 gives a null pixmap, the same
// answer as an unknown name.
QPixmap drawn(std::string_view symbol, int size, const QColor& colour) {
    QPixmap pixmap(size, size);
    // A new pixmap's pixels are undefined until filled, and the shapes leave the background
    // untouched.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // One twelfth of the side, but at least a pixel: 16 gives 1.33, 24 gives 2, and 8 is raised
    // from 0.67 to 1.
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
        p.drawPath(outline(s, {{0.1, 0.28}, {0.4, 0.28}, {0.48, 0.36}, {0.9, 0.36}, {0.9, 0.8}, {0.1, 0.8}}));
    } else if (symbol == "lock.fill" || symbol == "lock.open") {
        const bool closed = symbol == "lock.fill";
        const QRectF body(s * 0.22, s * 0.46, s * 0.56, s * 0.4);
        if (closed) p.setBrush(colour);
        p.drawRoundedRect(body, s * 0.06, s * 0.06);
        p.setBrush(Qt::NoBrush);
        // The closed shackle spans 0.32 to 0.68, centred on the body; the open one spans 0.5 to
        // 0.86 and so hangs past the body's right edge at 0.78.
        const QRectF shackle(closed ? s * 0.32 : s * 0.5, s * 0.16, s * 0.36, s * 0.5);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this is the upper half of the ellipse.
        p.drawArc(shackle, 0, 180 * 16);
    } else if (symbol == "checkmark.circle") {
        p.drawEllipse(box);
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.32, s * 0.5), QPointF(s * 0.45, s * 0.63), QPointF(s * 0.7, s * 0.38)}));
    } else if (symbol == "checkmark.circle.fill") {
        p.setBrush(colour);
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, pen.widthF()));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.32, s * 0.5), QPointF(s * 0.45, s * 0.63), QPointF(s * 0.7, s * 0.38)}));
    } else if (symbol == "exclamationmark.circle" || symbol == "exclamationmark.circle.fill") {
        const bool filled = symbol == "exclamationmark.circle.fill";
        if (filled) p.setBrush(colour);
        p.drawEllipse(box);
        exclamationMark(p, s, filled ? QColor(Qt::white) : colour, pen.widthF() * 1.2, 0.28, 0.56, 0.7, 0.055);
    } else if (symbol == "exclamationmark.triangle") {
        p.setPen(QPen(colour, pen.widthF(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(outline(s, {{0.5, 0.12}, {0.9, 0.86}, {0.1, 0.86}}));
        exclamationMark(p, s, colour, pen.widthF() * 1.2, 0.38, 0.6, 0.73, 0.05);
    } else if (symbol == "gearshape.fill") {
        // A toothed wheel with a hole through its middle.
        const QPointF c(s * 0.5, s * 0.5);
        QPainterPath wheel;
        wheel.addEllipse(c, s * 0.3, s * 0.3);
        for (int i = 0; i < 8; ++i) {
            QPainterPath tooth;
            tooth.addRect(QRectF(-s * 0.07, -s * 0.44, s * 0.14, s * 0.2));
            // The tooth is modelled pointing up from the origin. QTransform applies the last call
            // first, so the tooth is turned about the origin and then moved to the centre; the
            // other order would swing it round the pixmap's corner. It starts 0.24 from the
            // centre, inside the disc's 0.3, so the union has no gap.
            wheel = wheel.united(QTransform().translate(c.x(), c.y()).rotate(i * 45).map(tooth));
        }
        QPainterPath hole;
        hole.addEllipse(c, s * 0.12, s * 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(wheel.subtracted(hole));
    } else if (symbol == "wrench.and.screwdriver.fill") {
        // A screwdriver and a wrench crossing.
        p.setPen(QPen(colour, s * 0.12, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.2, s * 0.2), QPointF(s * 0.8, s * 0.8));
        p.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.32, s * 0.68));
        p.setPen(QPen(colour, s * 0.1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(s * 0.24, s * 0.76), s * 0.13, s * 0.13);
    } else if (symbol == "macwindow") {
        // A window with its title bar.
        const QRectF frame(s * 0.1, s * 0.18, s * 0.8, s * 0.64);
        p.drawRoundedRect(frame, s * 0.08, s * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        QPainterPath bar;
        bar.addRoundedRect(frame, s * 0.08, s * 0.08);
        // Cutting the strip out of the same rounded frame gives the bar the frame's top corners
        // and a straight lower edge.
        p.drawPath(bar.intersected(QPainterPath([&] {
            QPainterPath top;
            top.addRect(QRectF(frame.left(), frame.top(), frame.width(), s * 0.18));
            return top;
        }())));
    } else if (symbol == "person.crop.circle.fill") {
        // A disc with a head and shoulders cut out of it.
        QPainterPath disc;
        disc.addEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        QPainterPath person;
        person.addEllipse(QPointF(s * 0.5, s * 0.38), s * 0.16, s * 0.16);
        QPainterPath shoulders;
        shoulders.addEllipse(QPointF(s * 0.5, s * 0.9), s * 0.3, s * 0.26);
        // The shoulders' ellipse reaches down to 1.16 of the side, so it is clipped to the disc.
        // The head ends at 0.54 and the shoulders begin at 0.64, which leaves a strip of disc
        // between them.
        person = person.united(shoulders.intersected(disc));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(disc.subtracted(person));
    } else if (symbol == "circle") {
        p.drawEllipse(box);
    } else if (symbol == "circle.dotted") {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (int i = 0; i < 10; ++i) {
            // Ten dots 36 degrees apart; their distance of 0.38 from the centre is half the box's
            // width, so they sit where the plain circle's line runs.
            const qreal a = i * 2 * std::numbers::pi / 10;
            p.drawEllipse(
                QPointF(s * 0.5 + std::cos(a) * s * 0.38, s * 0.5 + std::sin(a) * s * 0.38), s * 0.045, s * 0.045);
        }
    } else if (symbol == "sun.max.fill") {
        p.setBrush(colour);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.2, s * 0.2);
        p.setPen(QPen(colour, pen.widthF(), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * 2 * std::numbers::pi / 8;
            const QPointF dir(std::cos(a), std::sin(a));
            // Rays run from 0.3 to 0.42 of the side. At icon sizes the disc with half its stroke
            // ends near 0.24, so a gap remains even with the round caps.
            p.drawLine(QPointF(s * 0.5, s * 0.5) + dir * s * 0.3, QPointF(s * 0.5, s * 0.5) + dir * s * 0.42);
        }
    } else if (symbol == "bubble.left.fill") {
        QPainterPath path;
        path.addRoundedRect(QRectF(s * 0.1, s * 0.14, s * 0.8, s * 0.56), s * 0.2, s * 0.2);
        QPainterPath tail;
        tail.moveTo(s * 0.2, s * 0.6);
        tail.lineTo(s * 0.14, s * 0.88);
        tail.lineTo(s * 0.42, s * 0.66);
        tail.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(path.united(tail));
    } else if (symbol == "sparkle") {
        // Four points joined by curves that bow in towards the centre.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(fourPointStar(QPointF(s * 0.5, s * 0.5), s * 0.42, s * 0.06));
    } else if (symbol == "link") {
        // Two rounded links crossing at a slant.
        p.save();
        // With the origin at the centre and the axes turned, both links can be laid out along one
        // line; they overlap from -0.04 to 0.04.
        p.translate(s * 0.5, s * 0.5);
        p.rotate(-45);
        p.setPen(QPen(colour, pen.widthF() * 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawRoundedRect(QRectF(-s * 0.42, -s * 0.14, s * 0.46, s * 0.28), s * 0.14, s * 0.14);
        p.drawRoundedRect(QRectF(-s * 0.04, -s * 0.14, s * 0.46, s * 0.28), s * 0.14, s * 0.14);
        p.restore();
    } else if (symbol == "doc.text") {
        p.drawPath(outline(s, {{0.22, 0.1}, {0.6, 0.1}, {0.78, 0.28}, {0.78, 0.9}, {0.22, 0.9}}));
        for (const qreal y : {0.45, 0.6, 0.75}) p.drawLine(QPointF(s * 0.34, s * y), QPointF(s * 0.66, s * y));
    } else if (symbol == "text.cursor") {
        p.setPen(QPen(colour, pen.widthF() * 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.5, s * 0.16), QPointF(s * 0.5, s * 0.84));
        p.drawLine(QPointF(s * 0.34, s * 0.12), QPointF(s * 0.5, s * 0.2));
        p.drawLine(QPointF(s * 0.66, s * 0.12), QPointF(s * 0.5, s * 0.2));
        p.drawLine(QPointF(s * 0.34, s * 0.88), QPointF(s * 0.5, s * 0.8));
        p.drawLine(QPointF(s * 0.66, s * 0.88), QPointF(s * 0.5, s * 0.8));
    } else if (symbol == "sparkles") {
        // One large four-pointed star and two small ones.
        auto star = [&](QPointF c, qreal r) { p.drawPath(fourPointStar(c, r, r * 0.16)); };
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        star(QPointF(s * 0.42, s * 0.56), s * 0.34);
        star(QPointF(s * 0.78, s * 0.2), s * 0.16);
        star(QPointF(s * 0.8, s * 0.78), s * 0.11);
    } else {
        return QPixmap();
    }
    return pixmap;
}

QIcon icon(std::string_view symbol) {
    if (const auto theme = themeName(symbol); !theme.empty()) {
        const QString name = QString::fromUtf8(theme.data(), static_cast<qsizetype>(theme.size()));
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    }
    QIcon fallback;
    // Three sizes give Qt a close match to pick from when a view asks for its own size.
    for (const int size : {16, 24, 32}) {
        const QPixmap picture = drawn(symbol, size, QColor(0x6e, 0x6e, 0x73));
        // An unknown name fails at the first size, so a partly filled icon is not returned.
        if (picture.isNull()) return QIcon();
        fallback.addPixmap(picture);
    }
    return fallback;
}

}  // namespace quillmere::platform::SystemSymbols
