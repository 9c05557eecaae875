/*
 * Draws the small status, badge, step and sign-in pieces of a provider pane. For texts and step
 * rows the owner calls set(), which stores the values, mirrors them into dynamic properties and
 * the accessible name, and leaves the next paint to show them. A Tone names a colour, and colour()
 * turns it into a QColor for a given widget. SignInPanel pulls instead: it reads its session again
 * on each changed signal. The contrast setting is shared by the whole process, while
 * StatusDot::tone takes the contrast as an argument.
 */
#include "host/providers/ProviderRows.h"

#include "host/providers/SignInSession.h"
#include "host/views/Views.h"
#include "platform/images/SystemSymbols.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmere::host {

using Overall = ProviderFlow::Overall;
using StepState = ProviderFlow::StepState;

namespace {

// Held for the whole process without a lock, so both accessors belong on one thread. Setting it
// sends no signal and repaints nothing.
Contrast contrastSetting = Contrast::standard;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void setTone(QLabel& label, Tone tone) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour(tone, label));
    label.setPalette(palette);
    label.setProperty("tone", qt(toString(tone)));
}

// Draws a symbol `size` points square at `origin`, sharp on high-density screens.
void drawSymbol(QPainter& painter, const QWidget& widget, std::string_view symbol, int size, const QPointF& origin,
    const QColor& tint) {
    // The picture is requested in device pixels, rounded up so a fractional scale does not lose
    // detail: 17 points at a ratio of 1.5 is 25.5, so 26 pixels. Setting the ratio on the result
    // brings it back to about 17 points when drawn.
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap picture = platform::SystemSymbols::drawn(symbol, static_cast<int>(std::ceil(size * ratio)), tint);
    // A symbol that yields no picture leaves its place empty, and the caller is not told.
    if (picture.isNull()) return;
    picture.setDevicePixelRatio(ratio);
    painter.drawPixmap(origin, picture);
}

}  // namespace

Contrast currentContrast() { return contrastSetting; }
void setCurrentContrast(Contrast value) { contrastSetting = value; }

std::string_view toString(Tone tone) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a tone is added. The return after the switch answers for a value outside the enum, with
    // the same fallback as colour().
    switch (tone) {
    case Tone::primary: return "primary";
    case Tone::secondary: return "secondary";
    case Tone::tertiary: return "tertiary";
    case Tone::green: return "green";
    case Tone::orange: return "orange";
    }
    return "secondary";
}

QColor colour(Tone tone, const QWidget& widget) {
    switch (tone) {
    case Tone::primary: return widget.palette().color(QPalette::WindowText);
    case Tone::secondary: return Views::secondaryColour();
    case Tone::tertiary: return QColor(0xb0, 0xb0, 0xb5);
    case Tone::green: return QColor(0x28, 0xa7, 0x45);
    case Tone::orange: return Views::warningColour();
    }
    return Views::secondaryColour();
}

std::string_view StatusDot::symbol(Overall overall) {
    switch (overall) {
    case Overall::connected: return "checkmark.circle.fill";
    case Overall::attention: return "exclamationmark.circle.fill";
    case Overall::working: return "circle.dotted";
    // Checking and not set up share the empty circle and, in tone(), the same colour, so the dot
    // alone cannot tell them apart.
    case Overall::checking:
    case Overall::notSetUp: return "circle";
    }
    return "circle";
}

Tone StatusDot::tone(Overall overall, Contrast contrast) {
    switch (overall) {
    case Overall::connected: return Tone::green;
    case Overall::attention: return Tone::orange;
    case Overall::working: return Tone::secondary;
    case Overall::checking:
    // Contrast matters only for the two idle states, whose thin ring would be faint in the light
    // grey tertiary colour. With increased contrast the ring takes the widget's text colour
    // instead.
    case Overall::notSetUp: return contrast == Contrast::increased ? Tone::primary : Tone::tertiary;
    }
    return Tone::tertiary;
}

