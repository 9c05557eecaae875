/*
 * Builds the clip card from self-painted widgets and keeps them in step with the model. A click or
 * keystroke calls a model setter, the model emits changed, and refresh() copies the whole state
 * back into the widgets, so the model's value wins over what a button toggled by itself. Parts
 * that come from the capture, such as the header and the chips, are made once in the constructor.
 * A change of appearance goes through restyle() instead, which renews stored colours and repaints.
 * After detach() the widgets stay on screen but their handlers do nothing.
 */
#include "host/clip/ClipCardView.h"

#include "host/clip/ClipCardModel.h"
#include "host/clip/ClipFonts.h"
#include "host/clip/ClipPalette.h"
#include "host/clip/ClipSwitch.h"
#include "host/clip/ClipText.h"
#include "platform/images/SystemSymbols.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmere::host {
namespace {

constexpr int kCardWidth = 600;
constexpr int kHeaderWidth = 572;  // the card less its padding of 14 on both sides
constexpr int kImageMin = 180;
constexpr int kImageMax = 300;

// Asked for again in each paint rather than kept, so after a change of appearance a repaint is
// enough for the widgets that draw themselves.
ClipPalette clipColours() { return ClipAppearance::shared().palette(); }

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The widget takes ownership of the effect. A widget holds one graphics effect at a time, so
// calling this again on the same widget deletes the earlier one and leaves any kept pointer to it
// dangling. The blur is twice the given radius: 16 becomes 32.
QGraphicsDropShadowEffect* shadow(QWidget* on, QColor colour, double radius, double down) {
    auto* effect = new QGraphicsDropShadowEffect(on);
    effect->setColor(colour);
    effect->setBlurRadius(radius * 2);
    effect->setOffset(0, down);
    on->setGraphicsEffect(effect);
    return effect;
}

// A system symbol drawn at `size` points in `colour`, the theme's where it has one.
QPixmap symbol(std::string_view name, int size, const QColor& colour) {
    return platform::SystemSymbols::drawn(name, size, colour);
}

void drawKeycap(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& ink,
    const QColor& fill, std::optional<QColor> border, double radius) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(rounded(rect, radius));
    if (border) {
        p.setPen(QPen(*border, 1));
        p.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, so the path moves in by half a unit on each side to
        // keep the whole line inside the rectangle. The radius shrinks by the same half, which
        // keeps the corners parallel to the fill. The other outlines in the card use the same
        // inset.
        p.drawPath(rounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    }
    p.setPen(ink);
    p.setFont(font);
    p.drawText(rect, Qt::AlignCenter, text);
}

// Used by both the size hints and the paint code of the buttons, so the room reserved for a keycap
// and the keycap drawn there agree. Both sides must pass the same font and padding.
QSizeF keycapSize(const QString& text, const QFont& font, double padV, double padH) {
    const QFontMetricsF m(font);
    return QSizeF(m.horizontalAdvance(text) + 2 * padH, m.height() + 2 * padV);
}

// The capture's app, icon and site on a dark capsule.
class Pill final : public QWidget {
public:
    Pill(const QImage& icon, const QString& app, const std::optional<std::string>& site, QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("pill"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 5, 10, 5);
        row->setSpacing(7);
        if (!icon.isNull()) {
            auto* picture = new QLabel(this);
            picture->setObjectName(QStringLiteral("pill-icon"));
            picture->setFixedSize(16, 16);
            // The icon is scaled to real pixels and then tagged with the ratio: at a ratio of 2 it
            // holds 32 × 32 pixels and still takes up 16 × 16 in the layout. Without the tag it
            // would be laid out at double size and cut off by the fixed label.
            const qreal ratio = devicePixelRatioF();
            QPixmap pixmap =
                QPixmap::fromImage(icon.scaled(QSize(16, 16) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
            picture->setPixmap(pixmap);
            row->addWidget(picture);
        }
        auto* name = new QLabel(app, this);
        name->setObjectName(QStringLiteral("pill-app"));
        name->setTextFormat(Qt::PlainText);
        name->setFont(clipFont(11.5, QFont::DemiBold));
        QPalette white = name->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        name->setPalette(white);
        row->addWidget(name);
        if (site) {
            auto* where = new QLabel(QStringLiteral("\u00b7 ") + qt(*site), this);
            where->setObjectName(QStringLiteral("pill-site"));
            where->setTextFormat(Qt::PlainText);
            where->setFont(clipFont(11.5));
            QPalette faded = where->palette();
            faded.setColor(QPalette::WindowText, QColor(255, 255, 255, qRound(255 * 0.75)));
            where->setPalette(faded);
            row->addWidget(where);
        }
        // Ties the pill to its layout's size hint, so it is just as wide as its icon and texts
        // need. Header relies on that hint to place it.
        row->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.62)));
        const double r = height() / 2.0;
        p.drawPath(rounded(QRectF(rect()), r));
    }
};

