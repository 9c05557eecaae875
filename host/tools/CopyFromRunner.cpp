// Copying the tools of the runner's own catalogue that the tools file lacks. Plain secret-looking
// values move into the keyring on the way, and a local tool may run with its own privacy
// permissions unless it reaches into the folders people keep their documents in.
#include "host/tools/ToolsController.h"

#include "host/HostError.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/tools/ToolsFile.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace quillmere::host {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
    // The character is taken as unsigned because toupper is undefined for negative values, which a
    // plain char can have in non-ASCII text.
    std::transform(
        text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The words match anywhere in the name and in either case: "github_token" matches by TOKEN, and
// "AUTHOR" by AUTH. A match too many only puts one more value into the keyring.
bool looksSecret(const std::string& key) {
    static constexpr std::array<std::string_view, 5> words = {"KEY", "TOKEN", "SECRET", "PASSWORD", "AUTH"};
    const std::string name = upper(key);
    return std::any_of(
        words.begin(), words.end(), [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

// The reference's key part: the key with every character a reference cannot hold (anything but
// letters, digits, "_", "." and "-") made "_", and "-2", "-3", ... added when the tool's plan holds
// that reference already, so every copied secret is the tool's own, none overwrites another, and
// each is removed with its tool.
std::string referenceKey(
    const std::string& key, const std::string& tool, const std::map<std::string, std::string>& secrets) {
    std::string out;
    // Each byte is tested alone, so "X Key" becomes "X_Key" and a letter of two bytes becomes two
    // underscores.
    for (const char c : key) out += isValueKey(std::string_view(&c, 1)) ? c : '_';
    if (out.empty()) out = "_";
    std::string candidate = out;
    // With the keys "A B" and "A_B" both cleaned to "A_B", the first takes that reference and the
    // second gets "A_B-2". Only this plan is searched, and as it is finite the loop ends.
    for (int n = 2; secrets.contains(SecretRef::make(tool, candidate)); ++n) candidate = out + "-" + std::to_string(n);
    return candidate;
}

// Text members of a values object that are not stored references become secrets of the plan.
void moveSecrets(json& values, const std::string& tool, bool (*wanted)(const std::string&),
    std::map<std::string, std::string>& secrets) {
    // The values are changed in place while the loop runs. That is sound because only values are
    // replaced and no key is added or removed.
    for (auto& [key, value] : values.items()) {
        if (!value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        // A value that is already a reference stays as it is; storing it again would make the
        // secret a reference to itself instead of the text.
        if (text.starts_with(kSecretPrefix) || !wanted(key)) continue;
        const std::string ref = SecretRef::make(tool, referenceKey(key, tool, secrets));
        // The text refers into the value itself, so it has to be copied into the plan before the
        // next line overwrites it.
        secrets[ref] = text;
        value = std::string(kSecretPrefix) + ref;
    }
}

// The path without dot segments, repeated separators or a trailing separator.
fs::path standardised(const std::string& text) {
    // This works on the text alone and needs no file to exist: "/a/b/../c/" becomes "/a/c/", and
    // the loop below then leaves "/a/c". A lone "/" is kept.
    fs::path path = fs::path(text).lexically_normal();
    std::string out = path.string();
    while (out.size() > 1 && out.ends_with('/')) out.pop_back();
    return fs::path(out);
}

// Whole path components are compared, not characters, so "/h/Documents2" is not within
// "/h/Documents". The folder counts as within itself, and a path shorter than the folder does not.
bool isWithin(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

// Whether a command or one of its arguments reaches into the folders the desktop keeps private.
bool touchesProtectedFolders(const json& config, const fs::path& home) {
    const fs::path base = standardised(home.string());
    const std::array<fs::path, 4> protectedFolders = {
        base / "Documents", base / "Desktop", base / "Downloads", base / "Library" / "Mobile Documents"};
    // The caller must have checked that the command is there and is text, as at() and get() throw
    // otherwise.
    std::vector<std::string> items{config.at("command").get<std::string>()};
    if (const auto args = config.find("args"); args != config.end() && args->is_array())
        for (const auto& argument : *args)
            if (argument.is_string()) items.push_back(argument.get<std::string>());
    for (auto item : items) {
        // With the home "/home/ada", "~/Documents/x" becomes "/home/ada/Documents/x".
        if (item.starts_with("~/")) item = home.string() + "/" + item.substr(2);
        // Only absolute paths are compared, so a bare command such as "node" or an option such as
        // "--port" is passed over.
        if (!item.starts_with("/")) continue;
        const fs::path path = standardised(item);
        for (const auto& folder : protectedFolders)
            if (isWithin(path, folder)) return true;
    }
    return false;
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The message carries the file's name without its folder, as it is shown to the user.
    if (!in) throw HostError(HostError::Code::toolsFailed, "Could not read " + file.filename().string() + ".");
    std::ostringstream bytes;
    // An empty file gives an empty string here; it is refused later, when the text is parsed.
    bytes << in.rdbuf();
    if (in.bad()) throw HostError(HostError::Code::toolsFailed, "Could not read " + file.filename().string() + ".");
    return bytes.str();
}

}  // namespace

fs::path ToolsController::runnerCatalog(const fs::path& home) { return home / ".quillmere" / "mcp-catalog.json"; }

// Works out what a copy would do without touching the keyring or a file. Each entry ends up either
// among the tools to add or in the skipped list with the first reason that applies, so the order
// of the checks decides what the user reads.
ToolsController::ImportPlan ToolsController::importPlan(
    const json& catalogue, const std::set<std::string>& existing, const fs::path& home) {
    ImportPlan plan;
    // nlohmann's objects iterate in ascending key order.
    const json servers = ToolsFile::servers(catalogue);
    for (const auto& [name, value] : servers.items()) {
        // A server that is not an object has no config to look up, so the type is tested before
        // the lookup and again before the result is used.
        const auto config = value.is_object() ? value.find("config") : value.end();
        if (!value.is_object() || config == value.end() || !config->is_object()) {
            plan.skipped.emplace_back(name, "not a tool entry");
            continue;
        }
        if (existing.contains(name)) {
            plan.skipped.emplace_back(name, "already here");
            continue;
        }
        if (name == "computer") {
            plan.skipped.emplace_back(name, "built into Quillmere");
            continue;
        }
        // A result means that the name is refused. Its own message is replaced with one that fits
        // a list of skipped tools.
        if (ToolsFile::checkName(name, {}, std::nullopt)) {
            plan.skipped.emplace_back(name, "its name has characters a tool name cannot have");
            continue;
        }
        // Entries without an address pass through, as a local tool has none.
        if (const auto url = config->find("url"); url != config->end() && url->is_string())
            if (auto message = ToolsFile::checkAddress(url->get<std::string>())) {
                plan.skipped.emplace_back(name, *message);
                continue;
            }

        // The catalogue is constant, so the secrets are taken out of a copy.
        json entry = value;
        json& cfg = entry["config"];
        // Every text header is moved whatever its name, while the environment below gives up only
        // the variables whose names look secret.
        if (auto headers = cfg.find("headers"); headers != cfg.end() && headers->is_object())
            moveSecrets(
                *headers, name, [](const std::string&) { return true; }, plan.secretsToStore);
        if (auto env = cfg.find("env"); env != cfg.end() && env->is_object())
            moveSecrets(*env, name, looksSecret, plan.secretsToStore);
        // An existing list is kept. Adding a member leaves cfg valid, since nlohmann's default
        // object is a std::map, whose elements do not move.
        if (!entry.contains("allow")) entry["allow"] = json::array();
        // The test for a text command is what touchesProtectedFolders relies on. When a protected
        // folder is reached, the entry keeps whatever setting it came with.
        if (const auto command = cfg.find("command"); command != cfg.end() && command->is_string())
            if (!touchesProtectedFolders(cfg, home)) entry["permit_runner"] = true;
        // Moving the entry ends the use of cfg, which refers into it, so this has to be the last
        // step.
        plan.toolsToAdd.emplace(name, std::move(entry));
    }
    return plan;
}

// Refuses an unreadable catalogue before anything is changed, then plans and writes. A failure is
// thrown to the caller.
ToolsController::ImportPlan ToolsController::importCatalog(const fs::path& catalogue, const fs::path& file,
    ToolSecretStore& secrets, const fs::path& home, core::FileOps& ops) {
    const auto parsed = ToolsFile::parse(readWhole(catalogue));
    if (!parsed) throw HostError(HostError::Code::toolsFailed, "That file is not JSON.");
    if (!parsed->is_object()) throw HostError(HostError::Code::toolsFailed, "That file is not readable.");
    json top = ToolsFile::readFile(file);
    json servers = ToolsFile::servers(top);
    std::set<std::string> existing;
    for (const auto& [name, value] : servers.items()) existing.insert(name);
    ImportPlan plan = importPlan(*parsed, existing, home);
    // With nothing to add, neither the keyring nor the file is written, but the plan still carries
    // the reasons for the skips.
    if (plan.toolsToAdd.empty()) return plan;
    // The secrets go first, so the file never refers to one that was not stored. If a write
    // throws, the tools file stays as it was.
    for (const auto& [ref, text] : plan.secretsToStore) secrets.write(ref, text);
    // This cannot replace a tool of the user's, because the plan left out every name already in
    // the file.
    for (const auto& [name, entry] : plan.toolsToAdd) servers[name] = entry;
    // Only this member is replaced; the file's other top-level members are written back as read.
    top["servers"] = std::move(servers);
    ToolsFile::writeFile(std::move(top), file, ops);
    return plan;
}

// Two tools added and one skipped read as "Copied a, b. Skipped c (already here)."
std::string ToolsController::copyNotice(const ImportPlan& plan) {
    std::string notice;
    if (plan.toolsToAdd.empty()) {
        notice = "No new tools to copy.";
    } else {
        notice = "Copied ";
        bool first = true;
        for (const auto& [name, entry] : plan.toolsToAdd) {
            if (!first) notice += ", ";
            notice += name;
            first = false;
        }
        notice += ".";
    }
    if (!plan.skipped.empty()) {
        notice += " Skipped ";
        for (std::size_t i = 0; i < plan.skipped.size(); ++i) {
            if (i > 0) notice += ", ";
            notice += plan.skipped[i].first + " (" + plan.skipped[i].second + ")";
        }
        notice += ".";
    }
    return notice;
}

bool ToolsController::canCopyFromRunner() const {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent instead of throwing.
    return !model_.demo() && fs::exists(runnerCatalog(model_.home()), ec);
}

void ToolsController::copyFromRunner() {
    if (!secrets_) return;
    // Counted before the task starts, so the controller is busy from this call on. runCopy takes
    // it back once.
    ++inFlight_;
    tasks_.start(runCopy());
}

QCoro::Task<> ToolsController::runCopy() {
    // The controller may be destroyed while the keyring is waited for, and this pointer then
    // becomes null.
    QPointer<ToolsController> self(this);
    const ToolSecretKeyring secrets = *secrets_;
    // The catalogue is read, its secrets stored and the tools file written in one turn of the
    // keyring's worker, after every change asked before.
    struct Copied {
        std::optional<ImportPlan> plan;
        std::optional<std::string> error;
    };
    // The paths are copied into the steps here, so the keyring's worker needs neither the
    // controller nor the model.
    auto steps = [catalogue = runnerCatalog(model_.home()), file = catalogFile(), home = model_.home()](
                     ToolSecretStore& store) {
        Copied out;
        try {
            out.plan = importCatalog(catalogue, file, store, home);
        } catch (const HostError& e) {
            // Refusals of the import itself become text inside the turn; failures of the keyring
            // are caught around the await below.
            out.error = e.what();
        }
        return out;
    };
    Copied copied;
    try {
        auto turn = secrets.together<Copied>(std::move(steps));
        copied = co_await turn;
    } catch (const platform::KeychainFailure& failure) {
        copied.error = HostError::keychain(failure.status, "write tool secret").what();
    } catch (const std::exception& e) {
        copied.error = e.what();
    }
    // No member may be used after the await until this check has passed.
    if (!self) co_return;
    --inFlight_;
    emit changed(QStringLiteral("busy"));
    if (!copied.plan) {
        setError(copied.error.value_or(""));
        co_return;
    }
    const ImportPlan& plan = *copied.plan;
    setNotice(copyNotice(plan));
    // Only counts are logged, never a tool's name or a secret's text.
    services_.log.write("copied " + std::to_string(plan.toolsToAdd.size()) + " tools from the runner, " +
        std::to_string(plan.secretsToStore.size()) + " secrets saved, " + std::to_string(plan.skipped.size()) +
        " skipped");
    // The tools file was not written in this case, so there is nothing to reload or announce.
    if (plan.toolsToAdd.empty()) co_return;
    load();
    model_.toolsChanged();
}

}  // namespace quillmere::host
