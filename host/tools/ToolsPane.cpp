/*
 * Builds a settings page of three boxes, for tools, folders and skills, and fills them from one
 * controller. The fixed parts are made once in the constructor, while the rows are thrown away and
 * made again by refresh() whenever the controller signals a change. A click that changes a tool or
 * a folder goes to the controller, and the page shows the result when that signal comes back. The
 * model's own signal updates the reload row alone. Since rows are short-lived, their handlers keep
 * copies of names and paths, not references into the controller's lists.
 */
#include "host/tools/ToolsPane.h"

#include "host/core-link/HostConfig.h"
#include "host/views/Views.h"
#include "platform/files/FileManager.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmere::host {

namespace fs = std::filesystem;
using Views::captionLabel;
using Views::plainLabel;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The stand-by used when the caller passes no confirmer. It goes through removalQuestion(), so the
// wording and the destructive mark can be checked without opening a box.
class MessageBoxConfirmer final : public RemovalConfirmer {
public:
    void confirmRemoval(
        QWidget* parent, const QString& title, const QString& message, std::function<void()> onRemove) override {
        Views::confirm(ToolsSections::removalQuestion(title, message), parent, std::move(onRemove));
    }
};
// takeAt() hands the item to the caller, and deleting an item leaves its widget alive, so the two
// are disposed of separately. The widget is hidden at once but deleted later, because a refresh
// can start inside a click handler of a button in the very row being cleared. Deleting it directly
// would destroy the sender in the middle of its own signal.
void clearLayout(QLayout& layout) {
    while (auto* item = layout.takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Gives back two things: the box to place in the page, and through `rows` the layout inside it
// that the caller fills. The box owns that layout.
QGroupBox* section(const QString& header, QVBoxLayout*& rows, QWidget* parent) {
    auto* box = new QGroupBox(header, parent);
    rows = new QVBoxLayout(box);
    return box;
}

// Passes the context menu event to a callback, so a row needs no subclass of its own for its menu.
// With no callback set, the event does nothing.
class ToolRowWidget final : public QWidget {
public:
    std::function<void(QContextMenuEvent*)> onContextMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (onContextMenu) onContextMenu(event);
    }
};

}  // namespace