// The picture, cut to fill 572 wide between 180 and 300 high, under the source pill; without a
// picture a short black band with the pill in its middle.
class Header final : public QWidget {
public:
    explicit Header(const ClipCardModel& model, QWidget* parent) : QWidget(parent), image_(model.capture().image) {
        setObjectName(QStringLiteral("header"));
        const ClipCapture& capture = model.capture();
        pill_ = new Pill(capture.appIcon, qt(capture.source.app), model.siteName(), this);
        pill_->adjustSize();
        // Measured first because both branches place the pill by its size, and without a picture
        // the band's height comes from it too: the pill plus 10 above and 10 below.
        const QSize pill = pill_->sizeHint();
        if (image_.isNull()) {
            setFixedSize(kHeaderWidth, pill.height() + 20);
            pill_->move((kHeaderWidth - pill.width()) / 2, 10);
        } else {
            const double width = std::max(1, image_.width());
            // The height the picture has at full header width, held to the limits. A 1144 × 500
            // picture gives 250; 1144 × 800 would give 400 and is held at 300; 2860 × 600 would
            // give 120 and is raised to 180. The width is taken as at least 1 to keep the division
            // defined.
            const double high =
                std::clamp(image_.height() * kHeaderWidth / width, double(kImageMin), double(kImageMax));
            setFixedSize(kHeaderWidth, static_cast<int>(std::round(high)));
            pill_->move(10, height() - 10 - pill.height());
        }
        shadow(this, QColor(0, 0, 0, qRound(255 * 0.3)), 16, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area(rect());
        const QPainterPath shape = rounded(area, 14);
        // The scaled picture may be larger than the header, so the clip both cuts the overflow and
        // rounds the corners. The dark fill goes in first and shows through wherever the picture
        // is transparent.
        p.setClipPath(shape);
        p.fillRect(area, QColor(0, 0, 0, qRound(255 * 0.9)));
        if (!image_.isNull()) {
            // Fill the area with the aspect kept, centred across and from the top down.
            const double scale =
                std::max(area.width() / std::max(1, image_.width()), area.height() / std::max(1, image_.height()));
            const QSizeF drawn(image_.width() * scale, image_.height() * scale);
            p.drawImage(QRectF(QPointF((area.width() - drawn.width()) / 2, 0), drawn), image_);
        }
        // The clip has to go before the outline is drawn, or its edge would also trim the outer
        // part of the line at the corners.
        p.setClipping(false);
        p.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.14)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(area.adjusted(0.5, 0.5, -0.5, -0.5), 13.5));
    }

private:
    QImage image_;
    QWidget* pill_ = nullptr;
};

