#include "share-extension/MacShareController.h"

#include "platform/images/SystemSymbols.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmere::share {
namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label with a small symbol in front of it.
QWidget* iconLine(std::string_view symbol, QLabel* text, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(line);
    icon->setPixmap(platform::SystemSymbols::icon(symbol).pixmap(16, 16));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return line;
}

// Rows go later (a row may be the sender of the click that rebuilt them); nameless and hidden
// until then, so nothing finds or shows them.
void retire(QLayoutItem* item) {
    if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->setObjectName({});
        widget->deleteLater();
    }
    delete item;
}

void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) retire(item);
}

}  // namespace

QString MacShareController::routeName(const core::ShareRoute& route) {
    if (const auto* existing = std::get_if<core::ShareRoute::ExistingTask>(&route.value))
        return "share-task-" + QString::fromStdString(existing->id);
    if (std::holds_alternative<core::ShareRoute::ReadLater>(route.value)) return "share-route-readLater";
    if (std::holds_alternative<core::ShareRoute::MakePictures>(route.value)) return "share-route-makePictures";
    return "share-route-newTask";
}

MacShareController::MacShareController(MacSheet& sheet, QUrl webOrigin, QWidget* parent)
    : QWidget(parent), sheet_(sheet), webOrigin_(std::move(webOrigin)) {
    setWindowTitle("Share to Quillmere");
    setFixedSize(width, height);
    setAcceptDrops(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    reading_ = new QWidget(this);
    reading_->setObjectName("share-reading");
    {
        auto* column = new QVBoxLayout(reading_);
        column->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(reading_);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        column->addWidget(busy);
        column->addWidget(plainLabel(MacSheet::readingText, reading_));
    }
    stack->addWidget(reading_);

    error_ = plainLabel({}, this);
    error_->setObjectName("share-error");
    error_->setWordWrap(true);
    error_->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(error_);

    content_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        link_ = plainLabel({}, content_);
        link_->setWordWrap(true);
        link_->setMaximumHeight(link_->fontMetrics().lineSpacing() * 2 + 2);
        link_->setObjectName("share-link");
        column->addWidget(iconLine("link", link_, content_));
        preview_ = new QLabel(content_);
        preview_->setObjectName("share-preview");
        preview_->setMaximumHeight(90);
        column->addWidget(preview_);
        names_ = plainLabel({}, content_);
        names_->setObjectName("share-files");
        names_->setWordWrap(true);
        names_->setMaximumHeight(names_->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(names_);
        note_ = new QPlainTextEdit(content_);
        note_->setObjectName("share-note");
        note_->setPlaceholderText("Add a note (optional)");
        note_->setTabChangesFocus(true);
        note_->setFixedHeight(note_->fontMetrics().lineSpacing() * 3 + 12);
        column->addWidget(note_);
        routes_ = new QVBoxLayout();
        routes_->setSpacing(2);
        column->addLayout(routes_);
        query_ = new QLineEdit(content_);
        query_->setObjectName("share-query");
        query_->setPlaceholderText("Add to a task");
        column->addWidget(query_);
        auto* scroll = new QScrollArea(content_);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget(scroll);
        taskRows_ = new QVBoxLayout(list);
        taskRows_->setContentsMargins(0, 0, 0, 0);
        taskRows_->setSpacing(2);
        taskRows_->addStretch();
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
    }
    stack->addWidget(content_, 1);

    savedLines_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(savedLines_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        column->addWidget(iconLine("checkmark.circle", plainLabel("Saved on this computer", savedLines_), savedLines_));
        column->addWidget(plainLabel("Quillmere Host will sync it when connected.", savedLines_));
        auto* bar = new QHBoxLayout();
        auto* open = new QPushButton("Open in Quillmere", savedLines_);
        open->setObjectName("share-open");
        open->setFlat(true);
        connect(open, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(webOrigin_); });
        bar->addWidget(open);
        bar->addStretch();
        auto* done = new QPushButton("Done", savedLines_);
        done->setObjectName("share-done");
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, [this] { finish(0); });
        bar->addWidget(done);
        column->addLayout(bar);
        column->addStretch();
    }
    stack->addWidget(savedLines_, 1);

    actions_ = new QWidget(this);
    {
        auto* row = new QHBoxLayout(actions_);
        row->setContentsMargins(0, 0, 0, 0);
        auto* cancel = new QPushButton("Cancel", actions_);
        cancel->setObjectName("share-cancel");
        connect(cancel, &QPushButton::clicked, this, [this] { finish(1); });
        row->addWidget(cancel);
        row->addStretch();
        save_ = new QPushButton("Save", actions_);
        save_->setObjectName("share-save");
        save_->setDefault(true);
        connect(save_, &QPushButton::clicked, this, [this] { sheet_.save(); });
        row->addWidget(save_);
    }
    stack->addWidget(actions_);

    connect(note_, &QPlainTextEdit::textChanged, this, [this] { sheet_.setNote(note_->toPlainText().toStdString()); });
    connect(
        query_, &QLineEdit::textChanged, this, [this](const QString& text) { sheet_.setQuery(text.toStdString()); });
    connect(&sheet_, &MacSheet::changed, this, &MacShareController::refresh);
    refresh();
}

