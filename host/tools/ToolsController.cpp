/*
 * Keeps the lists of tools, work folders and skills that are shown, and carries each change
 * through to its file. Outside demo mode a tool change is written first and load() then reads the
 * file back, so the lists follow what was stored. Saves and removals touch secrets, so startChange
 * hands them to runChange, which awaits them on the keyring's worker; the overloads that take a
 * file and a store do the work there and use nothing of the controller. In demo mode only the
 * lists in memory change.
 */
#include "host/tools/ToolsController.h"

#include "host/HostError.h"
#include "host/core-link/HostConfig.h"
#include "host/tools/ToolsFile.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QPointer>

#include <algorithm>

namespace quillmere::host {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string sentenceOf(const std::exception& error) { return error.what(); }

// What a change that never got its turn says: the keyring's worker stopped (the program quits).
std::string notRunText(const platform::KeychainFailure& failure) {
    return sentenceOf(HostError::keychain(failure.status, "write tool secret"));
}

}  // namespace

void DialogFolderChooser::chooseFolders(Chosen chosen) {
    // The dialog has no parent and deletes itself once closed; open() returns at once and the
    // choice arrives through the finished signal.
    auto* dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // Several folders at once need the toolkit's own dialog: the desktop portal picks one.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    dialog->setWindowTitle(QString::fromUtf8(ToolsController::chooseFoldersMessage));
    // The item views are children of the toolkit's own dialog, so this has to follow the option
    // that asks for it.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        // A cancelled dialog calls nothing.
        if (result != QDialog::Accepted || !chosen) return;
        std::vector<fs::path> folders;
        for (const auto& file : dialog->selectedFiles()) folders.emplace_back(file.toStdString());
        chosen(std::move(folders));
    });
    dialog->open();
}

ToolsController::ToolsController(
    ToolsControllerHost& model, HostServices services, std::unique_ptr<FolderChooser> chooser)
    : model_(model), services_(std::move(services)),
      chooser_(chooser ? std::move(chooser) : std::make_unique<DialogFolderChooser>()) {
    // secrets_ stays empty in demo mode and runChange dereferences it, so every demo branch must
    // return before it reaches startChange.
    if (!model_.demo()) secrets_.emplace(model_.makeToolSecretStore());
    load();
}

ToolsController::~ToolsController() = default;

fs::path ToolsController::catalogFile() const { return services_.config.catalogFile(); }
fs::path ToolsController::workspaceFile() const { return services_.config.workFolder() / "workspace.json"; }
fs::path ToolsController::skillsFolder() const { return model_.home() / ".claude" / "skills"; }

// Like the setters after it, stores first and then emits changed with the name of what changed, so
// a listener already reads the new value. The signal goes out even when the value is the same.
void ToolsController::setEntries(std::vector<ToolEntry> value) {
    entries_ = std::move(value);
    emit changed(QStringLiteral("entries"));
}
void ToolsController::setFolders(std::vector<std::string> value) {
    folders_ = std::move(value);
    emit changed(QStringLiteral("folders"));
}
void ToolsController::setSkills(std::vector<SkillInfo> value) {
    skills_ = std::move(value);
    emit changed(QStringLiteral("skills"));
}
void ToolsController::setError(std::optional<std::string> value) {
    error_ = std::move(value);
    emit changed(QStringLiteral("error"));
}
void ToolsController::setNotice(std::optional<std::string> value) {
    notice_ = std::move(value);
    emit changed(QStringLiteral("notice"));
}

// Called at construction and after each successful tool change outside demo mode.
void ToolsController::load() {
    if (model_.demo()) {
        // Filled only when empty, so what was changed in the demo lists is not overwritten by a
        // later load.
        if (entries_.empty()) setEntries(demoEntries());
        if (folders_.empty()) setFolders(demoFolders());
        setSkills(demoSkills(model_.home()));
        return;
    }
    try {
        // If the file cannot be read, the exception comes before setEntries: the old entries stay
        // and the error is shown. A good read clears an earlier error. Folders and skills are
        // loaded in both cases.
        setEntries(ToolsFile::entries(ToolsFile::readFile(catalogFile())));
        setError(std::nullopt);
    } catch (const HostError& e) {
        setError(sentenceOf(e));
    }
    setFolders(WorkFolders::folders(workspaceFile()));
    setSkills(Skills::skills(skillsFolder()));
}