// A capsule with a symbol and one line of text, shortened in the middle past 240 wide; the
// selection chip is the one that is clicked and shows itself active.
class Chip final : public QAbstractButton {
public:
    // The symbol name is kept as a view, not copied, so the characters passed in must outlive the
    // chip. The card passes string literals. The chip takes no focus, so clicking it leaves the
    // cursor in the field.
    Chip(const char* name, const char* symbolName, const QString& text, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbolName) {
        setObjectName(QString::fromLatin1(name));
        setText(text);
        setFocusPolicy(Qt::NoFocus);
        setFont(clipFont(11.5, QFont::Medium));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        // Left padding, symbol, gap, text and right padding: 32 plus the text. A text 100 wide
        // gives a chip of 132; from 208 on, the chip stays at 240.
        const double full = 8 + symbolSize() + 5 + m.horizontalAdvance(text()) + 9;
        return QSize(static_cast<int>(std::ceil(std::min(240.0, full))),
            static_cast<int>(std::ceil(std::max<double>(m.height(), symbolSize()) + 8)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ClipPalette colours = clipColours();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        const double r = area.height() / 2;
        // A button that was not made checkable cannot be checked, so the link and page text chips
        // stay in the plain style.
        const bool active = isChecked();
        p.setPen(Qt::NoPen);
        if (active) {
            p.setBrush(colours.gradient(area));
            p.drawPath(rounded(area, r));
        } else {
            p.setBrush(colours.surface);
            p.drawPath(rounded(area, r));
            p.setPen(QPen(colours.hairline, 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(rounded(area.adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5));
        }
        const QColor ink = active ? QColor(Qt::white) : colours.inkSecondary;
        const int s = symbolSize();
        p.drawPixmap(QPointF(8, (area.height() - s) / 2), symbol(symbol_, s, ink));
        const QFontMetricsF m(font());
        // The same parts as in sizeHint(), taken off again: a chip 240 wide leaves 208 for the
        // text. Change the paddings in both places, or texts that fit will be shortened.
        const double room = area.width() - 8 - s - 5 - 9;
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRectF(8 + s + 5, 0, room, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
            m.elidedText(text(), Qt::ElideMiddle, room));
    }

private:
    static int symbolSize() { return 10; }
    std::string_view symbol_;
};

// The field for the name or the instruction: no frame, one to four lines, Return adds.
class Field final : public QPlainTextEdit {
public:
    std::function<void()> onReturn;

    explicit Field(QWidget* parent) : QPlainTextEdit(parent) {
        setObjectName(QStringLiteral("field"));
        setFrameShape(QFrame::NoFrame);
        setFont(clipFont(18, QFont::Medium));
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(true);
        setBackgroundVisible(false);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        // The card's field row has margins of 6 on both sides, so 572 less 12 fills it exactly.
        setFixedWidth(kHeaderWidth - 12);
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
        fit();
    }

    // Counts lines as they wrap, not just the line breaks, by laying out each paragraph with the
    // field's font. An empty paragraph still counts as one, so "a", a blank line and "b" make 3.
    // The result stays between 1 and 4; longer text scrolls inside the field without a scroll bar.
    int lines() const {
        // Before the viewport has a size, the width of the widget itself stands in.
        const double room = viewport()->width() > 0 ? viewport()->width() : width();
        int count = 0;
        for (const QString& paragraph : toPlainText().split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font());
            layout.beginLayout();
            int here = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width must be set before the next createLine() call, because it decides how
                // much text this line takes and where the next one begins. The 2 taken off make
                // the count wrap slightly early rather than late.
                line.setLineWidth(room - 2);
                ++here;
            }
            layout.endLayout();
            count += std::max(1, here);
        }
        return std::clamp(count, 1, 4);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Covers the main and the keypad key. With Shift held the key falls through to the base
        // class, which breaks the line instead of adding.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & Qt::ShiftModifier)) {
            event->accept();
            if (onReturn) onReturn();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            // An ignored key event travels on to the parent widget and so reaches
            // ClipCardView::keyPressEvent, which cancels. Handing it to the base class could let
            // the text editor use it up.
            event->ignore();  // the card's
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        fit();
    }

private:
    // Makes the field as high as its counted lines plus 4: with a line spacing of 24, two lines
    // give 52. Setting the height causes a resize event, which calls this again; the comparison
    // ends that loop as soon as the height is right.
    void fit() {
        const int high = static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * lines())) + 4;
        if (height() != high) setFixedHeight(high);
    }
};