std::string_view ProviderMark::symbol(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return "sun.max.fill";
    case CLIKind::codex: return "bubble.left.fill";
    case CLIKind::antigravity: return "sparkle";
    }
    return "sparkle";
}

QColor ProviderMark::colour(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return QColor::fromRgbF(0.80f, 0.47f, 0.33f);
    case CLIKind::codex: return QColor::fromRgbF(0.16f, 0.55f, 0.47f);
    case CLIKind::antigravity: return QColor::fromRgbF(0.26f, 0.45f, 0.90f);
    }
    return Qt::gray;
}

QPixmap ProviderMark::picture(CLIKind kind, int size, qreal pixelRatio) {
    QPixmap pixmap(static_cast<int>(std::ceil(size * pixelRatio)), static_cast<int>(std::ceil(size * pixelRatio)));
    // This has to come before the painter is opened, because the painter takes its coordinate
    // scale from it. All the coordinates below are in points.
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = colour(kind);
    QLinearGradient gradient(0, 0, 0, size);
    // The top edge is 18 percent brighter than the base colour, and the gradient fades to the base
    // at the bottom edge.
    gradient.setColorAt(0, base.lighter(118));
    gradient.setColorAt(1, base);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, size, size), 0.26 * size, 0.26 * size);
    painter.fillPath(square, gradient);
    // The drawn symbols fill about three quarters of their square; the glyph itself is 0.46 × size.
    const int glyph = static_cast<int>(std::lround(0.46 * size / 0.76));
    // Kept as a fraction: an odd difference such as 28 - 17 = 11 gives 5.5 on every side, where
    // integer division would push the symbol off centre.
    const qreal inset = (size - glyph) / 2.0;
    QPixmap mark = platform::SystemSymbols::drawn(
        symbol(kind), static_cast<int>(std::ceil(glyph * pixelRatio)), QColor(Qt::white));
    mark.setDevicePixelRatio(pixelRatio);
    painter.drawPixmap(QPointF(inset, inset), mark);
    return pixmap;
}

// SymbolText

