/*
 * Builds the modal dialog in which a tool is added or changed, and hands the result to a save
 * callback. The fields edit one shared entry as the user types, and the chosen kind only decides
 * which half of the form is visible. Saving trims the name, locks the button and passes the entry
 * on; the answer, which may come much later, either closes the dialog or shows the refusal and
 * unlocks it for another try. Both the program chooser and the save answer through guarded
 * pointers, since the editor may be gone by then.
 */
#include "host/tools/ToolEditor.h"

#include "host/views/Views.h"
#include "host/tools/ValueEditors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmere::host {

// Returns before the user has answered. The callback runs only when a file was accepted; after a
// cancel it is not called.
void DialogProgramChooser::chooseProgram(QWidget* parent, Chosen chosen) {
    auto* dialog = new QFileDialog(parent);
    // Nobody keeps the pointer, so the dialog deletes itself once it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The callback is moved into the connection because it has to outlive this call. An empty one
    // is tolerated.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty() || !chosen) return;
        chosen(std::filesystem::path(dialog->selectedFiles().front().toStdString()));
    });
    // Unlike exec(), open() starts no nested event loop.
    dialog->open();
}

// A null chooser is replaced with the standard file dialog. The original name is empty for a new
// tool, which here decides between the labels Save and Add.
ToolEditor::ToolEditor(ToolEntry entry, std::optional<std::string> original, Save save,
    std::unique_ptr<ProgramChooser> chooser, QWidget* parent)
    : QDialog(parent), entry_(std::move(entry)), original_(std::move(original)), save_(std::move(save)),
      chooser_(chooser ? std::move(chooser) : std::make_unique<DialogProgramChooser>()) {
    setObjectName("tool-editor");
    setModal(true);
    // The size is fixed, so a form that grows scrolls instead of stretching the dialog.
    setFixedSize(520, 520);

    // Created without a parent; the scroll area takes ownership further down.
    auto* form = new QWidget;
    auto* sections = new QVBoxLayout(form);

    // Name and kind.
    auto* top = new QGroupBox;
    auto* topForm = new QFormLayout(top);
    name_ = new QLineEdit(QString::fromStdString(entry_.name));
    name_->setObjectName("tool-name");
    name_->setAccessibleName(QStringLiteral("Name"));
    name_->setPlaceholderText(QStringLiteral("my-tool"));
    // textEdited fires for the user's typing but not for setText, so code that sets the field must
    // update the entry itself.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) { entry_.name = t.toStdString(); });
    topForm->addRow(Views::plainLabel(QStringLiteral("Name"), top), name_);
    auto* kindRow = new QWidget;
    auto* kindLayout = new QHBoxLayout(kindRow);
    kindLayout->setContentsMargins(0, 0, 0, 0);
    kindLayout->setSpacing(0);
    kind_ = new QButtonGroup(this);
    kind_->setExclusive(true);
    const std::pair<const char*, ToolEntry::Kind> kinds[] = {
        {"Runs on this computer", ToolEntry::Kind::local}, {"Web address", ToolEntry::Kind::web}};
    for (const auto& [label, kind] : kinds) {
        auto* choice = new QPushButton(QString::fromUtf8(label));
        choice->setCheckable(true);
        choice->setObjectName(kind == ToolEntry::Kind::local ? "kind-local" : "kind-web");
        choice->setChecked(entry_.kind == kind);
        // The kind doubles as the button's id, which the click handler casts back.
        kind_->addButton(choice, static_cast<int>(kind));
        kindLayout->addWidget(choice);
    }
    // Connected after the loop has set the starting choice, so the handler runs only for clicks,
    // when both halves of the form exist.
    connect(kind_, &QButtonGroup::idClicked, this, [this](int id) {
        entry_.kind = static_cast<ToolEntry::Kind>(id);
        showKind();
    });
    topForm->addRow(Views::plainLabel(QStringLiteral("Kind"), top), kindRow);
    topForm->addRow(Views::captionLabel(QStringLiteral("Lowercase letters, numbers, - and _."), top));
    sections->addWidget(top);

    // A tool that runs here: its command, arguments, launcher switch and environment.
    localPart_ = new QWidget;
    auto* localLayout = new QVBoxLayout(localPart_);
    localLayout->setContentsMargins(0, 0, 0, 0);
    auto* commandBox = new QGroupBox(QStringLiteral("Command"));
    auto* commandLayout = new QVBoxLayout(commandBox);
    auto* commandRow = new QHBoxLayout;
    command_ = new QLineEdit(QString::fromStdString(entry_.command));
    command_->setObjectName("tool-command");
    command_->setAccessibleName(QStringLiteral("Command"));
    command_->setPlaceholderText(QStringLiteral("/usr/local/bin/my-tool"));
    connect(command_, &QLineEdit::textEdited, this, [this](const QString& t) { entry_.command = t.toStdString(); });
    auto* choose = new QPushButton(QStringLiteral("Choose…"));
    choose->setObjectName("tool-choose");
    // Push buttons in a dialog are auto-default, so Return would open the chooser while this
    // button had the focus.
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, [this] {
        // The dialog belongs to this editor and closes with it, so the answer finds it alive.
        chooser_->chooseProgram(this, [editor = QPointer<ToolEditor>(this)](const std::filesystem::path& program) {
            if (!editor) return;
            // The entry is set by hand, as setText below does not trigger the textEdited handler.
            editor->entry_.command = program.string();
            editor->command_->setText(QString::fromStdString(editor->entry_.command));
        });
    });
    commandRow->addWidget(Views::plainLabel(QStringLiteral("Command"), commandBox));
    commandRow->addWidget(command_, 1);
    commandRow->addWidget(choose);
    commandLayout->addLayout(commandRow);
    commandLayout->addWidget(new ListEditor(QStringLiteral("Arguments"), entry_.arguments, commandBox));
    localLayout->addWidget(commandBox);
    auto* permitBox = new QGroupBox;
    auto* permitLayout = new QVBoxLayout(permitBox);
    permitRunner_ = new QCheckBox(QStringLiteral("Uses its permit runner"));
    permitRunner_->setObjectName("tool-permit-runner");
    // Set before the connection is made, so showing the stored state does not count as a change.
    permitRunner_->setChecked(entry_.permitRunner);
    connect(permitRunner_, &QCheckBox::toggled, this, [this](bool on) { entry_.permitRunner = on; });
    permitLayout->addWidget(permitRunner_);
    // This desktop grants no access per program: the runner changes how the tool is started, not
    // what it may reach.
    auto* permitLine = Views::captionLabel(
        QStringLiteral("On: Quillmere starts the tool through its permit runner. This computer has no access "
                       "settings per program, so the tool has the same access either way."),
        permitBox);
    permitLine->setObjectName("tool-permit-runner-line");
    permitLayout->addWidget(permitLine);
    localLayout->addWidget(permitBox);
    auto* environment = new ValuesEditor(QStringLiteral("Environment"), QStringLiteral("Add a variable"),
        QStringLiteral("API_TOKEN"), entry_.environment);
    environment->setObjectName("tool-environment");
    localLayout->addWidget(environment);
    // Both halves go into the same column. A hidden one takes up no room, so the visible one moves
    // to its place.
    sections->addWidget(localPart_);

    // A tool reached at a web address: the address and the headers.
    webPart_ = new QWidget;
    auto* webLayout = new QVBoxLayout(webPart_);
    webLayout->setContentsMargins(0, 0, 0, 0);
    auto* addressBox = new QGroupBox(QStringLiteral("Address"));
    auto* addressLayout = new QFormLayout(addressBox);
    url_ = new QLineEdit(QString::fromStdString(entry_.url));
    url_->setObjectName("tool-address");
    url_->setAccessibleName(QStringLiteral("Address"));
    url_->setPlaceholderText(QStringLiteral("https://example.com/tools"));
    connect(url_, &QLineEdit::textEdited, this, [this](const QString& t) { entry_.url = t.toStdString(); });
    addressLayout->addRow(Views::plainLabel(QStringLiteral("Address"), addressBox), url_);
    webLayout->addWidget(addressBox);
    auto* headers = new ValuesEditor(
        QStringLiteral("Headers"), QStringLiteral("Add a header"), QStringLiteral("Authorization"), entry_.headers);
    headers->setObjectName("tool-headers");
    webLayout->addWidget(headers);
    sections->addWidget(webPart_);
    // Takes the spare height, which keeps the groups at the top when the form is shorter than the
    // dialog.
    sections->addStretch(1);

    auto* scroll = new QScrollArea;
    // The form follows the width of the view; without this it would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself from becoming a stop between the fields.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(form);

    // The bottom bar: the last refusal, Cancel (Escape) and Save or Add (Return).
    auto* bar = new QWidget;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 12, 12, 12);
    errorLabel_ = Views::captionLabel(QString(), bar, Views::errorColour());
    errorLabel_->setObjectName("tool-editor-error");
    // Hidden until a save is refused.
    errorLabel_->hide();
    barLayout->addWidget(errorLabel_, 1);
    barLayout->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("tool-editor-cancel");
    // As with the chooser's button, Return must not press Cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    done_ = new QPushButton(original_ ? QStringLiteral("Save") : QStringLiteral("Add"));
    done_->setObjectName("tool-editor-save");
    // Return in a text field presses this button.
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &ToolEditor::saveAndClose);
    barLayout->addWidget(cancel);
    barLayout->addWidget(done_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    // Plain, in the mid tone: a sunken line's light edge glares on a dark window.
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The form takes all the height left over, so the divider and the bar stay in view at the
    // bottom however long the form is.
    layout->addWidget(scroll, 1);
    layout->addWidget(divider);
    layout->addWidget(bar);
    // Needs both halves to exist, so it comes last. Without it, both would show at first.
    showKind();
}

