/*
 * Builds a notice page in steps that its screen calls in turn. column lays out the page and hands
 * back an empty button row, the screen adds its buttons there, and defaultOnReturn ties the keys
 * to one of them. quitOr supplies the function to connect to a Quit button.
 */
#include "host/pairing/NoticePage.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace quillmere::host::NoticePage {

// The notice column: a symbol, a title and a line of explanation, centred, 18 apart. Returns the
// row that takes the buttons.
QHBoxLayout* column(QWidget* page, const QString& icon, const QString& title, const QString& body) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    // This stretch and the one at the end share the spare height, which keeps the notice in the
    // vertical middle.
    column->addStretch();
    auto* symbol = new QLabel(page);
    symbol->setTextFormat(Qt::PlainText);
    symbol->setObjectName(QStringLiteral("notice-symbol"));
    symbol->setPixmap(QIcon::fromTheme(icon).pixmap(44, 44));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("notice-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    QFont big = heading->font();
    big.setPixelSize(20);
    big.setWeight(QFont::DemiBold);
    heading->setFont(big);
    column->addWidget(heading);
    auto* text = new QLabel(body, page);
    text->setObjectName(QStringLiteral("notice-body"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont small = text->font();
    small.setPixelSize(13);
    text->setFont(small);
    QPalette muted = text->palette();
    QColor c = muted.color(QPalette::WindowText);
    // Fades the theme's own text colour, so this works on light and dark windows alike.
    c.setAlphaF(0.6);
    muted.setColor(QPalette::WindowText, c);
    text->setPalette(muted);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    // The caller adds the closing stretch after its buttons; without it they sit at the right
    // edge.
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    return buttons;
}

// Return and Enter press the default button while the notice has focus anywhere inside it.
void defaultOnReturn(QWidget* page, QPushButton* button) {
    button->setDefault(true);
    // Qt acts on a default button only in a dialog, and tells the main Return key from the
    // keypad's Enter, so a plain page needs a shortcut for each.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), page);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
}

std::function<void()> quitOr(std::function<void()> quit) {
    if (quit) return quit;
    return [] { QCoreApplication::quit(); };
}

}  // namespace quillmere::host::NoticePage