// The order carries the safety of the secrets: check, store the new texts, write the file, and
// only then remove stale items. If the write throws, no item that the old file names has been
// removed. Returns the entry as stored, with references in place of typed secrets.
ToolEntry ToolsController::save(const ToolEntry& entry, const std::optional<std::string>& original,
    const fs::path& file, ToolSecretStore& secrets, core::FileOps& ops) {
    json top = ToolsFile::readFile(file);
    json servers = ToolsFile::servers(top);
    std::set<std::string> inUse;
    // The tool's own old name is not in use, or saving it without a rename would clash with
    // itself.
    for (const auto& [name, value] : servers.items())
        if (!original || name != *original) inUse.insert(name);
    if (auto message = ToolsFile::check(entry, inUse, std::nullopt))
        throw HostError(HostError::Code::toolsFailed, *message);

    std::set<std::string> stale;
    // Collects what the file's present entry refers to, not what the edited copy says.
    // storeSecretValues takes out each reference it stores again; what remains belongs to deleted
    // values, the old name or the other kind.
    if (original) {
        const auto before = servers.find(*original);
        if (before != servers.end() && before->is_object())
            for (auto& ref : ToolEntry::fromJSON(*original, *before).secretRefs()) stale.insert(std::move(ref));
    }
    // Stored references still carry the old name during a rename, so ownership is judged by that
    // name and new references are made with entry.name.
    const std::string owner = original.value_or(entry.name);
    ToolEntry updated = entry;
    // The other kind's value member goes too: kept raw, it would point at secrets deleted below.
    if (entry.kind == ToolEntry::Kind::web) {
        updated.headers = storeSecretValues(entry.headers, entry.name, owner, secrets, stale);
        updated.environment.clear();
        updated.extraConfig.erase("env");
    } else {
        updated.environment = storeSecretValues(entry.environment, entry.name, owner, secrets, stale);
        updated.headers.clear();
        updated.extraConfig.erase("headers");
    }
    // On a rename the old member has to go, or the tool would be in the file twice.
    if (original && *original != entry.name) servers.erase(*original);
    servers[entry.name] = updated.jsonObject();
    top["servers"] = std::move(servers);
    ToolsFile::writeFile(std::move(top), file, ops);
    for (const auto& ref : stale) secrets.remove(ref);
    return updated;
}

// In demo mode the answer comes before this returns; otherwise it comes later, when the worker has
// finished.
void ToolsController::save(const ToolEntry& entry, const std::optional<std::string>& original, Answer answered) {
    if (model_.demo()) {
        std::set<std::string> inUse;
        for (const auto& e : entries_)
            if (!original || e.name != *original) inUse.insert(e.name);
        if (auto message = ToolsFile::check(entry, inUse, std::nullopt)) {
            if (answered) answered(std::move(message));
            return;
        }
        auto next = entries_;
        std::erase_if(
            next, [&](const ToolEntry& e) { return (original && e.name == *original) || e.name == entry.name; });
        next.push_back(entry);
        // Puts the new or renamed tool in its place by name: "files" lands between "docs-search"
        // and "tickets".
        std::stable_sort(
            next.begin(), next.end(), [](const ToolEntry& a, const ToolEntry& b) { return a.name < b.name; });
        setEntries(std::move(next));
        model_.toolsChanged();
        if (answered) answered(std::nullopt);
        return;
    }
    startChange(
        [entry, original, file = catalogFile()](ToolSecretStore& secrets) -> std::optional<std::string> {
            save(entry, original, file, secrets);
            return std::nullopt;
        },
        std::move(answered));
}

void ToolsController::startChange(Change change, Answer answered) {
    // Counted before the coroutine starts, so a call made while the change waits already sees it
    // as pending. runChange counts it down again.
    ++inFlight_;
    tasks_.start(runChange(std::move(change), std::move(answered)));
}

