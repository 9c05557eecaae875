#pragma once
// Small building blocks of the host's views. Every label shows its text as plain text (names, paths
// and failures come from files and programs, never markup), and texts on buttons and menu items
// have "&" doubled so it shows instead of marking a shortcut.
#include <functional>
#include <QColor>
#include <QLabel>
#include <QString>

#include <string_view>

class QAbstractButton;
class QMessageBox;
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

// One line of plain text, shortened in the middle only when its room is too small (a path, an
// address). Its text and size hint stay the whole text; it says so in the "elidesOnPurpose"
// property, which layout checks read.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent);
    void setFullText(const QString& text);
    // What shows at the label's width now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A question asked before an action: the dialog's title and main text (the same question), the
// explanation under it, the action's button (red when it destroys something) beside Cancel, which
// is the default.
struct Confirmation {
    QString question;
    QString explanation;
    QString action;
    bool destructive = false;
    bool warning = false;  // with the warning icon
};
// The dialog of a confirmation, not yet shown: wide enough for its title and its text, so neither
// is cut. `actionButton` receives the action's button.
QMessageBox* confirmationBox(const Confirmation& confirmation, QWidget* parent, QAbstractButton** actionButton);
// Asks without waiting: the box opens over `parent` and this returns at once; `onAction` runs if
// the user chooses the action (never for Cancel or a closed box). The box deletes itself.
void confirm(const Confirmation& confirmation, QWidget* parent, std::function<void()> onAction);
// Shows a sheet over its window: window-modal, raised and active above the window, so no window
// manager leaves it behind the window it blocks.
void presentSheet(QWidget& sheet);

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

QColor secondaryColour();
QColor errorColour();
QColor warningColour();

}  // namespace quillmere::host::Views
