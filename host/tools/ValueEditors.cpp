/*
 * Lets the user edit a vector in place through rows of text fields. Both editors hold a reference
 * to the caller's vector: typing writes straight into it, while adding or removing an element
 * changes it and then calls rebuild() to make the rows anew. They differ in how a row finds its
 * element: ListEditor uses the position, since plain strings have no identity, and ValuesEditor
 * uses the value's id. Typing causes no rebuild, which would take the cursor out of the field.
 */
#include "host/tools/ValueEditors.h"

#include "host/views/Views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere::host {

namespace {

// Widgets are hidden now and deleted later, since rebuild() is called from the click handler of a
// remove button inside one of these rows. The layout item does not own its widget and is deleted
// at once.
void clearLayout(QLayout& layout) {
    while (auto* item = layout.takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

ListEditor::ListEditor(QString title, std::vector<std::string>& items, QWidget* parent)
    : QWidget(parent), items_(items) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = Views::plainLabel(title, this);
    label->setObjectName("list-editor-title");
    row->addWidget(label, 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(4);
    stack->addLayout(rows_);
    auto* add = Views::linkButton(QStringLiteral("Add an argument"), this);
    add->setObjectName("list-add");
    connect(add, &QPushButton::clicked, this, [this] {
        // The new argument is an empty string, and it is part of the bound list from this moment,
        // even if nothing is ever typed.
        items_.emplace_back();
        rebuild();
    });
    stack->addWidget(add, 0, Qt::AlignRight);
    row->addLayout(stack, 1);
    rebuild();
}

// Must follow every change in the number or order of items, because each row remembers its
// position. After removing position 1 from {a, b, c}, c moves to position 1; its old row would
// still write to position 2, which no longer exists.
void ListEditor::rebuild() {
    clearLayout(*rows_);
    for (std::size_t position = 0; position < items_.size(); ++position) {
        auto* line = new QWidget(this);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* field = new QLineEdit(QString::fromStdString(items_[position]), line);
        field->setObjectName("list-item");
        // The guarded binding: a row still on screen after its item went away writes nothing.
        connect(field, &QLineEdit::textEdited, this, [this, position](const QString& text) {
            // textEdited reports the user's typing only, not text set by code, so filling a field
            // never writes back.
            if (position < items_.size()) items_[position] = text.toStdString();
        });
        auto* remove = Views::symbolButton("minus.circle", line);
        remove->setObjectName("list-remove");
        remove->setAccessibleName(QStringLiteral("Remove"));
        remove->setAccessibleDescription(QString::fromStdString(items_[position]));
        connect(remove, &QToolButton::clicked, this, [this, position] {
            // Same guard as for typing: a click from an outdated row must not erase beyond the
            // end.
            if (position >= items_.size()) return;
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
            rebuild();
        });
        layout->addWidget(field, 1);
        layout->addWidget(remove);
        rows_->addWidget(line);
    }
}

// The title also decides behaviour: rows added under exactly "Headers" start locked, so rewording
// or translating that title changes the default. `title` is copied to the base class, not moved,
// as it is read again for this comparison.
ValuesEditor::ValuesEditor(
    QString title, QString addTitle, QString placeholder, std::vector<ToolValue>& values, QWidget* parent)
    : QGroupBox(title, parent), values_(values), placeholder_(std::move(placeholder)),
      newRowsSecret_(title == QStringLiteral("Headers")) {
    auto* stack = new QVBoxLayout(this);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(4);
    stack->addLayout(rows_);
    auto* add = Views::linkButton(addTitle, this);
    add->setObjectName("values-add");
    connect(add, &QPushButton::clicked, this, [this] {
        // Two fresh rows have the same empty name and text, so just their ids tell them apart.
        values_.push_back(ToolValue("", "", newRowsSecret_));
        rebuild();
    });
    stack->addWidget(add, 0, Qt::AlignLeft);
    auto* footer = Views::captionLabel(QString::fromUtf8(footerText), this);
    footer->setObjectName("values-footer");
    stack->addWidget(footer);
    rebuild();
}

// Returns null when the value has been removed, which callers must test. The pointer leads into
// the vector and is good only until the next add or remove, so handlers look it up afresh and do
// not keep it.
ToolValue* ValuesEditor::find(const std::string& id) {
    const auto it = std::find_if(values_.begin(), values_.end(), [&](const ToolValue& v) { return v.id == id; });
    return it == values_.end() ? nullptr : &*it;
}

void ValuesEditor::rebuild() {
    clearLayout(*rows_);
    for (const auto& value : values_) rows_->addWidget(makeRow(value));
}

// `value` is read only while the row is being built. The handlers keep its id instead, because
// adding or removing values can move the elements in memory.
QWidget* ValuesEditor::makeRow(const ToolValue& value) {
    auto* row = new QWidget(this);
    row->setObjectName("value-row");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* name = new QLineEdit(QString::fromStdString(value.key), row);
    name->setObjectName("value-name");
    name->setAccessibleName(QStringLiteral("Name"));
    name->setPlaceholderText(placeholder_);
    name->setFixedWidth(150);
    auto* text = new QLineEdit(QString::fromStdString(value.value), row);
    text->setObjectName("value-text");
    text->setAccessibleName(QStringLiteral("Value"));
    auto* lock = Views::symbolButton(value.secret ? "lock.fill" : "lock.open", row);
    lock->setObjectName("value-lock");
    lock->setCheckable(true);
    lock->setChecked(value.secret);
    lock->setAccessibleName(QStringLiteral("Secret"));
    auto* remove = Views::symbolButton("minus.circle", row);
    remove->setObjectName("value-remove");
    remove->setAccessibleName(QStringLiteral("Remove"));
    remove->setAccessibleDescription(QString::fromStdString(value.key));

    // Read once per row. A stored secret with an empty field shows "Saved. Type to replace.", so
    // the user can tell it from one that was never entered; unlocked, the same field shows
    // "Value".
    const bool stored = value.storedRef.has_value();
    const auto show = [text, lock, stored](bool secret) {
        text->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
        text->setPlaceholderText(
            secret && stored ? QStringLiteral("Saved. Type to replace.") : QStringLiteral("Value"));
        Views::setSymbol(*lock, secret ? "lock.fill" : "lock.open");
        lock->setToolTip(
            secret ? QStringLiteral("Secret: saved securely on this computer") : QStringLiteral("Mark as secret"));
    };
    // Needed for the first display: setChecked() above ran before the toggled handler was
    // connected.
    show(value.secret);

    const std::string id = value.id;
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString& t) {
        if (auto* v = find(id)) v->key = t.toStdString();
    });
    connect(text, &QLineEdit::textEdited, this, [this, id](const QString& t) {
        if (auto* v = find(id)) v->value = t.toStdString();
    });
    // Changes the row in place instead of rebuilding, so text already typed stays and is merely
    // masked or revealed.
    connect(lock, &QToolButton::toggled, this, [this, id, show](bool secret) {
        if (auto* v = find(id)) v->secret = secret;
        show(secret);
    });
    connect(remove, &QToolButton::clicked, this, [this, id] {
        // Compares with the handler's own copy of the id, which stays valid while elements shift
        // during the erase. If the value is already gone, nothing is erased.
        std::erase_if(values_, [&](const ToolValue& v) { return v.id == id; });
        rebuild();
    });
    layout->addWidget(name);
    layout->addWidget(text, 1);
    layout->addWidget(lock);
    layout->addWidget(remove);
    return row;
}

}  // namespace quillmere::host
