/*
 * Makes a frameless Qt window that sizes itself to its content, draws the tinted glass behind it
 * and places itself on the screen under the mouse. The constructor asks X11 once whether a
 * compositor runs, and painting and masking follow that answer for the panel's life. anchor()
 * stores an anchor and the size it was worked out for; later size changes come through
 * resizeEvent(), which moves the border and then calls reanchor(). An application-wide event
 * filter routes editing keys to the focused widget. The X11 steps do nothing on other platforms.
 */
#include "host/clip/ClipPanel.h"

#include "host/clip/ClipPalette.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmere::host {
namespace {

// The connection belongs to Qt and must not be closed here. Null means another platform plugin,
// and callers then skip their X11 work.
xcb_connection_t* x11() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

// Interns the name, creating it on the server if it is new, so XCB_ATOM_NONE comes back only when
// the request fails. The reply is malloc memory, hence std::free.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The 1-point white line of the glass, drawn over the content.
class GlassBorder final : public QWidget {
public:
    explicit GlassBorder(ClipPanel* panel) : QWidget(panel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    double radius = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.22)), 1));
        p.setBrush(Qt::NoBrush);
        // A 1-wide pen is centred on its path, so the half-point inset keeps the whole stroke
        // inside the widget; the radius shrinks by the same half to stay concentric with the
        // glass.
        p.drawPath(rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5)));
    }
};

}  // namespace

bool ClipPanel::compositing() {
    xcb_connection_t* c = x11();
    if (!c) return false;
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE) return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

ClipPanel::ClipPanel(double radius, QWidget* content, Focus focus)
    : QWidget(nullptr,
          Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
              (focus == Focus::never ? Qt::WindowDoesNotAcceptFocus : Qt::WindowFlags())),
      radius_(radius), content_(content), translucent_(compositing()) {
    setObjectName(QStringLiteral("clip-panel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (focus == Focus::never) setAttribute(Qt::WA_ShowWithoutActivating);
    // Decided before the native window exists: an X11 window's visual is fixed when it is made.
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Quillmere"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the window to the content's size hint, so a change in the content resizes the panel and
    // reaches reanchor() through resizeEvent().
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content_->setParent(this);
    layout->addWidget(content_);
    auto* border = new GlassBorder(this);
    border->radius = radius_;
    border_ = border;
    border_->raise();
    connect(&ClipAppearance::shared(), &ClipAppearance::changed, this, qOverload<>(&QWidget::update));
    // Key events go to the focused widget inside the content, not to the panel, so the filter sits
    // on the application; the destructor takes it off again.
    qApp->installEventFilter(this);
}

ClipPanel::~ClipPanel() { qApp->removeEventFilter(this); }

// Limits the radius to half the shorter side: a 200 by 36 toast with radius 999 gets min(999, 100,
// 18) = 18, a full capsule.
double ClipPanel::clipRadius() const { return std::min({radius_, width() * 0.5, height() * 0.5}); }

void ClipPanel::anchor() {
    // Pending layout changes are applied first, otherwise adjustSize() could use the size of the
    // old content.
    if (auto* l = layout()) l->activate();
    adjustSize();
    std::vector<ClipAnchor::Screen> screens;
    std::optional<std::size_t> primary;
    const auto all = QGuiApplication::screens();
    for (qsizetype i = 0; i < all.size(); ++i) {
        screens.push_back({QRectF(all[i]->geometry()), QRectF(all[i]->availableGeometry())});
        if (all[i] == QGuiApplication::primaryScreen()) primary = static_cast<std::size_t>(i);
    }
    const auto placement = ClipAnchor::place(screens, primary, QPointF(QCursor::pos()), QSizeF(size()));
    // With no placement the panel keeps its position and any earlier anchor.
    if (!placement) return;
    anchor_ = placement->anchor;
    anchoredSize_ = size();
    move(placement->origin.toPoint());
}

void ClipPanel::reanchor() {
    // A resize event can arrive for the size anchoring already used (a hidden window gets it at show).
    if (!anchor_ || size() == anchoredSize_) return;
    anchoredSize_ = size();
    if (const auto target = ClipAnchor::reanchor(*anchor_, QPointF(pos()), QSizeF(size()))) move(target->toPoint());
}

bool ClipPanel::keyEquivalent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    // Keypad and other modifier bits are masked off, and the rest must match exactly: Ctrl+Alt+C
    // is left alone.
    const auto mods =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const char* action = nullptr;
    if (mods == Qt::ControlModifier) {
        switch (event.key()) {
        case Qt::Key_A: action = "selectAll"; break;
        case Qt::Key_C: action = "copy"; break;
        case Qt::Key_V: action = "paste"; break;
        case Qt::Key_X: action = "cut"; break;
        case Qt::Key_Z: action = "undo"; break;
        default: break;
        }
    } else if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_Z) {
        action = "redo";
    }
    if (!action) return false;
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != this) return false;
    // The editors' own slots; a focused widget without one leaves the key to the usual handling.
    return QMetaObject::invokeMethod(focused, action, Qt::DirectConnection);
}

bool ClipPanel::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees every event of the application, including key presses sent to QWindow
    // objects, so the type and window checks come before the cast. Returning true stops the key
    // from also reaching the editor, which could run the action twice.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        return keyEquivalent(static_cast<QKeyEvent&>(*event));
    return false;
}

void ClipPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = ClipAppearance::shared().palette().surface;
    if (translucent_) {
        // Source mode overwrites instead of blending, which clears the previous frame; a
        // translucent tint drawn over old pixels would build up with each repaint.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        tint.setAlphaF(0.78f);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawPath(rounded(QRectF(rect()), clipRadius()));
}

void ClipPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    border_->setGeometry(rect());
    static_cast<GlassBorder*>(border_)->radius = clipRadius();
    border_->raise();
    // Without a compositor the corners outside the glass are cut from the window itself.
    if (!translucent_ && x11()) setMask(QRegion(rounded(QRectF(rect()), clipRadius()).toFillPolygon().toPolygon()));
    reanchor();
}

void ClipPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeOnEveryWorkspace();
}

void ClipPanel::placeOnEveryWorkspace() {
    xcb_connection_t* c = x11();
    if (!c) return;
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) return;
    // In _NET_WM_DESKTOP this value stands for all desktops.
    const std::uint32_t all = 0xFFFFFFFF;
    const auto window = static_cast<xcb_window_t>(winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    // A window manager that has already mapped the window takes the change as a request to the root.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = desktop;
    message.data.data32[0] = all;
    message.data.data32[1] = 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen)
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&message));
    // Requests wait in xcb's buffer until it is flushed.
    xcb_flush(c);
}

void ClipPanel::mousePressEvent(QMouseEvent* event) {
    // A press the content did not take moves the panel, as dragging its background does.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    event->accept();
}

}  // namespace quillmere::host
