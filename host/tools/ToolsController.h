#pragma once
// The object behind the tools pane and the tool editor: the tools of the tools file, the work
// folders and the skills, with every change the pane asks for. A change goes to the keyring first
// and to the file second, and only a file that is safely on disk lets go of secrets it no longer
// names: a failure at any step leaves the file and the store pointing at each other.
//
// The static operations do the file and store work alone, over a file location and a store, so
// they are usable (and tested) without a controller; the instance operations add the demo mode,
// the published fields and the model's steps after a change. An instance operation that reaches the
// keyring (save, remove, the copy from the runner) runs its file and store work as one turn of the
// keyring's worker and answers later, on the main thread; the main thread never waits for the
// desktop's prompt. Changes of the tools file run in the order asked.
#include "core/sync/DurableFile.h"
#include "host/HostServices.h"
#include "host/tools/ToolEntry.h"
#include "host/tools/ToolSecretStore.h"
#include "host/tools/WorkFolders.h"
#include "platform/tasks/TaskScope.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::host {

// What the controller needs from the model that owns it besides its services (HostServices): the
// demo mode, the user's home folder, the keyring's tool secrets and the model's steps after a change.
class ToolsControllerHost {
public:
    virtual bool demo() const = 0;
    virtual const std::filesystem::path& home() const = 0;
    // The keyring's tool secrets for this profile, reached through the keyring's worker.
    virtual ToolSecretKeyring makeToolSecretStore() = 0;
    // To be called after every successful change of the tools.
    virtual void toolsChanged() = 0;

protected:
    ~ToolsControllerHost() = default;
};

// Lets the user pick folders. Returns at once; `chosen` gets the folders later, and is not called
// when the choice is cancelled.
class FolderChooser {
public:
    using Chosen = std::function<void(std::vector<std::filesystem::path>)>;
    virtual ~FolderChooser() = default;
    virtual void chooseFolders(Chosen chosen) = 0;
};

// The desktop's folder dialog: folders only, several at once, "Add".
class DialogFolderChooser final : public FolderChooser {
public:
    void chooseFolders(Chosen chosen) override;
};

class ToolsController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* chooseFoldersMessage = "Choose folders your tasks on this computer can use.";

    // What a copy from the runner's catalogue would do.
    struct ImportPlan {
        std::map<std::string, nlohmann::json> toolsToAdd;
        std::map<std::string, std::string> secretsToStore;
        std::vector<std::pair<std::string, std::string>> skipped;  // name, reason
        bool operator==(const ImportPlan&) const = default;
    };

    // Makes the controller and loads it. In demo mode it works on sample data in memory; the
    // chooser defaults to the desktop's folder dialog.
    ToolsController(
        ToolsControllerHost& model, HostServices services, std::unique_ptr<FolderChooser> chooser = nullptr);
    ~ToolsController() override;

    const std::vector<ToolEntry>& entries() const { return entries_; }
    const std::vector<std::string>& folders() const { return folders_; }
    const std::vector<SkillInfo>& skills() const { return skills_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& notice() const { return notice_; }
    // A change that reaches the keyring has been asked and has not answered yet.
    bool busy() const { return inFlight_ > 0; }

    // Gets what a save comes to: nothing when saved, else the sentence for the editor to show.
    using Answer = std::function<void(std::optional<std::string>)>;

    void load();
    // Saves the tool and calls `answered` once it is done (at once in the demo mode), unless the
    // controller is gone by then.
    void save(const ToolEntry& entry, const std::optional<std::string>& original, Answer answered);
    // Direct while no other change is in flight; after that change otherwise.
    void setEnabled(const std::string& name, bool on);
    // Removes the tool; a failure shows in `error`.
    void remove(const std::string& name);
    // Opens the folder chooser; the folders chosen are added once it answers.
    void addFolders();
    void addChosenFolders(const std::vector<std::filesystem::path>& folders);
    void removeFolder(const std::string& path);
    bool canCopyFromRunner() const;
    // Copies the runner's tools; the notice (or the error) shows once the keyring has answered.
    void copyFromRunner();

    // Saves one tool in the file: secrets into the store, the file written whole, and only then the
    // references the tool no longer names deleted. Answers the entry as written (references set,
    // secret texts cleared). Throws HostError.
    static ToolEntry save(const ToolEntry& entry, const std::optional<std::string>& original,
        const std::filesystem::path& file, ToolSecretStore& secrets, core::FileOps& ops = core::FileOps::system());
    // Switches a tool off (true) or on; a name the file lacks changes nothing. Throws HostError.
    static void setDisabled(const std::string& name, bool disabled, const std::filesystem::path& file,
        core::FileOps& ops = core::FileOps::system());
    // Removes a tool from the file and, once the file is written, its own secrets. Throws HostError.
    static void remove(const std::string& name, const std::filesystem::path& file, ToolSecretStore& secrets,
        core::FileOps& ops = core::FileOps::system());
    // The secrets of the enabled tools, reference to text; an unreadable file gives none.
    static std::map<std::string, std::string> secretsForCore(
        const std::filesystem::path& file, ToolSecretStore& secrets);

    // The runner's own catalogue in the home folder.
    static std::filesystem::path runnerCatalog(const std::filesystem::path& home);
    // Plans the copy of a catalogue's tools that `existing` lacks; never fails.
    static ImportPlan importPlan(
        const nlohmann::json& catalogue, const std::set<std::string>& existing, const std::filesystem::path& home);
    // Reads the catalogue and the tools file, plans, and when the plan adds a tool stores its secrets
    // and writes the file. Throws HostError.
    static ImportPlan importCatalog(const std::filesystem::path& catalogue, const std::filesystem::path& file,
        ToolSecretStore& secrets, const std::filesystem::path& home, core::FileOps& ops = core::FileOps::system());
    // The notice of a copy: "Copied a, b." or "No new tools to copy.", then the skipped tools.
    static std::string copyNotice(const ImportPlan& plan);

    // The sample data of the demo mode.
    static std::vector<ToolEntry> demoEntries();
    static std::vector<std::string> demoFolders();
    static std::vector<SkillInfo> demoSkills(const std::filesystem::path& home);

signals:
    // A published field was written; `field` is its name.
    void changed(const QString& field);

private:
    // Runs `change` (file and store work, answering its refusal) as one turn of the keyring's worker;
    // a change that went through is followed by a load and the model's steps. Then `answered`.
    using Change = std::function<std::optional<std::string>(ToolSecretStore&)>;
    void startChange(Change change, Answer answered);
    QCoro::Task<> runChange(Change change, Answer answered);
    QCoro::Task<> runCopy();
    // Shows a refusal in `error`.
    Answer errorAnswer();
    void setEntries(std::vector<ToolEntry> value);
    void setFolders(std::vector<std::string> value);
    void setSkills(std::vector<SkillInfo> value);
    void setError(std::optional<std::string> value);
    void setNotice(std::optional<std::string> value);
    std::filesystem::path catalogFile() const;
    std::filesystem::path workspaceFile() const;
    std::filesystem::path skillsFolder() const;

    ToolsControllerHost& model_;
    HostServices services_;
    std::unique_ptr<FolderChooser> chooser_;
    std::optional<ToolSecretKeyring> secrets_;  // none in the demo mode
    std::vector<ToolEntry> entries_;
    std::vector<std::string> folders_;
    std::vector<SkillInfo> skills_;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    int inFlight_ = 0;
    // The controller's coroutines. One still waiting for the keyring when the controller goes ends
    // once the keyring answers, finding the controller gone.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
