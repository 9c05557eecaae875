// The tools controller's file and store work: what reaches the keyring and the tools file in which
// order, so that no failure leaves the file naming a deleted secret or the store losing a secret
// the file still names; and the rules the model applies after a change.
#include "host/tools/ToolsCatalog.h"
#include "host/tools/ToolsController.h"
#include "host/tools/tests/FakeToolsHost.h"
#include "host/tools/ToolsFile.h"

#include "host/HostError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

using namespace quillmere::host;
using nlohmann::json;
using quillmere::host::testing::readText;
using quillmere::host::testing::writeJSON;
namespace fs = std::filesystem;

namespace {

// Tests the controller's static functions on a temporary catalog and a store in memory, and then
// the plain rules of ToolsCatalog. RecordingStore copies the file's text at each call, so a test
// can tell afterwards whether a secret was deleted before or after the new file was in place.
// Failures are brought about from two sides: the store can refuse a write, and FailingRename keeps
// the file from being replaced. After such a failure both sides are compared, because a secret
// that the file names has to be in the store.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tools-controller-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// A memory store that notes every call with the tools file's content at that moment, and can
// refuse its writes.
class RecordingStore final : public ToolSecretStore {
public:
    explicit RecordingStore(fs::path file) : file_(std::move(file)) { }
    // One store call together with the whole text of the tools file at that moment, which is what
    // makes the order of file and store work visible.
    struct Call {
        std::string op, ref, fileAtCall;
    };
    std::map<std::string, std::string> items;
    std::vector<Call> calls;
    bool refuseWrites = false;

    std::optional<std::string> read(const std::string& ref) override {
        calls.push_back({"read", ref, readText(file_)});
        const auto it = items.find(ref);
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    void write(const std::string& ref, const std::string& text) override {
        calls.push_back({"write", ref, readText(file_)});
        // Thrown after the call is logged but before the item is set: a refused write appears in
        // the calls and leaves the previous text in place.
        if (refuseWrites) throw HostError::keychain(-25308, "write tool secret");
        items[ref] = text;
    }
    // Cannot report a failure, as it is noexcept. Removing an absent reference does nothing to the
    // items but is still logged.
    void remove(const std::string& ref) noexcept override {
        calls.push_back({"remove", ref, readText(file_)});
        items.erase(ref);
    }
    // Gives the references in the order their removal was asked for, including those that had no
    // item.
    std::vector<std::string> removed() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.op == "remove") out.push_back(call.ref);
        return out;
    }

private:
    fs::path file_;
};

// Lets every file call through except the rename that would put the new file in place.
class FailingRename final : public quillmere::core::FileOps {
public:
    int renameFile(const char*, const char*) override {
        // The writer is meant to see an ordinary failed system call, so errno is set along with
        // the -1.
        errno = EIO;
        return -1;
    }
};

// Returns the sentence of a HostError, or "(no error)" when the call succeeds, so a failure that
// did not happen cannot pass for the expected one.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HostError& error) {
        return error.message();
    }
    return "(no error)";
}

ToolEntry webTool(std::string name, std::string secret) {
    ToolEntry tool;
    tool.name = std::move(name);
    tool.kind = ToolEntry::Kind::web;
    tool.url = "https://search.example.com/mcp";
    // The third argument marks the value as a secret, which sends its text to the store and not to
    // the file.
    tool.headers = {ToolValue("Authorization", std::move(secret), true)};
    return tool;
}

const json& serverOf(const fs::path& file, const std::string& name) {
    // The result points into this static object, and each call parses the file into it again. A
    // reference from an earlier call must not be used after the next one.
    static json top;
    top = json::parse(readText(file));
    return top.at("servers").at(name);
}

class ToolsStatic : public ::testing::Test {
protected:
    TempFolder folder;
    // The order of the members matters: they are initialised as declared, and the file's path
    // needs the folder, just as the store needs the path.
    fs::path file = folder.path / "catalog.json";
    RecordingStore store{file};
};

}  // namespace

