/*
 * Builds the pairing page once and afterwards only changes what it shows. The constructor lays out
 * a left column of instructions and problems and a right column with the code, link and check
 * words, then subscribes to the model and calls refresh. Later changes of the offer or the pairing
 * error lead back to refresh, which reads both afresh and sets the widgets that depend on them.
 * Clicks go the other way: Try Again calls the model, and both links pass through openLink.
 * opensLink decides alike for the QR code, the link's look and its click.
 */
#include "host/pairing/PairScreen.h"

#include "host/pairing/PairingService.h"
#include "host/pairing/QRCode.h"
#include "host/views/Views.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QIcon>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace quillmere::host {

namespace {

// A plain-text label that opens its address when clicked, or from the keyboard (Tab reaches it;
// Return or Space opens it), if it has one it may open.
class LinkLabel : public QLabel {
public:
    LinkLabel(QWidget* parent, std::function<void()> activate) : QLabel(parent), activate_(std::move(activate)) {
        setTextFormat(Qt::PlainText);
    }
    // Cursor, focus and underline change together with the flag the handlers test, so a label that
    // cannot open neither looks like a link nor takes a Tab stop.
    void setOpenable(bool on) {
        openable_ = on;
        setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the label opens nothing, so a press can be called off by dragging
        // away, as on a button.
        if (openable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate_();
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (openable_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            activate_();
            // Returning here keeps the key from going on to the parent widget; other keys take the
            // label's usual path.
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!hasFocus()) return;
        // A label draws no focus of its own; the keyboard's place must show.
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }

private:
    std::function<void()> activate_;
    bool openable_ = false;
};

// The white panel that carries the code or the progress indicator, with its thin outline.
class CodePanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the outline inside
        // the widget: at 210 wide the path runs from 0.5 to 209.5 and the line covers 0 to 210.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(shape, Qt::white);
        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(0.18);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }
};

// Plain text matters for strings that come from the model, such as the pairing error: markup in
// them shows as typed. Word wrap makes the height depend on the width.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QColor secondary(const QWidget* widget) {
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}

}  // namespace

