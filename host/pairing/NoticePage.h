#pragma once
// The layout the setup window's notices share: a symbol, a title and a line of explanation with a
// row of buttons, the default button on Return, and the quit a notice's Quit button calls.

#include <QString>

#include <functional>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace quillmere::host::NoticePage {

// The notice column: a symbol, a title and a line of explanation, centred, 18 apart. Returns the
// row that takes the buttons.
QHBoxLayout* column(QWidget* page, const QString& icon, const QString& title, const QString& body);

// Return and Enter press the default button while the notice has focus anywhere inside it.
void defaultOnReturn(QWidget* page, QPushButton* button);

// `quit`, or the application's quit when none is given.
std::function<void()> quitOr(std::function<void()> quit);

}  // namespace quillmere::host::NoticePage
