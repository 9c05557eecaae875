/*
 * Builds the labels, buttons and question dialogs of the host's views, and holds their shared
 * handling of sheets, keyboard order and colours. The widget functions hand back objects owned by
 * the parent they are given, with colours chosen for the appearance at the time of the call. A
 * sheet gets a helper object that listens to its window's events and brings the sheet forward when
 * they call for it. Keyboard movement walks the layouts afresh on each call, so nothing about the
 * order is stored. The edge colour of check boxes and radio buttons is derived from measured
 * contrast.
 */
#include "host/views/Views.h"

#include "platform/images/SystemSymbols.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillmere::host::Views {

namespace {

// The length is passed on because a string_view need not end in a zero byte.
QString symbolName(std::string_view symbol) {
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
}

// Works on a copy of the label's palette and sets it back, so the other roles keep their colours.
// Setting a role without naming a group changes it for active, inactive and disabled alike.
void setColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

}  // namespace

QString escapedForButton(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The format is set before the text, so the text is never examined for markup, not even for a
    // moment.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// An invalid colour, which is the default argument, stands for the secondary one. The size is
// relative to the label's own font: 10 points become 8.5.
QLabel* captionLabel(const QString& text, QWidget* parent, const QColor& colour) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    setColour(*label, colour.isValid() ? colour : secondaryColour());
    return label;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(escapedForButton(text), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    // A push button paints its text in ButtonText, so the palette's link colour has to be copied
    // to that role to show.
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

// Icon and property change together, so the property tells which symbol shows even after a button
// has switched to another.
void setSymbol(QAbstractButton& button, std::string_view symbol) {
    button.setIcon(platform::SystemSymbols::icon(symbol));
    button.setProperty("symbol", symbolName(symbol));
}

QToolButton* symbolButton(std::string_view symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    setSymbol(*button, symbol);
    return button;
}

QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setPixmap(platform::SystemSymbols::icon(symbol).pixmap(size, size));
    label->setProperty("symbol", symbolName(symbol));
    label->setFixedWidth(size);
    return label;
}

// The Ignored policy makes layouts disregard the text's width, so a long path cannot widen its
// window; the minimum of 40 keeps the label from shrinking to nothing.
MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setProperty("elidesOnPurpose", true);
    setFullText(text);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    setText(text);
    setToolTip(text);
}

// Worked out from the present width on each call and returned whole when it fits. Painting uses
// this same result, so what a caller reads here is what the user sees.
QString MiddleElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

// Takes the place of QLabel's own painting, which would cut a long text off at the edge. An
// enabled label uses the active group's colour even while its window is inactive.
void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment() | Qt::TextSingleLine), shownText());
}