// The sparkles on a 30 × 30 tile: the gradient with a glow while on, the plain tile while off.
class Tile final : public QWidget {
public:
    explicit Tile(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("tile"));
        setFixedSize(30, 30);
        glow_ = shadow(this, QColor(), 8, 4);
    }
    // The glow keeps its own colour inside the effect, so a repaint alone would not renew it. That
    // is why restyle() calls this even when the state is the same.
    void setOn(bool on) {
        on_ = on;
        glow_->setEnabled(on);
        glow_->setColor(withAlpha(clipColours().accent, 0.35));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ClipPalette colours = clipColours();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        p.setPen(Qt::NoPen);
        if (on_)
            p.setBrush(colours.diagonalGradient(area));
        else
            p.setBrush(colours.tile);
        p.drawPath(rounded(area, 9));
        const int s = 14;
        p.drawPixmap(QPointF((30 - s) / 2.0, (30 - s) / 2.0),
            symbol("sparkles", s, on_ ? QColor(Qt::white) : colours.inkTertiary));
    }

private:
    bool on_ = false;
    QGraphicsDropShadowEffect* glow_;
};

// The box around the "Let AI do it" row and the merge row.
class OptionBox final : public QWidget {
public:
    explicit OptionBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("options")); }
    // A plain field that does not repaint by itself; whoever sets it must call update(), as
    // refresh() does.
    bool on = false;

protected:
    void paintEvent(QPaintEvent*) override {
        const ClipPalette colours = clipColours();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(on ? withAlpha(colours.accent, 0.06) : colours.surface);
        p.drawPath(rounded(area, 16));
        p.setPen(QPen(on ? withAlpha(colours.accent, 0.28) : colours.hairline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(area.adjusted(0.5, 0.5, -0.5, -0.5), 15.5));
    }
};

// The whole "Let AI do it" row takes the click.
class RowButton final : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("autorun"));
        setFocusPolicy(Qt::NoFocus);
    }
    // The size comes from the layout inside the button, since the button has no text or icon of
    // its own to measure.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves painting to its subclasses, so this must exist. It draws nothing
    // because the tile, the labels and the switch inside the row draw themselves over the option
    // box.
    void paintEvent(QPaintEvent*) override { }
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("divider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Inset by 14 on both sides, in line with the margins of the row above it.
        p.fillRect(QRectF(14, 0, width() - 28, 1), withAlpha(clipColours().accent, 0.16));
    }
};

// A check box drawn in the card's colours, its mark tinted with the accent.
class Check final : public QCheckBox {
public:
    Check(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
        setObjectName(QStringLiteral("merge"));
        setFocusPolicy(Qt::NoFocus);
        setFont(clipFont(12.5));
        setAccessibleName(text);
        setAccessibleDescription(QStringLiteral("Off, this becomes a task of its own"));
    }
    // Replaces the style's own measure, since paintEvent() ignores the style: a box of 14, a gap
    // of 6, then the text, which is drawn from x = 20.
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        return QSize(static_cast<int>(std::ceil(14 + 6 + m.horizontalAdvance(text()))),
            static_cast<int>(std::ceil(std::max(14.0, m.height()))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ClipPalette colours = clipColours();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A square of 13 starting at half a unit. With the outline of 1 centred on its edge it
        // covers exactly 0 to 14 across, the width sizeHint() reserves. The points of the tick are
        // offsets from its top left corner.
        const QRectF box(0.5, (height() - 14) / 2.0 + 0.5, 13, 13);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colours.accent);
            p.drawPath(rounded(box, 3.5));
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3, 6.8), box.topLeft() + QPointF(5.6, 9.4),
                box.topLeft() + QPointF(10, 3.8)}));
        } else {
            p.setPen(QPen(colours.inkTertiary, 1));
            p.setBrush(colours.surface);
            p.drawPath(rounded(box, 3.5));
        }
        p.setPen(colours.ink);
        p.setFont(font());
        p.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// "esc" and "Cancel".