ToolEditor::~ToolEditor() = default;

// Qt calls this for Tab, and with false for Shift+Tab. The shared helper picks the field in place
// of Qt's own order.
bool ToolEditor::focusNextPrevChild(bool next) { return Views::focusInReadingOrder(*this, next); }

// Only visibility changes. The hidden half keeps its text and its part of the entry, so switching
// back loses nothing, and a save passes on both.
void ToolEditor::showKind() {
    localPart_->setVisible(entry_.kind == ToolEntry::Kind::local);
    webPart_->setVisible(entry_.kind == ToolEntry::Kind::web);
}

void ToolEditor::saveAndClose() {
    // The keyring may be asking for its password: the save answers later, and Return or a second
    // click meanwhile starts nothing.
    if (saving_) return;
    // The trimmed name is also put back into the field, so what is shown is what is saved.
    entry_.name = trimBlanks(entry_.name);
    name_->setText(QString::fromStdString(entry_.name));
    // The lock is set before the save is called, because the answer may come within that call. Set
    // afterwards, it would undo the unlocking and leave the editor stuck.
    saving_ = true;
    done_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The answer may arrive after the editor was cancelled and deleted; it is then dropped.
    save_(entry_, [editor = QPointer<ToolEditor>(this)](std::optional<std::string> refused) {
        if (editor) editor->saveAnswered(std::move(refused));
    });
}

void ToolEditor::saveAnswered(std::optional<std::string> refused) {
    // Unlocked for either outcome, so that a refused entry can be corrected and sent again.
    saving_ = false;
    done_->setEnabled(true);
    unsetCursor();
    // A value is the reason for the refusal, and the dialog stays open with the user's entries
    // intact. An empty answer means the tool was saved.
    if (refused) {
        error_ = std::move(refused);
        errorLabel_->setText(QString::fromStdString(*error_));
        errorLabel_->show();
        return;
    }
    accept();
}

}  // namespace quillmere::host
