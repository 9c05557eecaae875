#pragma once
// The sheet in which one tool is added or changed. It edits a private copy of the tool and hands
// the finished copy to the save operation it was given; it reads and writes nothing itself. The
// fields of the kind not shown travel unchanged in the copy, so switching the kind back shows what
// was typed.
#include "host/tools/ToolEntry.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillmere::host {

class ListEditor;
class ValuesEditor;

// Lets the user pick one program file. Returns at once; `chosen` gets the file later, and is not
// called when the choice is cancelled.
class ProgramChooser {
public:
    using Chosen = std::function<void(std::filesystem::path)>;
    virtual ~ProgramChooser() = default;
    virtual void chooseProgram(QWidget* parent, Chosen chosen) = 0;
};

class DialogProgramChooser final : public ProgramChooser {
public:
    void chooseProgram(QWidget* parent, Chosen chosen) override;
};

class ToolEditor : public QDialog {
    Q_OBJECT
public:
    // Gets what a save came to: nothing when saved, else the sentence that says why nothing was saved.
    using Answer = std::function<void(std::optional<std::string>)>;
    // Saves the finished copy and answers, at once or later; an editor gone by then is not told.
    using Save = std::function<void(const ToolEntry&, Answer)>;

    ToolEditor(ToolEntry entry, std::optional<std::string> original, Save save,
        std::unique_ptr<ProgramChooser> chooser = nullptr, QWidget* parent = nullptr);
    ~ToolEditor() override;

    const ToolEntry& entry() const { return entry_; }
    const std::optional<std::string>& error() const { return error_; }
    // A save was asked and has not answered: the sheet shows it is busy and starts no second one.
    bool saving() const { return saving_; }

    // The "Save" or "Add" button: trims the name, saves, and closes unless the save refused.
    void saveAndClose();

protected:
    // Tab follows the reading order, the rows added to the lists included.
    bool focusNextPrevChild(bool next) override;

private:
    void showKind();
    void saveAnswered(std::optional<std::string> refused);

    ToolEntry entry_;
    std::optional<std::string> original_;
    Save save_;
    std::unique_ptr<ProgramChooser> chooser_;
    std::optional<std::string> error_;
    bool saving_ = false;

    QLineEdit* name_ = nullptr;
    QButtonGroup* kind_ = nullptr;
    QWidget* localPart_ = nullptr;
    QWidget* webPart_ = nullptr;
    QLineEdit* command_ = nullptr;
    QLineEdit* url_ = nullptr;
    QCheckBox* permitRunner_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace quillmere::host