// Waits for one change on the keyring's worker, then finishes on the asking thread: it reloads
// after success, reports the end of the change and passes the outcome to the caller. A refusal
// leaves the lists as they are.
QCoro::Task<> ToolsController::runChange(Change change, Answer answered) {
    QPointer<ToolsController> self(this);
    // A copy held by the coroutine, so it stays valid if the controller goes away during the wait.
    const ToolSecretKeyring secrets = *secrets_;
    // A change's own failure (a file it could not write) comes back through the turn as its exception.
    std::optional<std::string> refused;
    try {
        auto turn = secrets.together<std::optional<std::string>>(std::move(change));
        refused = co_await turn;
    } catch (const platform::KeychainFailure& failure) {
        refused = notRunText(failure);
    } catch (const std::exception& e) {
        refused = sentenceOf(e);
    }
    // The pane (and the controller with it) may have gone while the keyring asked.
    if (!self) co_return;
    // Lowered before the signals below, so listeners to "busy" see the new count.
    --inFlight_;
    if (!refused) {
        load();
        model_.toolsChanged();
    }
    emit changed(QStringLiteral("busy"));
    // Answered last, when the lists already show a change that succeeded.
    if (answered) answered(std::move(refused));
}

// Edits the raw JSON entry in place, so its other members, secret references included, stay as
// they are. Enabling removes the member instead of writing false, as jsonObject does. An unknown
// name, or an entry that is no object, leaves the file unwritten.
void ToolsController::setDisabled(const std::string& name, bool disabled, const fs::path& file, core::FileOps& ops) {
    json top = ToolsFile::readFile(file);
    json servers = ToolsFile::servers(top);
    const auto it = servers.find(name);
    if (it == servers.end() || !it->is_object()) return;
    if (disabled)
        (*it)["disabled"] = true;
    else
        it->erase("disabled");
    top["servers"] = std::move(servers);
    ToolsFile::writeFile(std::move(top), file, ops);
}

void ToolsController::setEnabled(const std::string& name, bool on) {
    if (model_.demo()) {
        auto next = entries_;
        const auto it = std::find_if(next.begin(), next.end(), [&](const ToolEntry& e) { return e.name == name; });
        if (it != next.end()) {
            it->disabled = !on;
            setEntries(std::move(next));
        }
        model_.toolsChanged();
        return;
    }
    // A change still on the keyring's worker writes the file there: this one comes after it.
    if (busy()) {
        startChange(
            [name, disabled = !on, file = catalogFile()](ToolSecretStore&) -> std::optional<std::string> {
                setDisabled(name, disabled, file);
                return std::nullopt;
            },
            errorAnswer());
        return;
    }
    try {
        // With nothing pending the file is written right here: no secret is involved, so there is
        // no need to wait for the keyring.
        setDisabled(name, !on, catalogFile());
    } catch (const HostError& e) {
        setError(sentenceOf(e));
        return;
    }
    load();
    model_.toolsChanged();
}

void ToolsController::remove(
    const std::string& name, const fs::path& file, ToolSecretStore& secrets, core::FileOps& ops) {
    json top = ToolsFile::readFile(file);
    json servers = ToolsFile::servers(top);
    const auto it = servers.find(name);
    if (it == servers.end() || !it->is_object()) return;
    // Copied before the erase, because the references are still needed after the file is written.
    // Secrets go last: if the write throws, the tool is still in the file and keeps them.
    const json removed = *it;
    servers.erase(it);
    top["servers"] = std::move(servers);
    ToolsFile::writeFile(std::move(top), file, ops);
    for (const auto& ref : ToolEntry::fromJSON(name, removed).secretRefs()) secrets.remove(ref);
}

void ToolsController::remove(const std::string& name) {
    if (model_.demo()) {
        auto next = entries_;
        std::erase_if(next, [&](const ToolEntry& e) { return e.name == name; });
        setEntries(std::move(next));
        model_.toolsChanged();
        return;
    }
    startChange(
        [name, file = catalogFile()](ToolSecretStore& secrets) -> std::optional<std::string> {
            remove(name, file, secrets);
            return std::nullopt;
        },
        errorAnswer());
}

// For changes that have no sheet waiting for an answer: a refusal becomes the controller's error,
// and success needs nothing more. The guarded pointer makes a late answer harmless once the
// controller is gone.
ToolsController::Answer ToolsController::errorAnswer() {
    return [self = QPointer<ToolsController>(this)](std::optional<std::string> refused) {
        if (self && refused) self->setError(std::move(refused));
    };
}

