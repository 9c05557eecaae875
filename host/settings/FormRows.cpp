/*
 * Builds the scrolling form, its sections and its rows with common margins, spacing and object
 * names. A pane takes a column from grouped or replaceContent, adds boxes to it with section, and
 * fills those with row or valueRow. Both columns end in a stretch that keeps the content at the
 * top, and section and footer insert ahead of it, so a column passed to them must end that way.
 */
#include "host/settings/FormRows.h"

#include "host/views/Views.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmere::host::Form {

QScrollArea* grouped(QWidget* parent, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("form"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its controls take the keyboard; the area itself shows no focus, so it is no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    // Installing the layout on the content widget makes that widget the column's parentWidget,
    // which section and footer use as parent for what they create.
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    layout->addStretch(1);
    scroll->setWidget(content);
    *column = layout;
    return scroll;
}

namespace {
// Sections go before the column's closing stretch.
void place(QVBoxLayout* column, QWidget* widget) { column->insertWidget(column->count() - 1, widget); }
}  // namespace

// The caller keeps `content` between calls; it is null the first time and points to the new widget
// afterwards.
QVBoxLayout* replaceContent(QVBoxLayout* column, QWidget*& content, QWidget* parent) {
    if (content) {
        column->removeWidget(content);
        // Deletion waits for the event loop, so the old widget is hidden now to keep it from
        // showing beside the new one. The delay also lets a control inside the old content trigger
        // the rebuild from its own signal.
        content->hide();
        content->deleteLater();
    }
    content = new QWidget(parent);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(8);
    sections->addStretch(1);
    // Index 0 puts it ahead of the column's own stretch.
    column->insertWidget(0, content);
    return sections;
}

QGroupBox* section(QVBoxLayout* column, const QString& header) {
    auto* box = new QGroupBox(header, column->parentWidget());
    box->setAccessibleName(header);
    // row adds to this layout through box->layout(), so a box given to row needs a layout, as it
    // has here.
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(10);
    place(column, box);
    return box;
}

QWidget* row(QGroupBox* box, const QString& title, const QString& secondary, QWidget* trailing) {
    auto* r = new QWidget(box);
    r->setAccessibleName(title);
    auto* line = new QHBoxLayout(r);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = Views::plainLabel(title, r);
    name->setObjectName(QStringLiteral("title"));
    texts->addWidget(name);
    if (!secondary.isEmpty()) {
        auto* second = Views::captionLabel(secondary, r);
        second->setObjectName(QStringLiteral("secondary"));
        texts->addWidget(second);
    }
    // The texts take all spare width, which pushes the trailing widget to the far side.
    line->addLayout(texts, 1);
    if (trailing) {
        // The row becomes the owner, so callers may create the trailing widget without a parent.
        trailing->setParent(r);
        line->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    box->layout()->addWidget(r);
    return r;
}

QWidget* valueRow(QGroupBox* box, const QString& title, const QString& value, QLabel** valueLabel) {
    // Has no parent until row adopts it below.
    auto* label = Views::plainLabel(value, nullptr);
    label->setObjectName(QStringLiteral("value"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setPalette(label->palette());
    if (valueLabel) *valueLabel = label;
    return row(box, title, {}, label);
}

QLabel* footer(QVBoxLayout* column, const QString& text) {
    auto* label = Views::captionLabel(text, column->parentWidget());
    label->setObjectName(QStringLiteral("footer"));
    label->setContentsMargins(8, 0, 8, 8);
    place(column, label);
    return label;
}

QCheckBox* toggle(const QString& accessibleName, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setAccessibleName(accessibleName);
    return box;
}

}  // namespace quillmere::host::Form
