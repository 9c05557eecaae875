/*
 * Shows a MacSheet as a fixed-size Qt window and passes what the person does back to it. The sheet
 * holds the state of the share: input goes to sheet methods, the sheet's changed signal runs
 * refresh(), and refresh() derives from the sheet which panels show and what is in them. Version
 * numbers for the read and for the rows spare it rebuilding what has not changed. The window
 * itself keeps early keystrokes, a pending cancel and whether it has already ended. It ends
 * through finish(), with 0 from the saved lines' Done or Return and 1 from cancelling or closing.
 */
#include "share-extension/MacShareController.h"

#include "platform/images/AppIcons.h"
#include "platform/images/SystemSymbols.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quillmere::share {
namespace {

// QLabel guesses by default whether its text is rich text. Link labels, file names and errors are
// not written here, so markup in them has to show as plain characters.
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
    // The layout makes the line the parent of the text label. refresh() relies on this: hiding
    // link_->parentWidget() hides the symbol together with the text.
    row->addWidget(text, 1);
    return line;
}

}  // namespace

// Object names by which a row can be found: a task with the id 42 gives share-task-42, the other
// routes have fixed names, and whatever matches none of the tests counts as a new task.
QString MacShareController::routeName(const core::ShareRoute& route) {
    if (const auto* existing = std::get_if<core::ShareRoute::ExistingTask>(&route.value))
        return "share-task-" + QString::fromStdString(existing->id);
    if (std::holds_alternative<core::ShareRoute::ReadLater>(route.value)) return "share-route-readLater";
    if (std::holds_alternative<core::ShareRoute::MakePictures>(route.value)) return "share-route-makePictures";
    return "share-route-newTask";
}

// Builds all panels once; afterwards refresh() only shows, hides and fills them. The sheet is held
// by reference and not owned, so it has to outlive the window.
MacShareController::MacShareController(MacSheet& sheet, QUrl webOrigin, QWidget* parent)
    : QWidget(parent), sheet_(sheet), webOrigin_(std::move(webOrigin)) {
    setWindowTitle("Share to Quillmere");
    setWindowIcon(platform::AppIcons::applicationIcon());
    selectedIcon_ = platform::SystemSymbols::icon(selectedSymbol);
    unselectedIcon_ = platform::SystemSymbols::icon(unselectedSymbol);
    setFixedSize(width, height);
    setAcceptDrops(true);
    // While the share is read the note is hidden, and Qt would put the focus on Cancel, where the
    // first Space typed would drop the share. The window holds it instead and keeps what is typed
    // for the note, which takes the focus as soon as it shows.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    reading_ = new QWidget(this);
    reading_->setObjectName("share-reading");
    {
        auto* column = new QVBoxLayout(reading_);
        column->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(reading_);
        // An empty range turns the bar into a busy indicator, as the length of the read is not
        // known.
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
        // Room for two lines: with a line spacing of 17 the limit is 36 pixels, and a longer link
        // is cut off instead of pushing the note out of the fixed-size window.
        link_->setMaximumHeight(link_->fontMetrics().lineSpacing() * 2 + 2);
        link_->setObjectName("share-link");
        column->addWidget(iconLine(linkSymbol, link_, content_));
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
        // Tab moves on to the routes instead of putting a tab character into the note.
        note_->setTabChangesFocus(true);
        // The editor would take Return as a line break, so eventFilter() has to see the key first.
        note_->installEventFilter(this);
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
        taskList_ = list;
        taskRows_ = new QVBoxLayout(list);
        taskRows_->setContentsMargins(0, 0, 0, 0);
        taskRows_->setSpacing(2);
        // This stretch has to remain the last item: refreshRows() inserts new task rows just
        // before it.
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
        column->addWidget(iconLine(savedSymbol, plainLabel("Saved on this computer", savedLines_), savedLines_));
        column->addWidget(plainLabel("Quillmere Host will sync it when connected.", savedLines_));
        auto* bar = new QHBoxLayout();
        auto* open = new QPushButton("Open in Quillmere", savedLines_);
        open->setObjectName("share-open");
        open->setFlat(true);
        connect(open, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(webOrigin_); });
        bar->addWidget(open);
        bar->addStretch();
        auto* done = new QPushButton("Done", savedLines_);
        done_ = done;
        done->setObjectName("share-done");
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, [this] { finish(0); });
        bar->addWidget(done);
        column->addLayout(bar);
        column->addStretch();
    }
    stack->addWidget(savedLines_, 1);

    saving_ = new QWidget(this);
    saving_->setObjectName("share-saving");
    {
        auto* column = new QVBoxLayout(saving_);
        column->setContentsMargins(0, 0, 0, 0);
        progress_ = new QProgressBar(saving_);
        progress_->setObjectName("share-progress");
        progress_->setTextVisible(false);
        column->addWidget(progress_);
    }
    stack->addWidget(saving_);

    actions_ = new QWidget(this);
    {
        auto* row = new QHBoxLayout(actions_);
        row->setContentsMargins(0, 0, 0, 0);
        auto* cancel = new QPushButton("Cancel", actions_);
        cancel->setObjectName("share-cancel");
        cancel_ = cancel;
        connect(cancel, &QPushButton::clicked, this, [this] { this->cancel(); });
        row->addWidget(cancel);
        row->addStretch();
        save_ = new QPushButton("Save", actions_);
        save_->setObjectName("share-save");
        save_->setDefault(true);
        connect(save_, &QPushButton::clicked, this, [this] { sheet_.save(); });
        row->addWidget(save_);
    }
    stack->addWidget(actions_);

    // Should the sheet answer with changed, refresh() finds the same text in the editor and leaves
    // it alone, so the exchange ends there.
    connect(note_, &QPlainTextEdit::textChanged, this, [this] { sheet_.setNote(note_->toPlainText().toStdString()); });
    connect(
        query_, &QLineEdit::textChanged, this, [this](const QString& text) { sheet_.setQuery(text.toStdString()); });
    connect(&sheet_, &MacSheet::changed, this, &MacShareController::refresh);
    // The sheet may have been loaded before the signal was connected, so the first pass is made by
    // hand.
    refresh();
}