TEST_F(ToolsStatic, ASavedSecretLivesInTheStoreAndTheFileNamesIt) {
    const auto saved = ToolsController::save(webTool("search", "Bearer s3cret"), std::nullopt, file, store);
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"search/Authorization", "Bearer s3cret"}}));
    // The file holds "keychain:" followed by the tool's name, a slash and the header's name; the
    // store uses the same reference without the prefix.
    EXPECT_EQ(
        serverOf(file, "search")["config"]["headers"], json({{"Authorization", "keychain:search/Authorization"}}));
    ASSERT_EQ(saved.headers.size(), 1u);
    EXPECT_EQ(saved.headers[0].value, "");
    // The returned entry carries the reference and no text, in the form an entry has when it is
    // read back from the file.
    EXPECT_EQ(saved.headers[0].storedRef, "search/Authorization");
    // Searches the raw text for a part of the secret, so a copy in any other member would be found
    // too.
    EXPECT_EQ(readText(file).find("s3cret"), std::string::npos);
}

TEST_F(ToolsStatic, ARenameDeletesTheOldReferenceOnlyOnceTheNewFileIsOnDisk) {
    ToolsController::save(webTool("search", "Bearer one"), std::nullopt, file, store);
    // Read back from the file, the entry knows only its stored reference. Saving it as "find"
    // therefore has to fetch "Bearer one" from the store and write it under the new reference.
    auto entry = ToolsFile::entries(ToolsFile::readFile(file)).at(0);
    entry.name = "find";
    // Drops the calls of the first save, so that only those of the rename are examined.
    store.calls.clear();

    ToolsController::save(entry, std::string("search"), file, store);

    const auto top = json::parse(readText(file));
    EXPECT_FALSE(top["servers"].contains("search"));
    EXPECT_EQ(top["servers"]["find"]["config"]["headers"]["Authorization"], "keychain:find/Authorization");
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"find/Authorization", "Bearer one"}}));
    ASSERT_EQ(store.removed(), std::vector<std::string>{"search/Authorization"});
    for (const auto& call : store.calls) {
        if (call.op != "remove") continue;
        // The quotes are part of the search: they match the server's key, but not the reference
        // keychain:find/Authorization, where a colon and a slash surround the name.
        EXPECT_NE(call.fileAtCall.find("\"find\""), std::string::npos) << "deleted before the new file was written";
        EXPECT_EQ(call.fileAtCall.find("\"search\""), std::string::npos);
    }
}

TEST_F(ToolsStatic, FailuresLeaveTheFileAndTheStorePointingAtEachOther) {
    ToolsController::save(webTool("search", "Bearer one"), std::nullopt, file, store);
    const std::string before = readText(file);
    FailingRename failingRename;

    // The store refuses: the file is byte-identical and the keychain's sentence reaches the editor.
    store.refuseWrites = true;
    // The name stays the same and only the secret changes. The store is written first, so its
    // refusal ends the save before the file is touched.
    const auto refused =
        failureOf([&] { ToolsController::save(webTool("search", "Bearer two"), "search", file, store); });
    EXPECT_TRUE(refused.starts_with("Keychain write tool secret failed: ")) << refused;
    EXPECT_EQ(readText(file), before);
    store.refuseWrites = false;

    // The file cannot be replaced: every old reference stays, and the new secret stays stored too.
    auto renamed = webTool("find", "Bearer two");
    // Renames with a new secret: the store accepts find/Authorization, then replacing the file
    // fails, and the deletion of search/Authorization is not reached.
    EXPECT_EQ(failureOf([&] { ToolsController::save(renamed, "search", file, store, failingRename); }),
        "Could not save the tools file.");
    EXPECT_EQ(readText(file), before);
    EXPECT_TRUE(store.removed().empty());
    EXPECT_EQ(store.items.at("search/Authorization"), "Bearer one");
    // The new secret is left over with nothing in the file naming it. The chosen order accepts
    // that, since the opposite order could leave the file naming a secret that is gone.
    EXPECT_EQ(store.items.at("find/Authorization"), "Bearer two");

    // A removal whose write fails deletes nothing.
    EXPECT_EQ(failureOf([&] { ToolsController::remove("search", file, store, failingRename); }),
        "Could not save the tools file.");
    EXPECT_EQ(readText(file), before);
    EXPECT_TRUE(store.removed().empty());
}