class CancelButton final : public QAbstractButton {
public:
    explicit CancelButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("cancel"));
        setText(QStringLiteral("Cancel"));
        setFocusPolicy(Qt::NoFocus);
        setFont(clipFont(12));
    }
    // Keycap, a gap of 8 and the word side by side, as high as the taller of the two. paintEvent()
    // places them by the same sums.
    QSize sizeHint() const override {
        const QSizeF cap = keycapSize(QStringLiteral("esc"), clipFont(10.5, QFont::DemiBold), 3, 6);
        const QFontMetricsF m(font());
        return QSize(static_cast<int>(std::ceil(cap.width() + 8 + m.horizontalAdvance(text()))),
            static_cast<int>(std::ceil(std::max(cap.height(), m.height()))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ClipPalette colours = clipColours();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont capFont = clipFont(10.5, QFont::DemiBold);
        const QSizeF cap = keycapSize(QStringLiteral("esc"), capFont, 3, 6);
        const QRectF capRect(QPointF(0.5, (height() - cap.height()) / 2), cap);
        drawKeycap(
            p, capRect, QStringLiteral("esc"), capFont, colours.inkSecondary, colours.surface, colours.hairline, 5);
        p.setPen(colours.inkTertiary);
        p.setFont(font());
        p.drawText(
            QRectF(cap.width() + 8, 0, width() - cap.width() - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// "Add and start" on the gradient, or "Add task" on ink, with the return keycap and, while adding,
// a small white spinner.
class AddButton final : public QAbstractButton {
public:
    explicit AddButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("add"));
        setFocusPolicy(Qt::NoFocus);
        setFont(clipFont(14.5, QFont::DemiBold));
        glow_ = shadow(this, QColor(), 12, 6);
        spin_.setInterval(60);
        connect(&spin_, &QTimer::timeout, this, [this] {
            // Each tick turns the ring by 30 degrees, so 12 ticks of 60 ms make a full turn in 720
            // ms. The remainder keeps the angle between 0 and 359.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }
    // Takes over the model's state and may be called at any time with unchanged values, as both
    // refresh() and restyle() do. While adding, the button is disabled and cannot be clicked;
    // Return in the field does not pass through it and is stopped by the model's own check. The
    // new text and the spinner change the width, so the layout has to be told through
    // updateGeometry().
    void present(bool autoRun, bool adding) {
        autoRun_ = autoRun;
        adding_ = adding;
        setText(autoRun ? QStringLiteral("Add and start") : QStringLiteral("Add task"));
        setEnabled(!adding);
        if (adding)
            spin_.start();
        else
            spin_.stop();
        glow_->setColor(autoRun ? withAlpha(clipColours().accent, 0.38) : QColor(0, 0, 0, qRound(255 * 0.18)));
        updateGeometry();
        update();
    }
    bool spinning() const { return adding_; }
    QSize sizeHint() const override {
        const QFontMetricsF m(font());
        const QSizeF cap = keycapSize(QStringLiteral("\u23ce"), clipFont(10, QFont::DemiBold), 3, 5);
        double w = 16 + m.horizontalAdvance(text()) + 9 + cap.width() + 18;
        // The spinner and its gap add 23 to the width. paintEvent() moves the text right by the
        // same amount, so the keycap still fits at the end.
        if (adding_) w += kSpinner + 9;
        return QSize(
            static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(std::max(m.height(), cap.height()) + 22)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ClipPalette colours = clipColours();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        p.setPen(Qt::NoPen);
        if (autoRun_)
            p.setBrush(colours.gradient(area));
        else
            p.setBrush(colours.ink);
        p.drawPath(rounded(area, 13));
        const QColor ink = autoRun_ ? QColor(Qt::white) : colours.surface;
        double x = 16;
        if (adding_) {
            const QRectF ring(x + 1, (area.height() - kSpinner) / 2 + 1, kSpinner - 2, kSpinner - 2);
            p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // The minus sign therefore makes the ring turn clockwise: at 90 degrees it starts at
            // six o'clock. A span of 270 leaves a quarter open, which makes the turning visible.
            p.drawArc(ring, -angle_ * 16, 270 * 16);
            x += kSpinner + 9;
        }
        const QFontMetricsF m(font());
        p.setPen(ink);
        p.setFont(font());
        const double textWidth = m.horizontalAdvance(text());
        p.drawText(QRectF(x, 0, textWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        x += textWidth + 9;
        const QFont capFont = clipFont(10, QFont::DemiBold);
        const QSizeF cap = keycapSize(QStringLiteral("\u23ce"), capFont, 3, 5);
        drawKeycap(p, QRectF(QPointF(x, (area.height() - cap.height()) / 2), cap), QStringLiteral("\u23ce"), capFont,
            ink, QColor(255, 255, 255, qRound(255 * 0.22)), std::nullopt, 4);
    }

private:
    static constexpr double kSpinner = 14;
    bool autoRun_ = true;
    bool adding_ = false;
    int angle_ = 0;
    QTimer spin_;
    QGraphicsDropShadowEffect* glow_;
};

QLabel* label(const QString& name, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    // Inside a button a label would take the button's text role.
    l->setForegroundRole(QPalette::WindowText);
    return l;
}

}  // namespace

// Reads the capture once and keeps no reference to it; children hold their own copies of what they
// show. The widgets must all exist before the closing calls to restyle() and refresh(), which use
// nearly every one of them. Qt's parent links own the children.
ClipCardView::ClipCardView(ClipCardModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("card"));
    setFixedWidth(kCardWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 16);
    column->setSpacing(0);

    column->addWidget(new Header(model, this), 0, Qt::AlignHCenter);

    column->addSpacing(12);
    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(4, 0, 4, 0);
    chips->setSpacing(6);
    const ClipCapture& capture = model.capture();
    if (const auto link = model.linkText()) chips->addWidget(new Chip("chip-link", "link", qt(*link), this));
    const QLocale locale;
    if (capture.pageTextChars >= 1) {
        // An estimate at six characters a word, rounded down: 3000 characters show as 500 words.
        const auto words = static_cast<qulonglong>(capture.pageTextChars / 6);
        chips->addWidget(new Chip("chip-page-text", "doc.text",
            QStringLiteral("Page text \u00b7 ") + locale.toString(words) + QStringLiteral(" words"), this));
    }
    const std::size_t selected = capture.source.selection ? ClipText::wordCount(*capture.source.selection) : 0;
    // Without any words in the selection there is no chip and selectionChip_ is not set here,
    // which is why refresh() tests it first.
    if (selected >= 1) {
        auto* chip = new Chip("chip-selection", "text.cursor",
            QStringLiteral("Selection \u00b7 ") + locale.toString(static_cast<qulonglong>(selected)) +
                QStringLiteral(" words"),
            this);
        chip->setCheckable(true);
        // A checkable button has already flipped itself when clicked arrives. The handler flips
        // the model's value instead of reading the button, and the refresh that follows sets the
        // button to match.
        connect(chip, &QAbstractButton::clicked, this, [this] {
            if (model_) model_->setFocusSelection(!model_->focusSelection());
        });
        selectionChip_ = chip;
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    column->addSpacing(12);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setContentsMargins(6, 0, 6, 0);
    auto* field = new Field(this);
    field->onReturn = [this] {
        if (model_) model_->add();
    };
    // Carries typing into the model. syncing_ blocks the signal while refresh() itself writes the
    // text, and the comparison skips a change that leaves the model's text as it is, which would
    // only cause another refresh.
    connect(field, &QPlainTextEdit::textChanged, this, [this] {
        if (syncing_ || !model_) return;
        const std::string text = field_->toPlainText().toStdString();
        if (text != model_->field()) model_->setField(text);
    });
    field_ = field;
    fieldRow->addWidget(field_);
    column->addLayout(fieldRow);

    column->addSpacing(14);
    auto* options = new OptionBox(this);
    options_ = options;
    auto* box = new QVBoxLayout(options);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* autorun = new RowButton(options);
    autorun_ = autorun;
    auto* row = new QHBoxLayout(autorun);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    tile_ = new Tile(autorun);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = label(QStringLiteral("autorun-title"), clipFont(14, QFont::DemiBold), autorun);
    title_->setText(QStringLiteral("Let AI do it"));
    subtitle_ = label(QStringLiteral("subtitle"), clipFont(12), autorun);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts);
    row->addStretch(1);
    switch_ = new ClipSwitch(false, autorun);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // The new value is worked out from the model; the switch only shows it and is set later by
    // refresh().
    connect(autorun, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setAutoRun(!model_->autoRun());
    });
    box->addWidget(autorun);
    // The divider and the merge row come and go together, fading in.
    lower_ = new QWidget(options);
    lower_->setObjectName(QStringLiteral("options-lower"));
    auto* lower = new QVBoxLayout(lower_);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    divider_ = new Divider(lower_);
    lower->addWidget(divider_);
    mergeRow_ = new QWidget(lower_);
    mergeRow_->setObjectName(QStringLiteral("merge-row"));
    auto* mergeLayout = new QHBoxLayout(mergeRow_);
    // The left margin of 56 is the row's margin of 14, the tile's 30 and the gap of 12, so the
    // check box lines up with the title above.
    mergeLayout->setContentsMargins(56, 10, 14, 11);
    merge_ = new Check(QStringLiteral("Add to the task already about this, if there is one"), mergeRow_);
    mergeLayout->addWidget(merge_);
    mergeLayout->addStretch(1);
    // clicked comes only from the user, unlike toggled, so the setChecked() call in refresh() does
    // not come back here and store the value again.
    connect(merge_, &QCheckBox::clicked, this, [this](bool on) {
        if (!model_) return;
        model_->setMerge(on);
        focusField();
    });
    lower->addWidget(mergeRow_);
    box->addWidget(lower_);
    column->addWidget(options_);
    // The effect is switched on only for the 300 ms of the fade. The rest of the time the rows
    // paint directly, without being drawn through an offscreen picture first.
    lowerFade_ = new QGraphicsOpacityEffect(lower_);
    lowerFade_->setEnabled(false);
    lower_->setGraphicsEffect(lowerFade_);
    lowerIn_ = new QPropertyAnimation(lowerFade_, "opacity", this);
    lowerIn_->setDuration(300);
    lowerIn_->setStartValue(0.0);
    lowerIn_->setEndValue(1.0);
    connect(lowerIn_, &QPropertyAnimation::finished, this, [this] { lowerFade_->setEnabled(false); });

    column->addSpacing(14);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 0, 4, 0);
    cancel_ = new CancelButton(this);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->cancel();
    });
    add_ = new AddButton(this);
    connect(add_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->add();
    });
    bottom->addWidget(cancel_);
    bottom->addStretch(1);
    bottom->addWidget(add_);
    column->addLayout(bottom);

    connect(&model, &ClipCardModel::changed, this, [this] { refresh(); });
    // The appearance object is shared and may outlive the card. Naming this as the context ends
    // the connection when the card is destroyed.
    connect(&ClipAppearance::shared(), &ClipAppearance::changed, this, [this] { restyle(); });
    restyle();
    refresh();
    // Focus given to the card as a whole goes to the text field, so the user can type at once.
    setFocusProxy(field_);
}

// Cuts the link in both directions. The disconnect needs the pointer, so it comes first; clearing
// it then turns the click, key and text handlers into no-ops. Call it before the model is
// destroyed if the card is to stay a while longer.
void ClipCardView::detach() {
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = nullptr;
}

void ClipCardView::focusField() { field_->setFocus(Qt::OtherFocusReason); }

// Handles Escape wherever the focus is inside the card, as long as the focused child lets the key
// through. Escape with a modifier goes on to the base class.
void ClipCardView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (model_) model_->cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Renews the colours that are stored somewhere: the palettes of the field and the two labels, and
// the glows of the tile and the add button. The other widgets fetch theirs while painting and only
// need the update() at the end. With no model the glows keep their old colours.
void ClipCardView::restyle() {
    const ClipPalette colours = clipColours();
    QPalette fieldColours = field_->palette();
    fieldColours.setColor(QPalette::Text, colours.ink);
    fieldColours.setColor(QPalette::PlaceholderText, colours.inkTertiary);
    fieldColours.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(fieldColours);
    for (const auto& [l, c] : {std::pair{title_, colours.ink}, std::pair{subtitle_, colours.inkSecondary}}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    }
    if (model_) static_cast<Tile*>(tile_)->setOn(model_->autoRun());
    if (model_) static_cast<AddButton*>(add_)->present(model_->autoRun(), model_->adding());
    for (auto* w : findChildren<QWidget*>()) w->update();
    update();
}

// Copies the whole state each time instead of tracking what changed, so the calls in it must be
// harmless when repeated.
void ClipCardView::refresh() {
    if (!model_) return;
    const ClipCardModel& m = *model_;
    const QString text = qt(m.field());
    // While the user types, the model already has the same text and the field is left alone.
    // Writing it anyway would move the cursor to the end on each key and clear the undo history.
    if (field_->toPlainText() != text) {
        // setPlainText() emits textChanged before it returns, so the flag has to be up around the
        // call.
        syncing_ = true;
        field_->setPlainText(text);
        field_->moveCursor(QTextCursor::End);
        syncing_ = false;
    }
    field_->setPlaceholderText(m.autoRun() ? qt(m.defaultPrompt()) : QStringLiteral("Name this task"));
    if (selectionChip_) selectionChip_->setChecked(m.focusSelection());
    subtitle_->setText(m.autoRun() ? QStringLiteral("Reads what you captured, names the task, writes the summary")
                                   : QStringLiteral("Files the screenshot and the link, nothing runs"));
    switch_->setOn(m.autoRun());
    static_cast<OptionBox*>(options_)->on = m.autoRun();
    options_->update();
    static_cast<Tile*>(tile_)->setOn(m.autoRun());
    // Fades in only when the rows are hidden and the card is on screen, so a new card shows them
    // at once. The opacity is set to 0 before setVisible() below, otherwise the rows would flash
    // at full strength for a moment. A refresh during the fade finds them no longer hidden and
    // does not start it again.
    if (m.autoRun() && lower_->isHidden() && isVisible()) {
        lowerFade_->setOpacity(0);
        lowerFade_->setEnabled(true);
        lowerIn_->start();
    } else if (!m.autoRun()) {
        // Stopping early does not emit finished, so the effect has to be switched off here as
        // well. Otherwise the rows could come back half faded.
        lowerIn_->stop();
        lowerFade_->setEnabled(false);
    }
    lower_->setVisible(m.autoRun());
    merge_->setChecked(m.merge());
    static_cast<AddButton*>(add_)->present(m.autoRun(), m.adding());
}

}  // namespace quillmere::host