QPushButton* MacShareController::rowButton(
    const QString& title, bool selected, const core::ShareRoute& route, const QString& name) {
    // Titles come from the person's tasks: an "&" is text, not a keyboard mnemonic.
    auto* button = new QPushButton(QString(title).replace('&', "&&"));
    button->setObjectName(name);
    button->setFlat(true);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setIcon(platform::SystemSymbols::icon(selected ? "checkmark.circle.fill" : "circle"));
    button->setStyleSheet("text-align: left");
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, [this, route] { sheet_.select(route); });
    return button;
}

void MacShareController::refresh() {
    const bool saved = sheet_.saved();
    const bool failed = sheet_.error().has_value();
    const bool ready = sheet_.box().has_value() && !failed && !saved;
    savedLines_->setVisible(saved);
    actions_->setVisible(!saved);
    error_->setVisible(failed && !saved);
    error_->setText(QString::fromStdString(sheet_.error().value_or("")));
    reading_->setVisible(!failed && !saved && !sheet_.box());
    content_->setVisible(ready);
    save_->setEnabled(sheet_.canSave());
    if (!ready) return;

    const auto& url = sheet_.url();
    link_->parentWidget()->setVisible(url.has_value());
    link_->setText(QString::fromStdString(sheet_.label().value_or(url.value_or(""))));

    QPixmap picture;
    if (const auto& png = sheet_.preview()) picture.loadFromData(png->data(), static_cast<uint>(png->size()), "PNG");
    preview_->setVisible(!picture.isNull());
    if (!picture.isNull())
        preview_->setPixmap(picture.scaledToHeight(std::min(90, picture.height()), Qt::SmoothTransformation));

    QStringList names;
    for (const auto& file : sheet_.files()) names << QString::fromStdString(file.name);
    names_->setVisible(!names.isEmpty());
    names_->setText(names.join(", "));

    const QString note = QString::fromStdString(sheet_.note());
    if (note_->toPlainText() != note) note_->setPlainText(note);
    const QString query = QString::fromStdString(sheet_.query());
    if (query_->text() != query) query_->setText(query);

    clear(routes_);
    const auto& box = *sheet_.box();
    for (const auto& route : sheet_.routeOptions(box.uid(), sheet_.tasks()).shortcuts) {
        QString title = "New task";
        if (std::holds_alternative<core::ShareRoute::ReadLater>(route.value)) title = "Read later in Discover";
        if (std::holds_alternative<core::ShareRoute::MakePictures>(route.value)) title = "Make pictures from it";
        auto* row = rowButton(title, route == sheet_.route(), route, routeName(route));
        routes_->addWidget(row);
        row->show();
    }
    while (taskRows_->count() > 1) retire(taskRows_->takeAt(0));
    int at = 0;
    for (const auto& task : sheet_.visibleTasks()) {
        const auto route = core::ShareRoute::existingTask(task.id);
        auto* row = rowButton(QString::fromStdString(task.title), route == sheet_.route(), route, routeName(route));
        taskRows_->insertWidget(at++, row);
        row->show();
    }
}

void MacShareController::finish(int status) {
    if (finished_) return;
    finished_ = true;
    emit finished(status);
}

void MacShareController::closeEvent(QCloseEvent* event) {
    finish(1);
    event->accept();
}

void MacShareController::dragEnterEvent(QDragEnterEvent* event) {
    if (!sheet_.saved()) event->acceptProposedAction();
}

void MacShareController::dropEvent(QDropEvent* event) {
    if (readDrop(*event->mimeData())) event->acceptProposedAction();
}

bool MacShareController::readDrop(const QMimeData& mime) {
    // After a failed save the person can only cancel and share again.
    if (sheet_.saved() || sheet_.error() == std::optional<std::string>(MacSheet::saveFailureText)) return false;
    sheet_.load(ShareInput::fromMimeData(mime));
    return true;
}

}  // namespace quillmere::share
