#include "host/views/Views.h"

#include "platform/images/SystemSymbols.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillmere::host::Views {

namespace {

QString symbolName(std::string_view symbol) {
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
}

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
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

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
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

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

QString MiddleElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment() | Qt::TextSingleLine), shownText());
}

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
    box->setDefaultButton(QMessageBox::Cancel);
    // A message box sizes itself to its shortest line; the title bar shows the question too, and a
    // window manager cuts a title that is wider than its window.
    const int titleRoom = box->fontMetrics().horizontalAdvance(c.question) + 160;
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
        if (box->clickedButton() == action && onAction) onAction();
    });
    box->open();
}

void presentSheet(QWidget& sheet) {
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    sheet.raise();
    sheet.activateWindow();
}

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

QColor secondaryColour() { return darkAppearance() ? QColor(0x98, 0x98, 0x9f) : QColor(0x6e, 0x6e, 0x73); }
QColor errorColour() { return darkAppearance() ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x00, 0x15); }
QColor warningColour() { return darkAppearance() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x34, 0x00); }

}  // namespace quillmere::host::Views