PairScreen::PairScreen(PairScreenModel& model, QWidget* parent, OpenLink open)
    : QWidget(parent), model_(model), open_(std::move(open)) {
    setObjectName(QStringLiteral("pairingScreen"));
    if (!open_) open_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(48, 0, 48, 0);
    row->setSpacing(40);
    row->setAlignment(Qt::AlignVCenter);

    // Left column: title, subtitle, steps, the account link and the last problem.
    // The column takes the row's whole height and centres its texts with stretches: a widget
    // aligned in a row is given its size hint, which leaves wrapped lines no room for their
    // height at the column's width (the last line of a step went missing under the error line).
    auto* left = new QWidget(this);
    left->setFixedWidth(320);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addStretch(1);
    auto* title = plainLabel(QStringLiteral("Pair this computer"), left);
    title->setObjectName(QStringLiteral("pair-title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* subtitle = plainLabel(QStringLiteral("This computer will run the tasks on your Quillmere account."), left);
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, secondary(subtitle));
    subtitle->setPalette(muted);
    column->addWidget(subtitle);

    auto* steps = new QWidget(left);
    steps->setObjectName(QStringLiteral("pair-steps"));
    auto* stepList = new QVBoxLayout(steps);
    stepList->setContentsMargins(0, 0, 0, 0);
    stepList->setSpacing(12);
    const QStringList stepTexts = {
        QStringLiteral("Point your iPhone's camera at the code, or open the link on any device signed in to "
                       "Quillmere."),
        QStringLiteral("Check the four words there match the ones here."),
        QStringLiteral("Press Pair. This window moves on by itself."),
    };
    for (qsizetype i = 0; i < stepTexts.size(); ++i) {
        auto* step = new QWidget(steps);
        auto* line = new QHBoxLayout(step);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* number = new QLabel(QString::asprintf("%lld", static_cast<long long>(i + 1)), step);
        number->setTextFormat(Qt::PlainText);
        number->setFixedSize(20, 20);
        number->setAlignment(Qt::AlignCenter);
        QFont numberFont = number->font();
        numberFont.setWeight(QFont::DemiBold);
        numberFont.setStyleHint(QFont::Monospace);
        number->setFont(numberFont);
        number->setStyleSheet(QStringLiteral("border: 1px solid rgba(128, 128, 128, 0.5); border-radius: 10px;"));
        line->addWidget(number, 0, Qt::AlignTop);
        line->addWidget(plainLabel(stepTexts[i], step), 1);
        stepList->addWidget(step);
    }
    column->addWidget(steps);

    // The address is read from the configuration at the click. It does not depend on an offer, so
    // this link is openable from the start and refresh leaves it alone.
    auto* account = new LinkLabel(left, [this] { openLink(model_.config().webBase); });
    account->setObjectName(QStringLiteral("pair-new-account"));
    account->setText(QStringLiteral("New to Quillmere? Create your account"));
    account->setAccessibleName(account->text());
    account->setOpenable(true);
    column->addWidget(account);
    // Said when this computer has nothing that opens a link, so a press is not met with silence.
    noOpener_ = plainLabel(QString(), left);
    noOpener_->setObjectName(QStringLiteral("pair-no-opener"));
    noOpener_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette quiet = noOpener_->palette();
    quiet.setColor(QPalette::WindowText, Views::secondaryColour());
    noOpener_->setPalette(quiet);
    noOpener_->hide();
    column->addWidget(noOpener_);

    error_ = new QWidget(left);
    error_->setObjectName(QStringLiteral("pair-error"));
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    auto* errorIcon = new QLabel(error_);
    errorIcon->setTextFormat(Qt::PlainText);
    errorIcon->setPixmap(QIcon::fromTheme(QStringLiteral("dialog-warning")).pixmap(16, 16));
    errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
    errorText_ = plainLabel(QString(), error_);
    errorText_->setObjectName(QStringLiteral("pair-error-text"));
    // Orange that reads as text on the window: the deeper tone on a light window, the bright one on
    // a dark window.
    QPalette orange = errorText_->palette();
    orange.setColor(QPalette::WindowText, Views::warningColour());
    errorText_->setPalette(orange);
    errorRow->addWidget(errorText_, 1);
    column->addWidget(error_);
    // A keyring problem stops the pairing until the user has mended it and asks again.
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"), left);
    tryAgain_->setObjectName(QStringLiteral("pair-try-again"));
    tryAgain_->setAccessibleName(tryAgain_->text());
    connect(tryAgain_, &QPushButton::clicked, this, [this] { model_.retryPairing(); });
    column->addWidget(tryAgain_, 0, Qt::AlignLeft);
    column->addStretch(1);
    // Only a horizontal alignment is given: a vertical one would shrink the column to its size
    // hint.
    row->addWidget(left, 0, Qt::AlignLeft);

    // Right column: the code panel, the link and the check words.
    auto* right = new QWidget(this);
    auto* stack = new QVBoxLayout(right);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->setAlignment(Qt::AlignCenter);
    auto* panel = new CodePanel(right);
    panel->setObjectName(QStringLiteral("pair-code-panel"));
    panel->setFixedSize(210, 210);
    auto* inside = new QVBoxLayout(panel);
    // Leaves 210 - 2 * 14 = 182 pixels each way for the bar or the code, which share this layout
    // and are never shown together.
    inside->setContentsMargins(14, 14, 14, 14);
    auto* busy = new QProgressBar(panel);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    progress_ = busy;
    progress_->setObjectName(QStringLiteral("pair-progress"));
    inside->addWidget(progress_, 0, Qt::AlignCenter);
    code_ = new QRCode(panel);
    code_->setObjectName(QStringLiteral("pair-qr"));
    inside->addWidget(code_);
    stack->addWidget(panel, 0, Qt::AlignHCenter);

    // Asks the model at the click, so the offer opened is the current one, and checks it again.
    // The label's own text cannot serve as the address, since linkText has cut it.
    link_ = new LinkLabel(right, [this] {
        if (const auto& offer = model_.offer(); offer && opensLink(QString::fromStdString(offer->url), model_.config()))
            openLink(QUrl(QString::fromStdString(offer->url)));
    });
    link_->setObjectName(QStringLiteral("pair-link"));
    link_->setAlignment(Qt::AlignHCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setWeight(QFont::Medium);
    link_->setFont(mono);
    stack->addWidget(link_, 0, Qt::AlignHCenter);

    words_ = new QWidget(right);
    words_->setObjectName(QStringLiteral("fingerprint-words"));
    auto* wordRow = new QHBoxLayout(words_);
    wordRow->setContentsMargins(0, 0, 0, 0);
    wordRow->setSpacing(6);
    stack->addWidget(words_, 0, Qt::AlignHCenter);
    row->addWidget(right, 0, Qt::AlignVCenter);

    // The screen is passed as receiver, so the callbacks end with it. Other fields are ignored,
    // and the names must match the model's spelling.
    model_.watch(this, [this](const QString& field) {
        if (field == QLatin1String("offer") || field == QLatin1String("pairingError")) refresh();
    });
    // Comes last, as refresh uses widgets from both columns; it also shows a state that was there
    // before the watch began.
    refresh();
}

void PairScreen::openLink(const QUrl& url) {
    // Text and visibility follow the latest try, so a link that opens clears the message left by
    // an earlier one that did not.
    const bool opened = open_(url);
    noOpener_->setText(opened ? QString() : Views::noOpenerText(url));
    noOpener_->setVisible(!opened);
}

bool PairScreen::opensLink(const QString& url, const HostConfig& config) {
    // Strict parsing turns down a malformed address instead of mending it. User info is refused
    // because a name before the host can make an address read as if it led elsewhere.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) return false;
    if (parsed.scheme() == QLatin1String("https")) return true;
    // A loopback test serves its pages from the configured origin over plain http.
    const QUrl origin = config.webBase;
    // Scheme, host and port must all match, and only when the configured origin is itself
    // loopback. A port that is not written counts as -1, so an address naming port 80 does not
    // match an origin that leaves it out.
    return HostConfig::isLoopbackURL(origin.toString().toStdString()) && parsed.scheme() == origin.scheme() &&
        parsed.host() == origin.host() && parsed.port() == origin.port();
}

QString PairScreen::linkText(const QString& url) {
    QString text = url;
    text.remove(QStringLiteral("https://"));
    return text;
}

void PairScreen::refresh() {
    const auto& offer = model_.offer();
    const QString url = offer ? QString::fromStdString(offer->url) : QString();
    // Without an offer this is false and url is empty, so the steps below clear what the previous
    // offer left.
    const bool openable = offer && opensLink(url, model_.config());
    // The bar spins only while a code is on its way: a keyring problem stops the pairing until the
    // user has mended it.
    const bool stopped = model_.pairingError() == std::optional<std::string>(PairingService::keyringText);
    progress_->setVisible(!openable && !stopped);
    code_->setVisible(openable);
    // An address that may not open is withheld here, while the link below still shows it as text.
    code_->setText(openable ? url : QString());
    link_->setVisible(offer.has_value());
    link_->setText(linkText(url));
    link_->setAccessibleName(linkText(url));
    // The cast holds because the constructor makes link_ a LinkLabel, a type the header does not
    // know.
    static_cast<LinkLabel*>(link_)->setOpenable(openable);

    auto* wordRow = static_cast<QHBoxLayout*>(words_->layout());
    // Takes out the previous offer's chips, or they would pile up beside the new ones. takeAt
    // passes the item to the caller and deleting it does not delete its widget, so the widget goes
    // first; an empty row gives null and ends the loop.
    while (auto* item = wordRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QStringList words;
    if (offer) {
        for (const auto& word : offer->words) {
            const QString text = QString::fromStdString(word);
            words << text;
            auto* chip = new QLabel(text, words_);
            chip->setTextFormat(Qt::PlainText);
            QFont f = chip->font();
            f.setWeight(QFont::DemiBold);
            chip->setFont(f);
            chip->setStyleSheet(
                QStringLiteral("padding: 4px 9px; border-radius: 6px; background: rgba(128, 128, 128, 0.3);"));
            wordRow->addWidget(chip);
        }
    }
    words_->setVisible(offer.has_value());
    // Gives screen readers the chips as one phrase: the words oak and river would read "Check
    // words: oak, river".
    words_->setAccessibleName(QStringLiteral("Check words: ") + words.join(QStringLiteral(", ")));

    const auto& error = model_.pairingError();
    error_->setVisible(error.has_value());
    errorText_->setText(error ? QString::fromStdString(*error) : QString());
    tryAgain_->setVisible(stopped);
}

}  // namespace quillmere::host
