#pragma once
// Small building blocks of the host's views. Every label shows its text as plain text (names, paths
// and failures come from files and programs, never markup), and texts on buttons and menu items
// have "&" doubled so it shows instead of marking a shortcut.
#include <QColor>
#include <QString>

#include <string_view>

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace quillmere::host::Views {

// The text with "&" doubled, for a button or a menu item.
QString escapedForButton(const QString& text);
QLabel* plainLabel(const QString& text, QWidget* parent);
// Caption size, in the secondary colour unless another is given; wraps.
QLabel* captionLabel(const QString& text, QWidget* parent, const QColor& colour = QColor());
QPushButton* linkButton(const QString& text, QWidget* parent);
// A borderless button showing a symbol; the symbol's name is kept in the "symbol" property.
QToolButton* symbolButton(std::string_view symbol, QWidget* parent);
void setSymbol(QAbstractButton& button, std::string_view symbol);
// A label showing a symbol (name in the "symbol" property) in the secondary colour.
QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent);

QColor secondaryColour();
QColor errorColour();
QColor warningColour();

}  // namespace quillmere::host::Views