TEST_F(ToolsStatic, TheOtherKindsValuesLeaveTheFileWithTheirSecrets) {
    // Hand-edited entries that carry the other kind's member, naming their own stored secrets.
    writeJSON(file,
        {{"servers",
            {{"web",
                 {{"config",
                     {{"type", "http"}, {"url", "https://web.example.com"},
                         {"headers", {{"Authorization", "keychain:web/Authorization"}}},
                         {"env", {{"TOKEN", "keychain:web/TOKEN"}}}}}}},
                {"loc",
                    {{"config",
                        {{"type", "stdio"}, {"command", "/usr/bin/loc"}, {"env", {{"KEY", "keychain:loc/KEY"}}},
                            {"headers", {{"X-Auth", "keychain:loc/X-Auth"}}}}}}}}}});
    // Two secrets for each tool, one under the member its kind uses and one under the member of
    // the other kind.
    store.items = {{"web/Authorization", "a"}, {"web/TOKEN", "b"}, {"loc/KEY", "c"}, {"loc/X-Auth", "d"}};

    for (const auto& entry : ToolsFile::entries(ToolsFile::readFile(file)))
        ToolsController::save(entry, entry.name, file, store);

    const auto top = json::parse(readText(file));
    EXPECT_FALSE(top["servers"]["web"]["config"].contains("env"));
    EXPECT_FALSE(top["servers"]["loc"]["config"].contains("headers"));
    // Saving each entry unchanged is enough to tidy it: the web tool loses env along with
    // web/TOKEN, and the local tool loses headers along with loc/X-Auth.
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"web/Authorization", "a"}, {"loc/KEY", "c"}}));
    // Nothing left in the file names a secret that is gone.
    for (const auto& entry : ToolsFile::entries(top))
        for (const auto& ref : entry.secretRefs()) EXPECT_TRUE(store.items.contains(ref)) << ref;
}

TEST_F(ToolsStatic, SwitchingKindDropsTheEnvironmentAndItsSecrets) {
    ToolEntry local;
    local.name = "tool";
    local.command = "/usr/bin/tool";
    // Only API_KEY is marked secret; MODE is a plain value and needs no item in the store.
    local.environment = {ToolValue("API_KEY", "k1", true), ToolValue("MODE", "fast")};
    ToolsController::save(local, std::nullopt, file, store);
    ASSERT_TRUE(store.items.contains("tool/API_KEY"));

    auto web = webTool("tool", "h1");
    // The web entry deliberately still carries the local tool's environment, with its stored
    // reference to tool/API_KEY. The save has to go by the kind and drop it.
    web.environment = ToolsFile::entries(ToolsFile::readFile(file)).at(0).environment;
    ToolsController::save(web, "tool", file, store);

    const auto& config = serverOf(file, "tool")["config"];
    EXPECT_FALSE(config.contains("env"));
    EXPECT_EQ(config["type"], "http");
    // The secret of the dropped environment goes as well, although the tool kept its name.
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"tool/Authorization", "h1"}}));
}

TEST_F(ToolsStatic, OnlyAToolsOwnReferencesAreHandedOnOrDeleted) {
    writeJSON(file,
        {{"servers",
            {{"a",
                 {{"config",
                     {{"url", "https://a.example.com"},
                         {"headers",
                             {{"Authorization", "keychain:b/Authorization"}, {"X-Key", "keychain:a/X-Key"}}}}}}},
                {"b",
                    {{"config",
                        {{"url", "https://b.example.com"},
                            {"headers", {{"Authorization", "keychain:b/Authorization"}}}}}}},
                {"off",
                    {{"disabled", true},
                        {"config", {{"url", "https://off.example.com"}, {"headers", {{"K", "keychain:off/K"}}}}}}}}}});
    // Tool "a" has a secret of its own and also names one that belongs to "b"; "off" has a secret
    // but is disabled.
    store.items = {{"a/X-Key", "ka"}, {"b/Authorization", "kb"}, {"off/K", "koff"}};

    // Enabled tools only, each with its own references; a missing secret is left out.
    store.items.erase("a/X-Key");
    // "a" contributes nothing, since its own secret is missing and the other reference is not its
    // own. "off" is skipped as disabled, which leaves only the secret of "b".
    EXPECT_EQ(
        ToolsController::secretsForCore(file, store), (std::map<std::string, std::string>{{"b/Authorization", "kb"}}));
    store.items["a/X-Key"] = "ka";

    ToolsController::remove("a", file, store);
    // Ownership goes by the tool's name at the front of the reference. Deleting b/Authorization
    // along with "a" would break "b", which still names it.
    EXPECT_EQ(store.removed(), std::vector<std::string>{"a/X-Key"});
    EXPECT_EQ(store.items.at("b/Authorization"), "kb");
}