QPushButton* MacShareController::newRow(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCheckable(true);
    button->setStyleSheet("text-align: left");
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

void MacShareController::showRow(
    QPushButton* button, const QString& title, bool selected, const core::ShareRoute& route, const QString& name) {
    // Titles come from the person's tasks: an "&" is text, not a keyboard mnemonic.
    button->setText(QString(title).replace('&', "&&"));
    button->setObjectName(name);
    button->setChecked(selected);
    button->setIcon(selected ? selectedIcon_ : unselectedIcon_);
    // A reused row is still connected to its earlier route; without this, one click would select
    // both the old route and the new one. The new connection keeps its own copy of the route, as
    // the row outlives the loop that passes it in.
    button->disconnect(this);
    connect(button, &QPushButton::clicked, this, [this, route] { sheet_.select(route); });
    button->show();
}

void MacShareController::refresh() {
    // Cancel pressed during the filing takes effect once it has ended: with nothing filed the
    // window goes; with the record whole the saved lines say so.
    if (cancelling_ && !sheet_.saving() && !sheet_.saved()) {
        finish(1);
        return;
    }
    const bool saved = sheet_.saved();
    const bool failed = sheet_.error().has_value();
    const bool saving = sheet_.saving();
    // Exactly one of four panels shows: the saved lines win over an error, an error wins over the
    // content, and the reading panel is left for when there is no box yet. The progress bar is
    // separate and appears below the content.
    const bool ready = sheet_.box().has_value() && !failed && !saved;
    savedLines_->setVisible(saved);
    actions_->setVisible(!saved);
    error_->setVisible(failed && !saved);
    error_->setText(QString::fromStdString(sheet_.error().value_or("")));
    reading_->setVisible(!failed && !saved && !sheet_.box());
    content_->setVisible(ready);
    content_->setEnabled(!saving);
    saving_->setVisible(saving);
    if (saving) {
        const auto [filed, total] = sheet_.progress();
        // The total is raised to at least 1, since a range of 0 to 0 would show a busy indicator.
        // The value is held within it: 0 of 0 shows as 0 of 1, and 7 of 5 as 5 of 5.
        progress_->setRange(0, static_cast<int>(std::max<std::int64_t>(total, 1)));
        progress_->setValue(static_cast<int>(std::min(filed, std::max<std::int64_t>(total, 1))));
    }
    save_->setEnabled(sheet_.canSave());
    // One request to cancel is enough; the button stays off while the filing winds down.
    cancel_->setEnabled(!cancelling_);
    if (saved) {
        done_->setFocus();
    } else if (!ready || saving) {
        // Nothing there to type into: the window keeps the focus, so no key lands on a button.
        if (!hasFocus()) setFocus();
    }
    // What follows needs the box: refreshRows() dereferences it without a check.
    if (!ready) return;

    bool newRead = false;
    // Link, picture and file names change only with a new read, so the picture is not decoded
    // again at each keystroke in the note.
    if (readShown_ != sheet_.readVersion()) {
        newRead = true;
        readShown_ = sheet_.readVersion();
        const auto& url = sheet_.url();
        link_->parentWidget()->setVisible(url.has_value());
        link_->setText(QString::fromStdString(sheet_.label().value_or(url.value_or(""))));

        QPixmap picture;
        if (const auto& png = sheet_.preview())
            picture.loadFromData(png->data(), static_cast<uint>(png->size()), "PNG");
        // A missing preview and one that does not decode both leave the pixmap null, and the label
        // is hidden. Otherwise the picture is scaled down to 90 pixels high but never up: 400 x
        // 300 becomes 120 x 90, while one 60 high keeps its size.
        preview_->setVisible(!picture.isNull());
        if (!picture.isNull())
            preview_->setPixmap(picture.scaledToHeight(std::min(90, picture.height()), Qt::SmoothTransformation));

        QStringList names;
        for (const auto& file : sheet_.files()) names << QString::fromStdString(file.name);
        names_->setVisible(!names.isEmpty());
        names_->setText(names.join(", "));
    }

    const QString note = QString::fromStdString(sheet_.note());
    // setPlainText puts the cursor at the start and clears the undo history, so it runs only when
    // the sheet's note really differs from what is shown.
    if (note_->toPlainText() != note) note_->setPlainText(note);
    // hasFocus() asks about the window itself, not its children: it is true while the window holds
    // the focus in the note's place, and false once the person is in the note or the task search.
    if (newRead || (!saving && hasFocus())) {
        // The note takes the focus once the share is read, with what was typed while it was read
        // after the note the share brought.
        note_->setFocus();
        note_->moveCursor(QTextCursor::End);
        // The buffer is emptied before the insertion, because inserting signals textChanged and
        // can lead back into refresh(), which would otherwise insert the same text again.
        if (!typedEarly_.isEmpty()) note_->insertPlainText(std::exchange(typedEarly_, QString()));
    }
    const QString query = QString::fromStdString(sheet_.query());
    if (query_->text() != query) query_->setText(query);

    // The mark on the chosen row is also set in refreshRows(), so it follows a new route only when
    // this version moves.
    if (rowsShown_ != sheet_.rowsVersion()) {
        rowsShown_ = sheet_.rowsVersion();
        refreshRows();
    }
}

// Call only with a box present. Shortcuts and tasks each have a list of buttons that grows as
// needed and never shrinks; every pass fills it from the front and hides the rest.
void MacShareController::refreshRows() {
    const auto& box = *sheet_.box();
    // Rows are reused: one that is clicked changes the route and stays, shown anew.
    auto place = [this](std::vector<QPushButton*>& rows, std::size_t at, QWidget* parent, auto add) {
        // Callers count up from 0, so the index is at most one past the end, and a single new
        // button makes it valid.
        if (at == rows.size()) {
            rows.push_back(newRow(parent));
            add(rows.back());
        }
        return rows[at];
    };
    auto hideFrom = [](std::vector<QPushButton*>& rows, std::size_t from) {
        for (std::size_t i = from; i < rows.size(); ++i) {
            // Nameless while hidden, so nothing finds a row that is not shown.
            rows[i]->hide();
            rows[i]->setObjectName({});
        }
    };

    std::size_t at = 0;
    for (const auto& route : sheet_.routeOptions(box.uid(), sheet_.tasks()).shortcuts) {
        QString title = "New task";
        if (std::holds_alternative<core::ShareRoute::ReadLater>(route.value)) title = "Read later in Discover";
        if (std::holds_alternative<core::ShareRoute::MakePictures>(route.value)) title = "Make pictures from it";
        auto* row = place(routeButtons_, at++, content_, [this](QPushButton* b) { routes_->addWidget(b); });
        showRow(row, title, route == sheet_.route(), route, routeName(route));
    }
    hideFrom(routeButtons_, at);

    at = 0;
    for (const auto& task : sheet_.visibleTasks()) {
        const auto route = core::ShareRoute::existingTask(task.id);
        auto* row = place(taskButtons_, at, taskList_, [this](QPushButton* b) {
            // Before the stretch that keeps the rows at the top.
            taskRows_->insertWidget(taskRows_->count() - 1, b);
        });
        ++at;
        showRow(row, QString::fromStdString(task.title), route == sheet_.route(), route, routeName(route));
    }
    // After five tasks, a search that leaves two hides rows 2 to 4; if four match next, rows 2 and
    // 3 are used again and nothing is created.
    hideFrom(taskButtons_, at);
}

// True means the key is used up. False, when Save is hidden or disabled, lets it go on, so in the
// note it breaks the line.
bool MacShareController::pressReturn() {
    if (sheet_.saved()) {
        finish(0);
        return true;
    }
    if (!save_->isVisible() || !save_->isEnabled()) return false;
    save_->click();
    return true;
}

bool MacShareController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == note_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the main Return key and the keypad's Enter as different keys.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Shift+Return is the note's own: it breaks the line.
        if (enter && !(key->modifiers() & Qt::ShiftModifier) && pressReturn()) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Gets the keys typed while the window itself has the focus, and those a focused child did not
// accept.
void MacShareController::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier) && pressReturn()) {
        event->accept();
        return;
    }
    // Typed while the share is still read: it goes into the note once that shows. A bounded buffer,
    // as a person types, not what a stuck key could pile up.
    const QString text = event->text();
    const bool reading = !sheet_.box() && !sheet_.error() && !sheet_.saved();
    // Keys such as Escape and Backspace carry control characters as their text; the test on the
    // first character keeps them out of the note.
    const bool printable = !enter && !text.isEmpty() && text.at(0).isPrint();
    if (reading && printable && typedEarly_.size() < 4096) {
        typedEarly_ += text;
        event->accept();
        return;
    }
    // The share was read between this key and the one before it, and the key reached the window
    // before the note had taken the focus: it is the note's too.
    if (printable && note_->isVisible() && note_->isEnabled() && !sheet_.saving()) {
        note_->setFocus();
        note_->moveCursor(QTextCursor::End);
        note_->insertPlainText(text);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Outside a save this ends the window at once. During one it only asks the sheet to stop, and
// refresh() ends the window when the filing is over. The flag is set before cancelSave(), so a
// changed signal sent from inside that call already finds it; the refresh afterwards turns Cancel
// off even if no signal came.
void MacShareController::cancel() {
    if (!sheet_.saving()) {
        finish(1);
        return;
    }
    cancelling_ = true;
    sheet_.cancelSave();
    refresh();
}

// Several paths lead here, and the first status wins: if the window is closed after Done has
// reported 0, the 1 from closeEvent() is dropped. The window is not closed here; that is left to
// whoever receives the signal.
void MacShareController::finish(int status) {
    if (finished_) return;
    finished_ = true;
    emit finished(status);
}

void MacShareController::closeEvent(QCloseEvent* event) {
    // Closing while the share is filed is Cancel: the window stays until the filing has ended.
    if (sheet_.saving()) {
        event->ignore();
        cancel();
        return;
    }
    finish(1);
    event->accept();
}

// Refuses a drag only once the share is saved; the stricter test is made by readDrop() at the
// drop.
void MacShareController::dragEnterEvent(QDragEnterEvent* event) {
    if (!sheet_.saved()) event->acceptProposedAction();
}

void MacShareController::dropEvent(QDropEvent* event) {
    if (readDrop(*event->mimeData())) event->acceptProposedAction();
}

// True means that the drop was handed to the sheet, not that its content could be read. An error
// other than the save failure does not stand in the way, so a new drop can follow it.
bool MacShareController::readDrop(const QMimeData& mime) {
    // After a failed save the person can only cancel and share again; while the box still opens for
    // the last share, a new one is not taken.
    if (sheet_.saved() || sheet_.saving() || sheet_.reading() ||
        sheet_.error() == std::optional<std::string>(MacSheet::saveFailureText))
        return false;
    // The mime data belongs to the drop event, so it is turned into a ShareInput before the
    // handler returns.
    sheet_.load(ShareInput::fromMimeData(mime));
    return true;
}

}  // namespace quillmere::share
