#pragma once
// Small building blocks of the host's views. Every label shows its text as plain text (names, paths
// and failures come from files and programs, never markup), and texts on buttons and menu items
// have "&" doubled so it shows instead of marking a shortcut.
#include <functional>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <QUrl>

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
// manager leaves it behind the window it blocks. A sheet asked for while its window is not yet on
// the screen (one opened as the window first shows) waits until the window is, and while the sheet
// shows, the window it blocks hands the keyboard back to it whenever it is made active.
void presentSheet(QWidget& sheet);

// The controls of `root` that Tab may reach, in reading order: the order of its layouts, depth
// first, as they are laid out (top to bottom, leading to trailing), into the contents of scroll
// areas too. Windows of their own inside `root` are left out.
QList<QWidget*> readingOrder(QWidget& root);
// Moves the keyboard to the next (or previous) control of `root` in reading order that shows and
// can be used, round from the last to the first; false when there is none. A view whose rows are
// rebuilt as the model changes answers Tab with it: Qt's own order is the order the controls were
// made in, which puts rebuilt rows after everything made before them.
bool focusInReadingOrder(QWidget& root, bool next);

// The edge colour of a control drawn on `palette`'s window ground: the text colour part way
// toward the ground, as far as it still stands out from the ground at 3:1 or more.
QColor boundaryColour(const QPalette& palette);

// The host's style over the desktop's: check boxes and radio buttons get an edge in the boundary
// colour, since the desktop styles draw an empty box in the field colour with a border a shade off
// the window's, which a dark window all but hides.
class ReadableStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override;
};

// Said when nothing on this computer opened `url` (no browser, no desktop handler): where to go.
QString noOpenerText(const QUrl& url);

// The dark appearance of demo pictures (-DemoDark).
QPalette demoDarkPalette();

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

QColor secondaryColour();
QColor errorColour();
QColor warningColour();

}  // namespace quillmere::host::Views