TEST_F(ToolsStatic, SwitchingOffAndOnLeavesNoDisabledMemberAndAMissingNameWritesNothing) {
    ToolsController::save(webTool("search", "s"), std::nullopt, file, store);
    const std::string before = readText(file);
    ToolsController::setDisabled("search", true, file);
    EXPECT_EQ(serverOf(file, "search")["disabled"], true);
    ToolsController::setDisabled("search", false, file);
    EXPECT_FALSE(serverOf(file, "search").contains("disabled"));
    // Switching back on takes the member out instead of writing false, so the file returns to
    // exactly the bytes it had.
    EXPECT_EQ(readText(file), before);

    const auto modified = fs::last_write_time(file);
    FailingRename failingRename;  // would fail if the missing name led to a write
    ToolsController::setDisabled("nothing", true, file, failingRename);
    ToolsController::remove("nothing", file, store, failingRename);
    EXPECT_EQ(fs::last_write_time(file), modified);
}

TEST_F(ToolsStatic, AnUnreadableFileGivesTheRuntimeNoSecrets) {
    std::ofstream(file) << "{not json";
    // The store does hold a secret here, so the empty result comes from the file being unusable
    // and not from an empty store.
    store.items = {{"a/K", "v"}};
    EXPECT_TRUE(ToolsController::secretsForCore(file, store).empty());
    // A missing file gives the same empty result as a broken one, and neither throws.
    EXPECT_TRUE(ToolsController::secretsForCore(folder.path / "absent.json", store).empty());
}

TEST(ToolsCatalog, ReloadNeededByTheReloadStateAndTheLastChange) {
    using namespace std::chrono_literals;
    // A fixed moment keeps the cases independent of the clock; they place the last reload one
    // second before it, exactly at it and one second after it.
    const Date change = Date(1'700'000'000s);
    struct Case {
        const char* name;
        std::optional<Date> changedAt;
        ReloadState reload;
        bool needed;
    } cases[] = {
        {"no change yet", std::nullopt, ReloadState::idle(), false},
        {"idle", change, ReloadState::idle(), true},
        {"done before the change", change, ReloadState::done(change - 1s), true},
        {"done at the change", change, ReloadState::done(change), false},
        {"done after the change", change, ReloadState::done(change + 1s), false},
        {"waiting", change, ReloadState::waiting(), false},
        {"reloading", change, ReloadState::reloading(), false},
    };
    // A finished reload is out of date only if it ended strictly before the change: at change - 1s
    // another is needed, at the change itself it is not. While one is waiting or running, no
    // further reload is asked for.
    for (const auto& c : cases) EXPECT_EQ(ToolsCatalog::needsReload(c.changedAt, c.reload), c.needed) << c.name;
}

TEST(ToolsCatalog, TheNamesTheHostRecordListsHoldEachToolOnce) {
    EXPECT_EQ(ToolsCatalog::reportedToolNames({"search"}, false, false), std::vector<std::string>{"search"});
    // The two flags append "computer" and "messages-mcp", in that order, after the names given.
    EXPECT_EQ(ToolsCatalog::reportedToolNames({"search"}, true, true),
        (std::vector<std::string>{"search", "computer", "messages-mcp"}));
    // Names that are already listed are neither repeated nor moved, so the given order stays even
    // though it differs from the order of appending.
    EXPECT_EQ(ToolsCatalog::reportedToolNames({"messages-mcp", "computer"}, true, true),
        (std::vector<std::string>{"messages-mcp", "computer"}));
    // An empty list is a good state with its own wording and not a failure; otherwise the names
    // are joined with a comma and a space.
    EXPECT_EQ(ToolsCatalog::checkAfterChange({}), CheckState::ok("No tools yet"));
    EXPECT_EQ(ToolsCatalog::checkAfterChange({"a", "b"}), CheckState::ok("a, b"));
}
