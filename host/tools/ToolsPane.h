#pragma once
// The settings window's tools pane: the tools of the tools file with their switches, the tool
// editor sheet and the removal confirmation, the tools file menu, the copy from the runner, the
// reload row, the work folders and the skills. It is a view over its ToolsController and the model;
// every list, file and keyring operation is the controller's.
#include "host/core-link/CoreState.h"
#include "host/core-link/PairingIdentity.h"
#include "host/tools/ToolEditor.h"
#include "host/tools/ToolsController.h"
#include "host/views/Views.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillmere::platform {
class FileManager;
}

namespace quillmere::host {

// What the pane reads of the model besides what its controller needs. The model announces changes
// of these through its changed(QString) signal, which `changeNotifier` names.
class ToolsPaneHost : public ToolsControllerHost {
public:
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual const ReloadState& reload() const = 0;
    virtual bool toolsNeedReload() const = 0;
    virtual std::optional<std::string> reloadStatusText() const = 0;
    virtual void requestReload() = 0;
    virtual QObject* changeNotifier() = 0;

protected:
    ~ToolsPaneHost() = default;
};

// Asks before a tool is removed. Returns at once; `onRemove` runs once the user chose the removal.
class RemovalConfirmer {
public:
    virtual ~RemovalConfirmer() = default;
    virtual void confirmRemoval(
        QWidget* parent, const QString& title, const QString& message, std::function<void()> onRemove) = 0;
};

// The desktop services the pane works through; tests give doubles.
struct ToolsPaneServices {
    platform::FileManager* files = nullptr;                     // the desktop's when absent
    std::unique_ptr<FolderChooser> folders;                     // the folder dialog when absent
    std::function<std::unique_ptr<ProgramChooser>()> programs;  // the file dialog when absent
    std::unique_ptr<RemovalConfirmer> confirm;                  // a message box when absent
};

class ToolsSections : public QWidget {
    Q_OBJECT
public:
    ToolsSections(
        ToolsPaneHost& model, HostServices services, ToolsPaneServices desktop = {}, QWidget* parent = nullptr);
    ~ToolsSections() override;

    ToolsController& tools() { return *tools_; }
    // The open editor sheet, while one is shown.
    ToolEditor* editor() const { return editor_; }

    // The path with the home folder shown as "~", only where the home is a whole leading part.
    static QString displayPath(const std::string& path, const std::filesystem::path& home);
    // The removal question the message box asks.
    static Views::Confirmation removalQuestion(const QString& title, const QString& message);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void modelChanged();

private:
    void refresh();
    void refreshReloadRow();
    void edit(ToolEntry entry, std::optional<std::string> original);
    void confirmRemove(const std::string& name);
    QWidget* toolRow(const ToolEntry& entry);

    ToolsPaneHost& model_;
    const HostConfig& config_;
    platform::FileManager& files_;
    std::function<std::unique_ptr<ProgramChooser>()> programs_;
    std::unique_ptr<RemovalConfirmer> confirm_;
    std::unique_ptr<ToolsController> tools_;
    QPointer<ToolEditor> editor_;

    QLabel* toolsEmpty_ = nullptr;
    QVBoxLayout* toolRows_ = nullptr;
    QPushButton* copy_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* reloadDetail_ = nullptr;
    QPushButton* reload_ = nullptr;
    QLabel* foldersEmpty_ = nullptr;
    QVBoxLayout* folderRows_ = nullptr;
    QLabel* skillsEmpty_ = nullptr;
    QVBoxLayout* skillRows_ = nullptr;
};

}  // namespace quillmere::host
