#pragma once
// The pieces the settings panes and the finish step are built of: a grouped form of sections, each
// section a box of rows (a title with an optional secondary line, and on the trailing side a value,
// a switch or a button) with an optional footer in the secondary style.

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quillmere::host::Form {

// A scrolling column that holds the sections; `column` is where they go.
QScrollArea* grouped(QWidget* parent, QVBoxLayout** column);
// A pane's sections rebuilt: the previous content widget (when any) leaves `column` and is deleted
// later, a new one takes its place at the top, and the column for its sections is returned.
QVBoxLayout* replaceContent(QVBoxLayout* column, QWidget*& content, QWidget* parent);
// A section with an optional header, added to `column`; its rows go into the returned box.
QGroupBox* section(QVBoxLayout* column, const QString& header = {});
// A row of the box: the title (accessible name of the row), the secondary line when given, and
// the trailing widget when given. The row is the returned widget.
QWidget* row(QGroupBox* box, const QString& title, const QString& secondary = {}, QWidget* trailing = nullptr);
// A row whose trailing side is a plain value text; `value` receives the label.
QWidget* valueRow(QGroupBox* box, const QString& title, const QString& value, QLabel** valueLabel = nullptr);
// The footer under a section, in the secondary style.
QLabel* footer(QVBoxLayout* column, const QString& text);
// A switch: a check box without its own text, named by the row's title for assistive tools.
QCheckBox* toggle(const QString& accessibleName, QWidget* parent);

}  // namespace quillmere::host::Form