// The box belongs to `parent` and is returned unshown, so a caller can still adjust or inspect it.
// `actionButton` may be null.
QMessageBox* confirmationBox(const Confirmation& c, QWidget* parent, QAbstractButton** actionButton) {
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    if (c.warning) box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(c.question);
    box->setText(c.question);
    box->setInformativeText(c.explanation);
    auto* action = box->addButton(
        escapedForButton(c.action), c.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    if (c.destructive) {
        QPalette red = action->palette();
        red.setColor(QPalette::ButtonText, errorColour());
        action->setPalette(red);
    }
    box->addButton(QMessageBox::Cancel);
    // The default is looked up among the buttons already in the box, so Cancel has to be added
    // first. Enter pressed in haste then does no harm.
    box->setDefaultButton(QMessageBox::Cancel);
    // A message box sizes itself to its shortest line; the title bar shows the question too, and a
    // window manager cuts a title that is wider than its window.
    const int titleRoom = box->fontMetrics().horizontalAdvance(c.question) + 160;
    // The spacer sits in a new last row across all columns, and its width becomes the least width
    // of the box. A question 300 pixels wide asks for 460; one of 100 would ask for 260 and gets
    // 420, one of 500 would ask for 660 and gets 560.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(std::clamp(titleRoom, 420, 560), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    if (actionButton) *actionButton = action;
    return box;
}

void confirm(const Confirmation& c, QWidget* parent, std::function<void()> onAction) {
    QAbstractButton* action = nullptr;
    QMessageBox* box = confirmationBox(c, parent, &action);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer comes from the event loop the whole program runs on: no loop of its own waits here.
    QObject::connect(box, &QMessageBox::finished, box, [box, action, onAction = std::move(onAction)] {
        // The clicked button is compared instead of the result code, because the action is a
        // custom button without a standard code of its own. An empty `onAction` is allowed and
        // simply does nothing.
        if (box->clickedButton() == action && onAction) onAction();
    });
    box->open();
}

namespace {

// Brings a sheet forward once the window it blocks is on the screen, and again whenever that
// window is made active while the sheet shows (a window manager that maps the window after the
// sheet, or gives it the focus, would otherwise leave the sheet behind or without the keyboard).
// Belongs to the sheet: it ends with it, and its filters with it.
class SheetKeeper final : public QObject {
public:
    // The window may have no native handle yet; watchHandle() is then tried again when the window
    // is shown.
    SheetKeeper(QWidget& sheet, QWidget& window) : QObject(&sheet), sheet_(&sheet), window_(&window) {
        window.installEventFilter(this);
        watchHandle();
    }

    // Waits only when the window is shown but not yet exposed, since an expose event is then still
    // to come. For a hidden window there is nothing to wait for, so the sheet shows at once.
    void present() {
        if (onScreen() || !window_->isVisible()) {
            bringForward();
        } else {
            waiting_ = true;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Showing a widget can create its native window, so this is the moment to pick up a handle
        // that was missing before.
        if (watched == window_ && type == QEvent::Show) watchHandle();
        const bool windowCame = (watched == window_ && (type == QEvent::WindowActivate || type == QEvent::Show)) ||
            (watched == handle_ && type == QEvent::Expose);
        // While waiting, only exposure of the window counts. Afterwards the sheet must still be
        // visible and the window active, so a sheet the user has closed is not brought back by a
        // later activation.
        if (windowCame && (waiting_ ? onScreen() : sheet_ && sheet_->isVisible() && window_->isActiveWindow())) {
            waiting_ = false;
            // After the event: the window manager is still handling the window's own mapping.
            QMetaObject::invokeMethod(this, [this] { bringForward(); }, Qt::QueuedConnection);
        }
        // The keeper only observes; returning true would swallow the window's own events.
        return false;
    }

private:
    bool onScreen() const { return window_->windowHandle() && window_->windowHandle()->isExposed(); }

    // Expose events go to the QWindow and not to the widget, so the handle needs a filter of its
    // own. A handle already watched is left alone.
    void watchHandle() {
        QWindow* handle = window_->windowHandle();
        if (!handle || handle == handle_) return;
        handle_ = handle;
        handle->installEventFilter(this);
    }

    void bringForward() {
        // This also runs from a queued call, and the window may have been destroyed in between;
        // the guarded pointers are null then.
        if (!sheet_ || !window_) return;
        if (!sheet_->isVisible()) sheet_->show();
        sheet_->raise();
        sheet_->activateWindow();
    }

    QPointer<QWidget> sheet_;
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    // True from present() until the window is first seen exposed.
    bool waiting_ = false;
};

void collectFocusable(QLayout* layout, QList<QWidget*>& out, int depth);

// The depth limit ends a runaway descent. Widgets and layouts both count, so a control nested in
// another widget's layout lies two levels deeper.
void collectFocusable(QWidget* widget, QList<QWidget*>& out, int depth) {
    if (!widget || depth > 64) return;
    // TabFocus is one bit of the policy: StrongFocus contains it and passes, ClickFocus does not.
    if (widget->focusPolicy() & Qt::TabFocus) out.push_back(widget);
    // The contents of a scroll area hang from widget() and not from a layout, so they are followed
    // separately.
    if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        collectFocusable(scroll->widget(), out, depth + 1);
        return;
    }
    // Other scrolling widgets, such as text editors and lists, are one stop each; their inner
    // parts are not walked.
    if (qobject_cast<QAbstractScrollArea*>(widget)) return;
    // Only layouts are followed, so a child placed by hand without one is not found.
    collectFocusable(widget->layout(), out, depth + 1);
}

void collectFocusable(QLayout* layout, QList<QWidget*>& out, int depth) {
    if (!layout || depth > 64) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (!w->isWindow()) collectFocusable(w, out, depth + 1);
        } else if (QLayout* inner = item->layout()) {
            collectFocusable(inner, out, depth + 1);
        }
    }
}

}  // namespace

void presentSheet(QWidget& sheet) {
    sheet.setWindowModality(Qt::WindowModal);
    // The parent may be any widget inside the window; the sheet blocks the top-level window around
    // it. Without a parent there is nothing to wait for.
    QWidget* window = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    if (!window) {
        sheet.show();
        sheet.raise();
        sheet.activateWindow();
        return;
    }
    (new SheetKeeper(sheet, *window))->present();
}

QList<QWidget*> readingOrder(QWidget& root) {
    QList<QWidget*> out;
    collectFocusable(&root, out, 0);
    return out;
}