SymbolText::SymbolText(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Repaints on every call, but asks the layout to measure again only when the text or symbol
// differs, since a tone cannot change the size. The symbol is copied into a string, so the
// caller's view need not outlive the call.
void SymbolText::set(const QString& text, std::string_view symbol, Tone symbolTone, Tone textTone) {
    const bool resized = text != text_ || symbol != symbol_;
    text_ = text;
    symbol_ = std::string(symbol);
    symbolTone_ = symbolTone;
    textTone_ = textTone;
    setAccessibleName(text);
    setProperty("symbol", qt(symbol));
    // Without a symbol the tone property is empty, even though symbolTone_ still takes the value
    // passed in.
    setProperty("tone", symbol.empty() ? QString() : qt(toString(symbolTone)));
    if (resized) updateGeometry();
    update();
}

// Width reserved left of the text, shared by measuring and painting so the two agree. With a line
// height of 16 it is 21: paintEvent() draws a symbol of 14, which leaves a gap of 7 before the
// text. Without a symbol the text starts at the left edge.
int SymbolText::symbolRoom() const {
    if (symbol_.empty()) return 0;
    return fontMetrics().height() + 5;
}

QRect SymbolText::textRect(int width) const {
    const int room = symbolRoom();
    // The height of 100000 stands for no limit, so only the width decides where lines break. The
    // width is kept at 1 or more for a widget narrower than its symbol. The flags must stay the
    // same as those in paintEvent(), or the measured height would not fit the drawn lines.
    return fontMetrics().boundingRect(
        QRect(room, 0, std::max(1, width - room), 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

// An empty text still takes one line, which also leaves room for the symbol.
int SymbolText::heightForWidth(int width) const { return std::max(textRect(width).height(), fontMetrics().height()); }

QSize SymbolText::sizeHint() const {
    // The ideal width holds the whole text on one line. The extra unit gives the wrapping
    // measurement some slack, so a text that just fits is not broken.
    const int width = symbolRoom() + fontMetrics().horizontalAdvance(text_) + 1;
    return {width, heightForWidth(width)};
}

QSize SymbolText::minimumSizeHint() const {
    // A long text may be squeezed to 120 plus the symbol's room, where it wraps; a shorter one
    // keeps its full width. With a line height of 16, a symbol and a text 400 wide, the minimum is
    // 141.
    const int width = symbolRoom() + std::min(fontMetrics().horizontalAdvance(text_) + 1, 120);
    return {width, fontMetrics().height()};
}

void SymbolText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int line = fontMetrics().height();
    if (!symbol_.empty()) {
        // Slightly smaller than the line and centred on the first one, so the symbol stays beside
        // the first line when the text wraps. A very small font still gets a symbol of 8.
        const int size = std::max(8, line - 2);
        drawSymbol(painter, *this, symbol_, size, QPointF(0, (line - size) / 2.0), colour(symbolTone_, *this));
    }
    painter.setPen(colour(textTone_, *this));
    painter.setFont(font());
    const int room = symbolRoom();
    painter.drawText(QRect(room, 0, width() - room, height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

// Spinner

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size), timer_(new QTimer(this)) {
    setObjectName("progress");
    setFixedSize(size, size);
    // The timer is only configured here; showEvent() starts it. Eight steps of 80 ms make one turn
    // in 640 ms.
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size_;
    const QPointF centre(s / 2, s / 2);
    for (int i = 0; i < 8; ++i) {
        QColor spoke = Views::secondaryColour();
        // Opacity rises from 0.25 to 1 around the circle, starting at the spoke numbered phase_.
        // In phase 0 spoke 7 is the brightest, in phase 1 it is spoke 0, so the bright end moves
        // one spoke per tick. Adding 8 keeps the remainder from going negative: spoke 0 in phase 7
        // gives 1, not -7.
        spoke.setAlphaF(0.25f + 0.75f * static_cast<float>((i - phase_ + 8) % 8) / 7.0f);
        painter.setPen(QPen(spoke, std::max<qreal>(1.2, s / 9), Qt::SolidLine, Qt::RoundCap));
        const qreal a = i * 2 * std::numbers::pi / 8;
        const QPointF dir(std::cos(a), std::sin(a));
        // Spokes end at 0.44 of the size so their round caps stay inside the widget. At size 11 a
        // spoke ends 4.84 from the centre and its cap adds about 0.61, which is 5.45 of the
        // available 5.5.
        painter.drawLine(centre + dir * s * 0.22, centre + dir * s * 0.44);
    }
}

// Starting and stopping with the show and hide events means a hidden spinner causes no timer
// wake-ups. The phase is kept, so it goes on from where it stopped.
void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

// StepRow

// The marker column: the number in a circle, a spinner, a green check or an orange mark.
class StepRow::Marker final : public QWidget {
public:
    explicit Marker(QWidget* parent) : QWidget(parent), spinner_(new Spinner(11, this)) {
        setObjectName("step-marker");
        setFixedSize(20, 17);
        // Centres the spinner of 11 in the 20 by 17 marker, at (4, 3) after integer division.
        spinner_->move((20 - 11) / 2, (17 - 11) / 2);
        spinner_->hide();
    }
    void set(int number, StepState state) {
        number_ = number;
        state_ = state;
        // Visibility is all that has to change: the spinner's own show and hide events run its
        // timer.
        spinner_->setVisible(state == StepState::active);
        const char* marker = state == StepState::todo ? "number"
            : state == StepState::active              ? "progress"
            : state == StepState::done                ? "checkmark.circle.fill"
                                                      : "exclamationmark.circle.fill";
        // Names what is on display, so the drawn marker can be told from outside without looking
        // at pixels. The names must follow the cases in paintEvent().
        setProperty("marker", QString::fromLatin1(marker));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The square of 17 is centred across the width of 20, so it starts at 1.5. The number's
        // circle and both symbols use it and therefore keep their place when the state changes.
        const QRectF frame((width() - 17) / 2.0, 0, 17, 17);
        switch (state_) {
        case StepState::todo: {
            painter.setPen(QPen(colour(Tone::tertiary, *this), 1));
            // The pen is 1 wide and centred on the outline, so the circle moves in by half of that
            // to keep its edge from being clipped.
            painter.drawEllipse(frame.adjusted(0.5, 0.5, -0.5, -0.5));
            QFont small = font();
            small.setPointSizeF(small.pointSizeF() * 0.8);
            small.setWeight(QFont::DemiBold);
            painter.setFont(small);
            painter.setPen(colour(Tone::secondary, *this));
            painter.drawText(frame, Qt::AlignCenter, QString::number(number_));
            break;
        }
        // Nothing to paint: the child spinner is visible in this state and draws itself.
        case StepState::active: break;
        case StepState::done:
            drawSymbol(painter, *this, "checkmark.circle.fill", 17, frame.topLeft(), colour(Tone::green, *this));
            break;
        case StepState::failed:
            drawSymbol(painter, *this, "exclamationmark.circle.fill", 17, frame.topLeft(), colour(Tone::orange, *this));
            break;
        }
    }

private:
    Spinner* spinner_;
    int number_ = 1;
    StepState state_ = StepState::todo;
};

StepRow::StepRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(42, 0, 0, 0);
    layout->setSpacing(10);
    marker_ = new Marker(this);
    layout->addWidget(marker_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    title_ = Views::plainLabel(QString(), this);
    title_->setWordWrap(true);
    lines->addWidget(title_);
    detail_ = Views::captionLabel(QString(), this);
    detail_->setObjectName("step-detail");
    lines->addWidget(detail_);
    layout->addLayout(lines, 1);
}

// Refreshes the whole row from one step, so the same row can be reused for another step or number.
// The object name follows the step's id rather than its position, and renumbering leaves it alone.
void StepRow::set(int number, const ProviderFlow::Step& step) {
    setObjectName(QStringLiteral("step-") + QString::fromStdString(toString(step.id)));
    setAccessibleName(accessibleLabel(number, step));
    marker_->set(number, step.state);
    title_->setText(QString::fromStdString(step.title));
    setTone(*title_, step.state == StepState::todo ? Tone::secondary : Tone::primary);
    detail_->setText(QString::fromStdString(step.detail));
}

QString StepRow::stateWord(StepState state) {
    switch (state) {
    case StepState::todo: return QStringLiteral("not started");
    case StepState::active: return QStringLiteral("in progress");
    case StepState::done: return QStringLiteral("done");
    case StepState::failed: return QStringLiteral("needs attention");
    }
    return QString();
}

// The words come in the order they should be heard: number, title, state, detail. An empty detail
// leaves the label ending in a full stop and a space.
QString StepRow::accessibleLabel(int number, const ProviderFlow::Step& step) {
    return QStringLiteral("Step ") + QString::number(number) + QStringLiteral(", ") +
        QString::fromStdString(step.title) + QStringLiteral(", ") + stateWord(step.state) + QStringLiteral(". ") +
        QString::fromStdString(step.detail);
}

// SignInPanel

namespace {

// Used only to decide whether there is a code at all; submit() passes the text on untrimmed.
QString trimmedCode(const QLineEdit& field) { return field.text().trimmed(); }

}  // namespace

SignInPanel::SignInPanel(std::shared_ptr<SignInSession> session, std::function<void()> cancel, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    setObjectName("sign-in-panel");
    auto* layout = new QVBoxLayout(this);
    // 72 is the step row's left margin of 42 plus its marker of 20 and its spacing of 10. With a
    // shared left edge the panel lines up under the step's texts, so the numbers must change
    // together.
    layout->setContentsMargins(72, 0, 0, 0);
    layout->setSpacing(8);

    codeRow_ = new QWidget(this);
    auto* codeLayout = new QHBoxLayout(codeRow_);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    code_ = new QLineEdit(codeRow_);
    code_->setObjectName("sign-in-code");
    code_->setAccessibleName(QStringLiteral("Code"));
    code_->setPlaceholderText(QStringLiteral("Code"));
    code_->setEchoMode(QLineEdit::Password);
    codeLayout->addWidget(code_, 1);
    verify_ = new QPushButton(QStringLiteral("Verify"), codeRow_);
    verify_->setProperty("buttonStyle", QStringLiteral("prominent"));
    QPalette prominent = verify_->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    verify_->setPalette(prominent);
    codeLayout->addWidget(verify_);
    layout->addWidget(codeRow_);

    auto* links = new QHBoxLayout;
    links->setSpacing(12);
    openPage_ = Views::linkButton(QStringLiteral("Open the Sign-In Page Again"), this);
    openPage_->setProperty("buttonStyle", QStringLiteral("link"));
    close_ = Views::linkButton(QStringLiteral("Close"), this);
    close_->setProperty("buttonStyle", QStringLiteral("link"));
    for (auto* link : {openPage_, close_}) {
        QFont small = link->font();
        small.setPointSizeF(small.pointSizeF() * 0.92);
        link->setFont(small);
        links->addWidget(link);
    }
    links->addStretch(1);
    layout->addLayout(links);

    // This also fires when submit() clears the field, which turns the button off again. A code of
    // nothing but spaces counts as empty.
    connect(code_, &QLineEdit::textChanged, this, [this] { verify_->setEnabled(!trimmedCode(*code_).isEmpty()); });
    connect(code_, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(verify_, &QPushButton::clicked, this, [this] { submit(); });
    // The address is opened as one value, never through a shell: it comes from the agent's output.
    connect(openPage_, &QPushButton::clicked, this, [this] {
        if (pageURL_) QDesktopServices::openUrl(QUrl(QString::fromStdString(*pageURL_), QUrl::TolerantMode));
    });
    connect(close_, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel) cancel();
    });
    // The session is shared and may outlive the panel. Passing the panel as the context object
    // makes Qt drop the connection when the panel is destroyed.
    connect(session_.get(), &SignInSession::changed, this, [this] { refresh(); });
    // No textChanged signal has arrived yet, so the button's first state is set by hand. The row
    // starts hidden so that the refresh() below can see it appear and give it the focus.
    verify_->setEnabled(false);
    codeRow_->hide();
    refresh();
}

void SignInPanel::submit() {
    // The text is handed over before the field is cleared, since clearing first would send an
    // empty code.
    session_->submit(code_->text().toStdString());
    code_->clear();
}

// Derives everything shown from the session's present state, so it may run at any time and any
// number of times. Outside the waiting and failed phases it hides the code row and both links.
void SignInPanel::refresh() {
    const auto& phase = session_->phase().value;
    const bool waiting = std::holds_alternative<SignInSession::Phase::Waiting>(phase);
    const bool failed = std::holds_alternative<SignInSession::Phase::Failed>(phase);
    const bool codeShown = waiting && session_->wantsCode() && !session_->submitted();
    // isHidden() tells whether the row itself was hidden, even while the panel is not on screen.
    // The field therefore takes the focus once per appearance, and later changes do not pull it
    // away from another widget.
    const bool appearing = codeShown && codeRow_->isHidden();
    codeRow_->setVisible(codeShown);
    if (appearing) code_->setFocus(Qt::OtherFocusReason);
    pageURL_ = session_->pageURL();
    // Once a code has been submitted, the row and this link both go, although the session may
    // still be waiting.
    openPage_->setVisible(waiting && !session_->submitted() && pageURL_.has_value());
    close_->setVisible(failed);
}

}  // namespace quillmere::host