// Missing desktop services are replaced here: the desktop's file manager and the message box
// confirmer. An empty `programs_` stays empty and is tested when an editor opens.
ToolsSections::ToolsSections(ToolsPaneHost& model, HostServices services, ToolsPaneServices desktop, QWidget* parent)
    : QWidget(parent), model_(model), config_(services.config),
      files_(desktop.files ? *desktop.files : platform::FileManager::desktop()), programs_(std::move(desktop.programs)),
      confirm_(desktop.confirm ? std::move(desktop.confirm) : std::make_unique<MessageBoxConfirmer>()) {
    setObjectName("tools-pane");
    // `services` is moved from here, which is fine only because `config_` was bound from it in the
    // initialiser list. The controller must exist before the refresh() at the end of this
    // constructor, which reads its lists.
    tools_ = std::make_unique<ToolsController>(model_, std::move(services), std::move(desktop.folders));
    auto* layout = new QVBoxLayout(this);

    // Section 1: the tools.
    QVBoxLayout* toolsSection = nullptr;
    layout->addWidget(section(QStringLiteral("Tools on this computer"), toolsSection, this));
    toolsEmpty_ = plainLabel(QStringLiteral("No tools yet. Add one to let your tasks use it."), this);
    toolsEmpty_->setObjectName("tools-empty");
    toolsSection->addWidget(toolsEmpty_);
    toolRows_ = new QVBoxLayout;
    toolsSection->addLayout(toolRows_);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add a tool…"), this);
    add->setObjectName("tools-add");
    // No original name means a new tool; the Edit button of a row passes the row's current name
    // instead.
    connect(add, &QPushButton::clicked, this, [this] { edit(ToolEntry{}, std::nullopt); });
    buttons->addWidget(add);
    copy_ = new QPushButton(QStringLiteral("Copy tools from this computer's runner"), this);
    copy_->setObjectName("tools-copy");
    connect(copy_, &QPushButton::clicked, this, [this] { tools_->copyFromRunner(); });
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    auto* fileButton = new QToolButton(this);
    fileButton->setObjectName("tools-file-menu");
    fileButton->setText(QStringLiteral("Tools File"));
    fileButton->setAutoRaise(true);
    fileButton->setPopupMode(QToolButton::InstantPopup);
    fileMenu_ = new QMenu(fileButton);
    fileMenu_->setObjectName("tools-file-items");
    auto* open = fileMenu_->addAction(QStringLiteral("Open the tools file"));
    open->setObjectName("tools-file-open");
    auto* reveal = fileMenu_->addAction(QStringLiteral("Show in File Manager"));
    reveal->setObjectName("tools-file-reveal");
    connect(open, &QAction::triggered, this, [this] { files_.open(config_.catalogFile()); });
    connect(reveal, &QAction::triggered, this, [this] { files_.reveal(config_.catalogFile()); });
    // Whether the file exists is asked each time the items are about to show.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this, open, reveal] {
        // The error_code form returns false on a failed check instead of throwing through Qt's
        // event loop, so an unreadable location disables both items just as a missing file does.
        std::error_code ec;
        const bool exists = fs::exists(config_.catalogFile(), ec);
        open->setEnabled(exists);
        reveal->setEnabled(exists);
    });
    fileButton->setMenu(fileMenu_);
    buttons->addWidget(fileButton);
    toolsSection->addLayout(buttons);

    notice_ = captionLabel(QString(), this);
    notice_->setObjectName("tools-notice");
    toolsSection->addWidget(notice_);
    error_ = captionLabel(QString(), this, Views::errorColour());
    error_->setObjectName("tools-error");
    toolsSection->addWidget(error_);

    auto* reloadRow = new QHBoxLayout;
    auto* reloadLabels = new QVBoxLayout;
    reloadLabels->addWidget(plainLabel(QStringLiteral("Reload"), this));
    reloadDetail_ = captionLabel(QString(), this);
    reloadDetail_->setObjectName("tools-reload-detail");
    reloadLabels->addWidget(reloadDetail_);
    reloadRow->addLayout(reloadLabels, 1);
    reload_ = new QPushButton(QStringLiteral("Reload"), this);
    reload_->setObjectName("tools-reload");
    // Only the request is made here. The button's state and the text beside it follow from the
    // model's change signal.
    connect(reload_, &QPushButton::clicked, this, [this] { model_.requestReload(); });
    reloadRow->addWidget(reload_);
    toolsSection->addLayout(reloadRow);
    toolsSection->addWidget(captionLabel(
        QStringLiteral("New tasks use your changes right away. Secret values are saved securely on this computer."),
        this));

    // Section 2: the work folders.
    QVBoxLayout* foldersSection = nullptr;
    layout->addWidget(section(QStringLiteral("Folders"), foldersSection, this));
    foldersEmpty_ = plainLabel(QStringLiteral("Tasks use only their own folder."), this);
    foldersEmpty_->setObjectName("folders-empty");
    foldersSection->addWidget(foldersEmpty_);
    folderRows_ = new QVBoxLayout;
    foldersSection->addLayout(folderRows_);
    auto* addFolder = new QPushButton(QStringLiteral("Add a folder…"), this);
    addFolder->setObjectName("folders-add");
    connect(addFolder, &QPushButton::clicked, this, [this] { tools_->addFolders(); });
    foldersSection->addWidget(addFolder, 0, Qt::AlignLeft);
    foldersSection->addWidget(
        captionLabel(QStringLiteral("Your tasks on this computer can read and change files in these folders."), this));

    // Section 3: the skills.
    QVBoxLayout* skillsSection = nullptr;
    layout->addWidget(section(QStringLiteral("Skills"), skillsSection, this));
    skillsEmpty_ = plainLabel(QStringLiteral("No skills on this computer."), this);
    skillsEmpty_->setObjectName("skills-empty");
    skillsSection->addWidget(skillsEmpty_);
    skillRows_ = new QVBoxLayout;
    skillsSection->addLayout(skillRows_);
    skillsSection->addWidget(
        captionLabel(QStringLiteral("Skills saved on this computer. Your tasks here can use them."), this));
    layout->addStretch(1);

    // The three hints share one look. Each palette starts from the label's own, so only the text
    // colour differs from the default.
    for (auto* label : {toolsEmpty_, foldersEmpty_, skillsEmpty_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Views::secondaryColour());
        label->setPalette(palette);
    }

    // Every change the controller reports leads to a full rebuild of the rows, so no handler needs
    // to update a single row by hand.
    connect(tools_.get(), &ToolsController::changed, this, [this] { refresh(); });
    // The notifier is known only as a QObject, so its signal has to be named by string. Such a
    // connection is checked at run time: renaming the signal, or taking modelChanged() out of the
    // slots section, still compiles and merely logs a warning. The slot may drop the QString
    // argument.
    connect(model_.changeNotifier(), SIGNAL(changed(QString)), this, SLOT(modelChanged()));
    // Gives the page a consistent state before it is first shown; load() is not called until the
    // show event.
    refresh();
}