// The list is made anew each time, so rows rebuilt since the last Tab are in their right place.
bool focusInReadingOrder(QWidget& root, bool next) {
    QList<QWidget*> order;
    for (QWidget* w : readingOrder(root))
        if (w->isVisibleTo(&root) && w->isEnabled()) order.push_back(w);
    if (order.isEmpty()) return false;
    const QWidget* current = QApplication::focusWidget();
    // The focus may be on an inner part of a listed control, such as the line edit of a spin box;
    // the control around it then counts as current. An exact match found later replaces such an
    // ancestor.
    qsizetype at = -1;
    for (qsizetype i = 0; i < order.size() && current; ++i)
        if (order[i] == current || (at < 0 && order[i]->isAncestorOf(current))) at = i;
    const qsizetype count = order.size();
    // With four controls, next from index 3 gives (3 + 1) % 4 = 0 and previous from index 0 gives
    // (0 + 3) % 4 = 3. Adding count - 1 avoids a negative remainder. With no current control, next
    // starts at the first and previous at the last.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget* target = order[to];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A control below a scroll area's fold comes into view with the keyboard.
    for (QWidget* up = target->parentWidget(); up && up != &root; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(target);
    return true;
}

// The order of the arguments does not matter, as the lighter colour is put on top: white and black
// give 1.05 / 0.05 = 21. Alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

namespace {
// The application's appearance is dark when its windows are: the fixed tints then take their
// lighter variants, which stay readable on a dark window.
bool darkAppearance() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }
}  // namespace

QColor boundaryColour(const QPalette& palette) {
    const QColor ground = palette.color(QPalette::Window), ink = palette.color(QPalette::WindowText);
    const auto mix = [&](double t) {
        return QColor::fromRgbF(float(ground.redF() + (ink.redF() - ground.redF()) * t),
            float(ground.greenF() + (ink.greenF() - ground.greenF()) * t),
            float(ground.blueF() + (ink.blueF() - ground.blueF()) * t));
    };
    // Tries 50 to 90 percent ink and takes the faintest mix that passes; 3.2 leaves a little room
    // above 3:1. Black ink on white stops at the first step, since the middle grey already reaches
    // about 4:1. If no mix passes, the full text colour is used.
    for (int step = 5; step < 10; ++step)
        if (const QColor c = mix(step / 10.0); contrastRatio(c, ground) >= 3.2) return c;
    return ink;
}

void ReadableStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    // The edge goes over what the desktop style drew, inside the indicator's own rectangle.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPalette palette = option->palette;
    // The disabled group makes the edge of an unusable control dimmer along with its text.
    if (!(option->state & State_Enabled)) palette.setCurrentColorGroup(QPalette::Disabled);
    painter->setPen(QPen(boundaryColour(palette), 1));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen centred on half pixels fills whole pixels. For a 16-pixel box the edge runs
    // from 0.5 to 14.5, so the stroke stays inside the rectangle.
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(edge);
    else
        painter->drawRoundedRect(edge, 2, 2);
    // The same painter goes on to draw the rest of the control, so its pen, brush and hints are
    // put back.
    painter->restore();
}

QString noOpenerText(const QUrl& url) {
    // Full encoding keeps the address in plain ASCII, which can be typed by hand. Only the https
    // prefix is dropped; another scheme stays visible.
    QString address = url.toString(QUrl::FullyEncoded);
    address.remove(QStringLiteral("https://"));
    return QStringLiteral("Nothing on this computer opens web links. Go to ") + address +
        QStringLiteral(" in a browser.");
}

QPalette demoDarkPalette() {
    QPalette p;
    const QColor window(37, 37, 40), base(28, 28, 30), text(235, 235, 240), mid(70, 70, 76);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Mid, mid);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(64, 156, 255));
    p.setColor(QPalette::LinkVisited, QColor(64, 156, 255));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 156));
    // The disabled group keeps its own, dimmer colours: a control that cannot be used still shows,
    // and still reads as unavailable next to one that can.
    const QColor dimText(128, 128, 134), dimButton(44, 44, 48);
    // These come after the general colours because setting a role without a group also overwrites
    // the disabled one.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimText);
    p.setColor(QPalette::Disabled, QPalette::Button, dimButton);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, mid);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, dimText);
    return p;
}

// The appearance is read on every call, so a changed palette counts from the next call on; a
// widget already coloured keeps what it was given.
QColor secondaryColour() { return darkAppearance() ? QColor(0x98, 0x98, 0x9f) : QColor(0x6e, 0x6e, 0x73); }
QColor errorColour() { return darkAppearance() ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x00, 0x15); }
QColor warningColour() { return darkAppearance() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x34, 0x00); }

}  // namespace quillmere::host::Views
