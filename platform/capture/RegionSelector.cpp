/*
 * Freezes all screens into one picture, shows it dimmed in a window above them, and turns a
 * left-button drag into the matching piece of that picture. Positions start as window points,
 * become desktop points when the window's top left is added, and end as picture pixels after
 * scaling by a single ratio. The picture, geometry and ratio from frozenDesktop therefore belong
 * together and must be passed on unchanged.
 */
#include "platform/capture/RegionSelector.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <optional>

namespace quillmere::platform::RegionSelector {
namespace {

// The keyboard may still be held by the hot key's own grab until its key is released; the selector
// asks again for a short while.
constexpr int kGrabRetryMs = 40;
// Fifty attempts with 49 waits of 40 ms between them give up after about two seconds.
constexpr int kGrabTries = 50;

class SelectorWindow final : public QRasterWindow {
public:
    SelectorWindow(const QImage& frozen, const QRect& geometry, qreal ratio, std::function<void(GrabResult)> done)
        : frozen_(frozen), ratio_(ratio), geometry_(geometry), done_(std::move(done)) {
        // Bypassing the window manager lets the window span several screens, but no manager then
        // gives it focus, which is why input is grabbed.
        setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint | Qt::Tool);
        setGeometry(geometry);
        setCursor(Qt::CrossCursor);
        setTitle(QStringLiteral("Quillmere region"));
    }

    void holdInput() {
        tries_ = 0;
        retry();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(QRect(QPoint(0, 0), geometry_.size()), frozen_);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0, 0, 0, 90));
        if (from_) {
            const QRect area = QRect(*from_, to_).normalized();
            const QRect source(std::lround(area.x() * ratio_), std::lround(area.y() * ratio_),
                std::lround(area.width() * ratio_), std::lround(area.height() * ratio_));
            // Drawn from the undimmed picture over the dark layer, so the selection stands out at
            // full brightness.
            painter.drawImage(area, frozen_, source);
            painter.setPen(QPen(QColor(255, 255, 255), 1));
            // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it
            // is shrunk by one to stay within the area.
            painter.drawRect(area.adjusted(0, 0, -1, -1));
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) finish(GrabCancelled{});
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        from_ = event->position().toPoint();
        to_ = *from_;
        update();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        // A set from_ means a drag is under way; moves without one are ignored.
        if (!from_) return;
        to_ = event->position().toPoint();
        update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !from_) return;
        to_ = event->position().toPoint();
        const QPoint offset = geometry_.topLeft();
        // The cut must come before from_ is reset, since it reads the starting corner.
        QImage picture = cut(frozen_, geometry_, ratio_, *from_ + offset, to_ + offset);
        from_.reset();
        update();
        // A click without a drag frames nothing; the selector stays for a real drag.
        if (!picture.isNull()) finish(std::move(picture));
    }

private:
    void retry() {
        const bool keyboard = setKeyboardGrabEnabled(true);
        const bool mouse = setMouseGrabEnabled(true);
        if ((keyboard && mouse) || ++tries_ >= kGrabTries || answered_) return;
        QPointer<SelectorWindow> self(this);
        QTimer::singleShot(kGrabRetryMs, this, [self] {
            if (self) self->retry();
        });
    }

    // Called from inside this window's own event handlers, so the answer goes out through the event
    // loop: whoever takes it may then delete this window.
    void finish(GrabResult value) {
        // done_ is moved away below, so a second pass would queue an empty function.
        if (answered_) return;
        answered_ = true;
        setKeyboardGrabEnabled(false);
        setMouseGrabEnabled(false);
        hide();
        // The application is the receiver and the lambda owns both values, so a queued answer
        // still arrives if this window is deleted first.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done_), value = std::move(value)] { done(value); },
            Qt::QueuedConnection);
    }

    QImage frozen_;
    qreal ratio_;
    QRect geometry_;
    std::optional<QPoint> from_;
    QPoint to_;
    int tries_ = 0;
    std::function<void(GrabResult)> done_;
    bool answered_ = false;
};

}  // namespace

// Both output arguments are overwritten even when the result is null.
QImage frozenDesktop(QRect& logicalGeometry, qreal& pixelRatio) {
    const auto screens = QGuiApplication::screens();
    logicalGeometry = {};
    pixelRatio = 1.0;
    for (QScreen* screen : screens) {
        logicalGeometry = logicalGeometry.united(screen->geometry());
        // The sharpest screen sets the scale for all. With ratios 1 and 2 the picture uses 2, and
        // the first screen's shot is enlarged to fit.
        pixelRatio = std::max(pixelRatio, screen->devicePixelRatio());
    }
    if (logicalGeometry.isEmpty()) return {};
    QImage desktop(std::lround(logicalGeometry.width() * pixelRatio),
        std::lround(logicalGeometry.height() * pixelRatio), QImage::Format_RGB32);
    // A new QImage holds undefined pixels; black is what remains in gaps between unequal screens
    // and where a shot failed.
    desktop.fill(Qt::black);
    QPainter painter(&desktop);
    bool any = false;
    for (QScreen* screen : screens) {
        const QImage shot = screen->grabWindow(0).toImage();
        if (shot.isNull()) continue;
        any = true;
        // Screens left of or above the primary have negative positions; shifting by the top left
        // makes the picture start at zero.
        const QRect at = screen->geometry().translated(-logicalGeometry.topLeft());
        painter.drawImage(
            QRectF(at.x() * pixelRatio, at.y() * pixelRatio, at.width() * pixelRatio, at.height() * pixelRatio), shot);
    }
    painter.end();
    return any ? desktop : QImage();
}

// With a desktop at (-1920, 0) sized 3840x1080 and ratio 2, a drag from (-100, 50) to (100, 150)
// is 200x100 points, starts at (1820, 50) locally, and copies 400x200 pixels from (3640, 100).
QImage cut(const QImage& frozen, const QRect& logicalGeometry, qreal pixelRatio, QPoint from, QPoint to) {
    // A drag's size is the distance between its corners.
    const QRect dragged(std::min(from.x(), to.x()), std::min(from.y(), to.y()), std::abs(to.x() - from.x()),
        std::abs(to.y() - from.y()));
    const QRect area = dragged.intersected(logicalGeometry);
    if (area.width() < 1 || area.height() < 1) return {};
    const QRect local = area.translated(-logicalGeometry.topLeft());
    const QRect pixels(std::lround(local.x() * pixelRatio), std::lround(local.y() * pixelRatio),
        std::lround(local.width() * pixelRatio), std::lround(local.height() * pixelRatio));
    // Position and size are rounded separately and can overshoot: at ratio 1.5, x 1 and width 1
    // both become 2 and end at 4, not 3. Without the clamp, copy would pad the result with blank
    // pixels.
    return frozen.copy(pixels.intersected(frozen.rect()));
}

std::unique_ptr<QWindow> select(
    const QImage& frozen, const QRect& logicalGeometry, qreal pixelRatio, std::function<void(GrabResult)> done) {
    auto window = std::make_unique<SelectorWindow>(frozen, logicalGeometry, pixelRatio, std::move(done));
    window->show();
    window->requestActivate();
    // Comes after show(), as a grab needs a window that is already on the screen.
    window->holdInput();
    return window;
}

}  // namespace quillmere::platform::RegionSelector