void ToolsController::addFolders() {
    chooser_->chooseFolders([self = QPointer<ToolsController>(this)](std::vector<fs::path> folders) {
        // The dialog answers later; the controller may have gone with its pane meanwhile.
        if (self) self->addChosenFolders(folders);
    });
}

void ToolsController::addChosenFolders(const std::vector<fs::path>& folders) {
    const std::optional<std::vector<fs::path>> chosen = folders;
    if (model_.demo()) {
        auto next = folders_;
        for (const auto& folder : *chosen) next.push_back(folder.string());
        setFolders(std::move(next));
        return;
    }
    const auto file = workspaceFile();
    // Each folder is a read and a write of its own. With three folders and a failure at the
    // second, the first is already in the file and the third is not tried.
    for (const auto& folder : *chosen) {
        try {
            auto list = WorkFolders::folders(file);
            list.push_back(folder.string());
            WorkFolders::writeFolders(list, file);
        } catch (const HostError& e) {
            setError(sentenceOf(e));
            return;
        }
    }
    setFolders(WorkFolders::folders(file));
}

void ToolsController::removeFolder(const std::string& path) {
    if (model_.demo()) {
        auto next = folders_;
        // Removes every entry equal to the path, so a folder listed twice goes completely.
        std::erase(next, path);
        setFolders(std::move(next));
        return;
    }
    try {
        WorkFolders::removeFolder(path, workspaceFile());
    } catch (const HostError& e) {
        setError(sentenceOf(e));
        return;
    }
    // Read back from the file, so the list shows what was really stored.
    setFolders(WorkFolders::folders(workspaceFile()));
}

// Maps each reference to its text, for example "weather/WEATHER_API_KEY" to the stored key.
// Disabled tools are passed over, a reference without a readable text is left out, and an
// unreadable tools file gives an empty map instead of an error.
std::map<std::string, std::string> ToolsController::secretsForCore(const fs::path& file, ToolSecretStore& secrets) {
    std::map<std::string, std::string> out;
    json top;
    try {
        top = ToolsFile::readFile(file);
    } catch (const HostError&) {
        return out;
    }
    for (const auto& entry : ToolsFile::entries(top)) {
        if (entry.disabled) continue;
        for (const auto& ref : entry.secretRefs())
            if (auto text = secrets.read(ref)) out[ref] = std::move(*text);
    }
    return out;
}

// Listed by name, the order a demo save sorts into. The two secrets have a reference but no text,
// as an entry read from the file would.
std::vector<ToolEntry> ToolsController::demoEntries() {
    ToolEntry docs;
    docs.name = "docs-search";
    docs.kind = ToolEntry::Kind::web;
    docs.url = "https://docs.example.com/mcp";
    docs.headers = {ToolValue("Authorization", "", true, SecretRef::make("docs-search", "Authorization"))};

    ToolEntry files;
    files.name = "files";
    files.command = "/usr/local/bin/files-mcp";
    files.arguments = {"--read-only"};

    ToolEntry tickets;
    tickets.name = "tickets";
    tickets.kind = ToolEntry::Kind::web;
    tickets.url = "https://tickets.example.com/mcp";
    tickets.disabled = true;

    ToolEntry weather;
    weather.name = "weather";
    weather.command = "npx";
    weather.arguments = {"-y", "weather-mcp"};
    weather.environment = {ToolValue("WEATHER_API_KEY", "", true, SecretRef::make("weather", "WEATHER_API_KEY"))};

    return {docs, files, tickets, weather};
}

std::vector<std::string> ToolsController::demoFolders() { return {"~/Documents/Projects", "~/Documents/Notes"}; }

// The paths are only put together under the home folder; nothing is read from there.
std::vector<SkillInfo> ToolsController::demoSkills(const fs::path& home) {
    const auto folder = home / ".claude" / "skills";
    return {
        SkillInfo{"release-notes", "Writes release notes from the merged changes.", folder / "release-notes"},
        SkillInfo{"weekly-report", "Builds the weekly report from the board.", folder / "weekly-report"},
    };
}

}  // namespace quillmere::host