ToolsSections::~ToolsSections() = default;

// Runs at each show event, not just the first, so coming back to the pane loads again. The lists
// then arrive through the controller's changed signal.
void ToolsSections::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tools_->load();
}

// Compares text only and does not touch the disk, so links and ".." are not resolved. With home
// "/home/u/", the path "/home/u/work" becomes "~/work" and "/home/u" becomes "~".
QString ToolsSections::displayPath(const std::string& path, const fs::path& home) {
    std::string base = home.string();
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    // With no home, or the root as home, nearly every absolute path would otherwise gain a "~", so
    // the path is shown as it is.
    if (base.empty() || base == "/") return qt(path);
    if (path == base) return QStringLiteral("~");
    // The character after the prefix must be a slash: with home "/home/u", the path "/home/user2"
    // starts with the same text but is another folder and stays unshortened.
    if (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/')
        return QStringLiteral("~") + qt(path.substr(base.size()));
    return qt(path);
}

// `original` is the name the tool had when the sheet opened. It travels beside the edited entry to
// the controller, so a changed name can still be matched to the tool it came from.
void ToolsSections::edit(ToolEntry entry, std::optional<std::string> original) {
    // One sheet at a time: a second request is ignored while one is open. `editor_` is a QPointer,
    // so it turns null by itself when the closed sheet is deleted, and editing is possible again.
    if (editor_) return;
    // The editor is the pane's child: while it can ask, the pane and its controller are there.
    auto save = [this, original](const ToolEntry& edited, ToolEditor::Answer answered) {
        tools_->save(edited, original, std::move(answered));
    };
    // The factory is called for each sheet, so every editor owns a chooser of its own. Without a
    // factory it receives null.
    editor_ = new ToolEditor(std::move(entry), original, save, programs_ ? programs_() : nullptr, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    Views::presentSheet(*editor_);
}

Views::Confirmation ToolsSections::removalQuestion(const QString& title, const QString& message) {
    return {.question = title, .explanation = message, .action = QStringLiteral("Remove"), .destructive = true};
}

// Returns before the user has answered. The callback keeps its own copy of the name, since the row
// that supplied it may be rebuilt in the meantime.
void ToolsSections::confirmRemove(const std::string& name) {
    const QString title = QStringLiteral("Remove ") + qt(name) + QStringLiteral("?");
    const QString message =
        QStringLiteral("Your tasks on this computer will stop using it, and its saved secrets are deleted.");
    // The answer comes later: the pane may be gone by then, its controller with it.
    confirm_->confirmRemoval(this, title, message, [pane = QPointer<ToolsSections>(this), name] {
        // A QPointer is null once the pane is destroyed, so a late answer then removes nothing.
        if (pane) pane->tools_->remove(name);
    });
}

// The row is made without a parent; it gets one when refresh() adds it to the layout, and the
// caller must do so or the row leaks. Its handlers capture copies, because `entry` refers into a
// list that the controller may replace while the row is still on screen.
QWidget* ToolsSections::toolRow(const ToolEntry& entry) {
    auto* row = new ToolRowWidget;
    row->setObjectName("tool-row");
    row->setProperty("toolName", qt(entry.name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = Views::symbolLabel(entry.kind == ToolEntry::Kind::web ? "globe" : "terminal", 18, row);
    icon->setObjectName("tool-kind");
    layout->addWidget(icon);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* name = plainLabel(qt(entry.name), row);
    name->setObjectName("tool-name");
    lines->addWidget(name);
    auto* summary = new Views::MiddleElidedLabel(qt(entry.summary()), row);
    summary->setObjectName("tool-summary");
    QFont small = summary->font();
    // The summary is drawn at 85% of its usual size: 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    summary->setFont(small);
    QPalette palette = summary->palette();
    palette.setColor(QPalette::WindowText, Views::secondaryColour());
    summary->setPalette(palette);
    lines->addWidget(summary);
    layout->addLayout(lines, 1);

    const std::string toolName = entry.name;
    // The whole entry is copied, so the editor opens with the values this row shows. Passing the
    // current name as the original marks this as a change to an existing tool.
    const auto editIt = [this, entry] { edit(entry, entry.name); };
    const auto removeIt = [this, toolName] { confirmRemove(toolName); };
    // Every row has these buttons: each says which tool it acts on to assistive tools.
    auto* editButton = new QPushButton(QStringLiteral("Edit…"), row);
    editButton->setObjectName("tool-edit");
    editButton->setAccessibleDescription(qt(entry.name));
    connect(editButton, &QPushButton::clicked, this, editIt);
    layout->addWidget(editButton);

    auto* more = Views::symbolButton("ellipsis", row);
    more->setObjectName("tool-more");
    more->setAccessibleName(QStringLiteral("More for ") + qt(entry.name));
    more->setToolTip(QStringLiteral("More"));
    more->setPopupMode(QToolButton::InstantPopup);
    // A tool button with a menu draws a small arrow; the style hides it, leaving just the
    // ellipsis.
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* moreMenu = new QMenu(more);
    auto* removeAction = moreMenu->addAction(QStringLiteral("Remove…"));
    removeAction->setObjectName("tool-remove");
    connect(removeAction, &QAction::triggered, this, removeIt);
    more->setMenu(moreMenu);
    layout->addWidget(more);

    auto* on = new QCheckBox(row);
    on->setObjectName("tool-switch");
    on->setAccessibleName(qt(entry.name));
    on->setChecked(!entry.disabled);
    on->setToolTip(entry.disabled ? QStringLiteral("Off") : QStringLiteral("On: your tasks can use it"));
    // The switch shows its new position only once the controller's list says so.
    connect(on, &QCheckBox::clicked, this, [this, toolName, on](bool wanted) {
        // By the time clicked arrives the box has already flipped, so it is set back first.
        // Turning a tool off gives `wanted` false: the box returns to checked, the controller is
        // asked, and the refreshed row shows the new state if the change was made. The blocker
        // keeps the step back from emitting toggled, and it still uses `on` after setEnabled()
        // returns, which works because clearLayout() defers deletion.
        QSignalBlocker block(on);
        on->setChecked(!wanted);
        tools_->setEnabled(toolName, wanted);
    });
    layout->addWidget(on);

    // The callback is stored in the row it captures, so the plain `row` pointer cannot outlive its
    // target.
    row->onContextMenu = [row, editIt, removeIt](QContextMenuEvent* event) {
        // Shown without a loop of its own: it goes when it closes (or with the row).
        auto* menu = new QMenu(row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Edit…"), editIt);
        menu->addAction(QStringLiteral("Remove…"), removeIt);
        menu->popup(event->globalPos());
    };
    return row;
}

// Remakes all three lists from the controller's present state, so it can run at any time and any
// number of times. Focus inside a row is lost, as the row itself is replaced.
void ToolsSections::refresh() {
    const auto& entries = tools_->entries();
    toolsEmpty_->setVisible(entries.empty());
    clearLayout(*toolRows_);
    for (const auto& entry : entries) toolRows_->addWidget(toolRow(entry));
    copy_->setVisible(tools_->canCopyFromRunner());
    // The notice and the error are independent: either, both or neither may be present, and an
    // absent one hides its label so it takes no space.
    notice_->setVisible(tools_->notice().has_value());
    notice_->setText(qt(tools_->notice().value_or("")));
    error_->setVisible(tools_->error().has_value());
    error_->setText(qt(tools_->error().value_or("")));

    const auto& folders = tools_->folders();
    foldersEmpty_->setVisible(folders.empty());
    clearLayout(*folderRows_);
    for (const auto& folder : folders) {
        auto* row = new QWidget;
        row->setObjectName("folder-row");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Views::symbolLabel("folder", 16, row));
        // Only the label is shortened; the remove button below keeps the full path, which is what
        // the controller must be given.
        auto* path = new Views::MiddleElidedLabel(displayPath(folder, model_.home()), row);
        path->setObjectName("folder-path");
        layout->addWidget(path, 1);
        auto* remove = Views::symbolButton("minus.circle", row);
        remove->setObjectName("folder-remove");
        remove->setToolTip(QStringLiteral("Remove this folder"));
        remove->setAccessibleName(QStringLiteral("Remove ") + displayPath(folder, model_.home()));
        connect(remove, &QToolButton::clicked, this, [this, folder] { tools_->removeFolder(folder); });
        layout->addWidget(remove);
        folderRows_->addWidget(row);
    }

    const auto& skills = tools_->skills();
    skillsEmpty_->setVisible(skills.empty());
    clearLayout(*skillRows_);
    for (const auto& skill : skills) {
        auto* row = new QWidget;
        row->setObjectName("skill-row");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* labels = new QVBoxLayout;
        auto* name = plainLabel(qt(skill.name), row);
        name->setObjectName("skill-name");
        labels->addWidget(name);
        if (!skill.description.empty()) {
            auto* description = captionLabel(qt(skill.description), row);
            description->setObjectName("skill-description");
            // Caps the description at two lines plus 2 pixels of slack: a line spacing of 15 gives
            // 32. Longer text is cut off so one skill cannot push the others away.
            description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
            labels->addWidget(description);
        }
        layout->addLayout(labels, 1);
        auto* show = new QPushButton(QStringLiteral("Show in File Manager"), row);
        show->setObjectName("skill-reveal");
        connect(show, &QPushButton::clicked, this, [this, folder = skill.folder] { files_.reveal(folder); });
        layout->addWidget(show);
        skillRows_->addWidget(row);
    }
    refreshReloadRow();
}

// Rebuilds no rows: the model's signal can come while the user is working in one, and the lists
// have the controller's signal for that.
void ToolsSections::modelChanged() { refreshReloadRow(); }

// Both branches set text, colour and "tone" together, because the same label is reused and would
// otherwise keep a value from the previous state. The property repeats the colour choice as a
// readable name.
void ToolsSections::refreshReloadRow() {
    QPalette palette = reloadDetail_->palette();
    // A pending change takes precedence over any status text from the last reload.
    if (model_.toolsNeedReload()) {
        reloadDetail_->setText(QStringLiteral("Reload to use your change in tasks that are already open."));
        palette.setColor(QPalette::WindowText, Views::warningColour());
        reloadDetail_->setProperty("tone", QStringLiteral("orange"));
    } else {
        const auto status = model_.reloadStatusText();
        reloadDetail_->setText(status ? qt(*status) : QStringLiteral("Picks up a changed tool or setting."));
        palette.setColor(QPalette::WindowText, Views::secondaryColour());
        reloadDetail_->setProperty("tone", QStringLiteral("secondary"));
    }
    reloadDetail_->setPalette(palette);
    // Reloading needs a pairing identity, and the button stays off while a reload is waiting or
    // running, so a second request cannot be made from here.
    reload_->setEnabled(model_.identity().has_value() && !model_.reload().isWaitingOrReloading());
}

}  // namespace quillmere::host
