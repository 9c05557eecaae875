// Copying tools from the runner's own catalogue: which tools are taken and why others are not,
// secret-looking values moved into the keyring, the runner permission by the folders a command
// reaches, and nothing written when nothing is added or a step fails.
#include "host/tools/tests/FakeToolsHost.h"

#include "host/HostError.h"
#include "host/tools/ToolsFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillmere::host;
using nlohmann::json;
using quillmere::host::testing::FakeToolsHost;
using quillmere::host::testing::readText;
using quillmere::host::testing::writeJSON;
namespace fs = std::filesystem;

namespace {

json localTool(std::string command, json args) {
    return {{"config", {{"type", "stdio"}, {"command", std::move(command)}, {"args", std::move(args)}}}};
}

// Members are built in the order they stand in. The host takes its root from the temporary folder,
// and both paths are asked for after the host's constructor has set the XDG variables, so `file`
// must stay below `host`. Destruction runs the other way, so the folder outlives the host whose
// log lies in it.
class CopyFromRunner : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeToolsHost host{dir.path().toStdString()};
    fs::path catalogue = ToolsController::runnerCatalog(host.home());
    fs::path file = host.config().catalogFile();
};

}  // namespace

// Three entries are skipped for three different reasons. The notice lists them as Bad Name,
// computer, existing because JSON object keys are held in byte order, where a capital B comes
// before small letters.
TEST_F(CopyFromRunner, NothingNewIsCopiedAndEverySkipSaysWhy) {
    ToolsFile::writeFile({{"servers", {{"existing", localTool("/usr/bin/e", json::array())}}}}, file);
    // Kept as raw text, so that a rewrite with the same JSON in another layout would also show up
    // in the comparison below.
    const std::string before = readText(file);
    writeJSON(catalogue,
        {{"servers",
            {{"computer", localTool("/usr/bin/c", json::array())}, {"existing", localTool("/usr/bin/e", json::array())},
                {"Bad Name", localTool("/usr/bin/b", json::array())}}}});
    ToolsController controller(host, host.services());
    ASSERT_TRUE(controller.canCopyFromRunner());

    controller.copyFromRunner();
    // The keyring's worker answers through the event loop, so the copy may not have ended when
    // copyFromRunner returns. Results are looked at after this.
    host.settle();

    EXPECT_EQ(controller.notice(),
        "No new tools to copy. Skipped Bad Name (its name has characters a tool name "
        "cannot have), computer (built into Quillmere), existing (already here).");
    EXPECT_NE(host.logText().find("copied 0 tools from the runner, 0 secrets saved, 3 skipped"), std::string::npos);
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(host.changes, 0);
    EXPECT_FALSE(controller.error());
}

TEST_F(CopyFromRunner, SecretLookingValuesMoveToTheKeyringAndTheRestIsCopiedAsItIs) {
    writeJSON(catalogue,
        {{"servers",
            {{"a",
                 {{"allow", {"read"}},
                     {"config",
                         {{"command", "npx"}, {"args", {"-y", "~/Documents/x"}},
                             {"env", {{"api_key", "k1"}, {"MONKEY", "m1"}, {"MODE", "fast"}}}}}}},
                {"b",
                    {{"config",
                        {{"command", "/usr/local/bin/b"}, {"args", {"--port", 9000}},
                            {"headers", {{"X-Num", 5}, {"X-Ref", "keychain:b/X-Ref"}}}}}}},
                {"plain", {{"note", "no config"}}},
                {"web", {{"config", {{"url", "http://tools.example.com/mcp"}}}}}}}});
    ToolsController controller(host, host.services());
    controller.copyFromRunner();
    host.settle();

    EXPECT_EQ(controller.notice(), "Copied a, b. Skipped plain (not a tool entry), web (Use an https:// address.).");
    EXPECT_NE(host.logText().find("copied 2 tools from the runner, 2 secrets saved, 2 skipped"), std::string::npos);
    // A reference is the tool's name, a slash and the key. MONKEY, which ends in KEY, is moved
    // just as api_key is, while MODE stays plain text. The reference that b already had is neither
    // stored nor counted, which leaves two secrets.
    EXPECT_EQ(host.storedSecrets(), (std::map<std::string, std::string>{{"a/MONKEY", "m1"}, {"a/api_key", "k1"}}));
    const auto servers = json::parse(readText(file))["servers"];
    EXPECT_EQ(servers["a"]["config"]["env"],
        json({{"api_key", "keychain:a/api_key"}, {"MONKEY", "keychain:a/MONKEY"}, {"MODE", "fast"}}));
    EXPECT_EQ(servers["a"]["allow"], json({"read"}));
    // The argument ~/Documents/x reaches the Documents folder, so the member is left out rather
    // than set to false. Tool b names no such folder and gets true.
    EXPECT_FALSE(servers["a"].contains("permit_runner"));
    // The number stays a number, and a text that is already a reference to b's own secret passes
    // through without being stored as a secret itself.
    EXPECT_EQ(servers["b"]["config"]["headers"], json({{"X-Num", 5}, {"X-Ref", "keychain:b/X-Ref"}}));
    EXPECT_EQ(servers["b"]["config"]["args"], json({"--port", 9000}));
    // The catalogue gave b no allow list, and the copy writes an empty one.
    EXPECT_EQ(servers["b"]["allow"], json::array());
    EXPECT_EQ(servers["b"]["permit_runner"], true);
    EXPECT_EQ(controller.entries().size(), 2u);
    EXPECT_EQ(host.changes, 1);
    EXPECT_EQ(readText(file).find("k1"), std::string::npos);

    const std::string after = readText(file);
    // The second copy finds a and b in the tools file, so it adds nothing, and the change count
    // stays at 1.
    controller.copyFromRunner();
    host.settle();
    EXPECT_EQ(controller.notice(),
        "No new tools to copy. Skipped a (already here), b (already here), plain (not a tool entry), web (Use an "
        "https:// address.).");
    EXPECT_EQ(readText(file), after);
    EXPECT_EQ(host.changes, 1);
}

// A reference cannot hold a space, so "MY API KEY" needs another spelling in its reference. Its
// neighbour MY_API_KEY is what a plain swap of spaces for underscores would give, and then s1 and
// s2 would land on one reference and one of them would be lost.
TEST_F(CopyFromRunner, KeysAReferenceCannotHoldStillGiveOwnSecretsThatReachTheRuntimeAndLeaveWithTheirTool) {
    writeJSON(catalogue,
        {{"servers",
            {{"a",
                 {{"config",
                     {{"command", "/usr/bin/a"},
                         {"env", {{"MY API KEY", "s1"}, {"MY_API_KEY", "s2"}, {"token", "s3"}, {"MODE", "fast"}}}}}}},
                {"w",
                    {{"config", {{"url", "https://tools.example.com/mcp"}, {"headers", {{"X Api Token", "s4"}}}}}}}}}});
    ToolsController controller(host, host.services());
    controller.copyFromRunner();
    host.settle();
    ASSERT_EQ(controller.notice(), "Copied a, w.");
    const auto stored = host.storedSecrets();
    ASSERT_EQ(stored.size(), 4u) << "no secret overwrote another";
    const auto servers = json::parse(readText(file))["servers"];
    const std::map<std::string, json> values = {
        {"a", servers["a"]["config"]["env"]}, {"w", servers["w"]["config"]["headers"]}};
    std::set<std::string> referenced;
    for (const auto& [tool, members] : values)
        for (const auto& [key, value] : members.items()) {
            if (key == "MODE") {
                EXPECT_EQ(value, "fast");
                continue;
            }
            const std::string text = value.get<std::string>();
            ASSERT_TRUE(text.starts_with("keychain:")) << key;
            // The prefix "keychain:" is nine characters long, so what is left is the reference as
            // the keyring holds it.
            const std::string ref = text.substr(9);
            EXPECT_TRUE(SecretRef::isOwn(ref, tool)) << key << " -> " << ref;
            EXPECT_TRUE(stored.contains(ref)) << ref;
            referenced.insert(ref);
        }
    // Three references from a and one from w: as a set they stay four only if no two values point
    // to the same secret.
    EXPECT_EQ(referenced.size(), 4u);

    std::set<std::string> forCore;
    auto direct = host.secrets();
    // The secrets' texts are compared without their references, since the test does not fix how a
    // key with spaces is spelt there.
    for (const auto& [ref, secret] : ToolsController::secretsForCore(file, direct)) forCore.insert(secret);
    EXPECT_EQ(forCore, (std::set<std::string>{"s1", "s2", "s3", "s4"}));

    // Removing a tool must also reach the secrets stored under a respelt key. The deletions go
    // through the keyring's worker, hence the settle before the check.
    controller.remove("a");
    controller.remove("w");
    host.settle();
    EXPECT_TRUE(host.storedSecrets().empty()) << "the removed tools' secrets stay in the keyring";
}

// importPlan gets the catalogue as JSON and the home folder as a path, so the table needs no
// controller or keyring. Paths are compared by whole components once dots and doubled separators
// are resolved: /home/u//Desktop/./y counts as /home/u/Desktop/y, /home/u/Documents/../Public as
// /home/u/Public, and DocumentsArchive is not inside Documents.
TEST(CopyPlan, TheRunnerPermissionFollowsTheFoldersACommandReaches) {
    const fs::path home = "/home/u";
    struct Case {
        const char* name;
        json config;
        std::optional<bool> permit;  // none: the member is absent
    } cases[] = {
        {"argument under ~/Documents", {{"command", "npx"}, {"args", {"~/Documents/x"}}}, std::nullopt},
        {"the Documents folder itself", {{"command", "/home/u/Documents"}}, std::nullopt},
        {"repeated separators and dots", {{"command", "/bin/t"}, {"args", {"/home/u//Desktop/./y"}}}, std::nullopt},
        {"a trailing separator", {{"command", "/bin/t"}, {"args", {"/home/u/Downloads/"}}}, std::nullopt},
        {"cloud documents", {{"command", "/bin/t"}, {"args", {"/home/u/Library/Mobile Documents/z"}}}, std::nullopt},
        {"a dot-dot out of Documents", {{"command", "/bin/t"}, {"args", {"/home/u/Documents/../Public"}}}, true},
        {"a sibling that only starts alike", {{"command", "/bin/t"}, {"args", {"/home/u/DocumentsArchive"}}}, true},
        {"a relative path", {{"command", "/bin/t"}, {"args", {"Documents/x"}}}, true},
        {"non-text arguments are ignored", {{"command", "/bin/t"}, {"args", {7, true}}}, true},
        {"no command", {{"url", "https://w.example.com"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto plan = ToolsController::importPlan({{"servers", {{"t", {{"config", c.config}}}}}}, {}, home);
        ASSERT_EQ(plan.toolsToAdd.size(), 1u) << c.name;
        const auto& entry = plan.toolsToAdd.at("t");
        // This asks whether a value is expected, not whether it is true. The null default turns a
        // missing member into a failed comparison.
        if (c.permit)
            EXPECT_EQ(entry.value("permit_runner", json()), *c.permit) << c.name;
        else
            EXPECT_FALSE(entry.contains("permit_runner")) << c.name;
    }
}

TEST_F(CopyFromRunner, AFailedStepWritesNoFileAndKeepsTheNotice) {
    ToolsController controller(host, host.services());
    struct Case {
        const char* name;
        std::string catalogueText;
        std::string error;
    } cases[] = {
        {"not an object", "[1, 2]", "That file is not readable."},
        {"not JSON", "{\"servers\":", "That file is not JSON."},
    };
    for (const auto& c : cases) {
        // The catalogue's folder does not exist on the first pass. Opening the stream empties an
        // earlier file, and the temporary stream closes at the end of its statement, so the text
        // is on disk before the copy begins.
        fs::create_directories(catalogue.parent_path());
        std::ofstream(catalogue) << c.catalogueText;
        controller.copyFromRunner();
        host.settle();
        EXPECT_EQ(controller.error(), c.error) << c.name;
        EXPECT_FALSE(controller.notice()) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    fs::remove(catalogue);
    EXPECT_FALSE(controller.canCopyFromRunner());
    controller.copyFromRunner();
    host.settle();
    EXPECT_TRUE(controller.error()) << "a missing catalogue is an error";
}

TEST_F(CopyFromRunner, AStoreThatRefusesLeavesTheToolsFileUnwritten) {
    // Reads find nothing and each write throws, so the import fails at its first secret, here the
    // TOKEN of a.
    struct Refusing final : ToolSecretStore {
        std::optional<std::string> read(const std::string&) override { return std::nullopt; }
        void write(const std::string&, const std::string&) override {
            throw HostError::keychain(-25308, "write tool secret");
        }
        void remove(const std::string&) noexcept override { }
    } refusing;
    writeJSON(catalogue, {{"servers", {{"a", {{"config", {{"command", "/bin/a"}, {"env", {{"TOKEN", "t"}}}}}}}}}});
    // importCatalog is called directly with the store, so the exception arrives here without an
    // event loop. The text for no exception lacks the expected start, so a silent success fails
    // the check too.
    const auto failure = [&]() -> std::string {
        try {
            ToolsController::importCatalog(catalogue, file, refusing, host.home());
        } catch (const HostError& e) {
            return e.message();
        }
        return "(no error)";
    }();
    EXPECT_TRUE(failure.starts_with("Keychain write tool secret failed: ")) << failure;
    // Secrets have to be stored before the file is written. In the other order, a refused write
    // would leave a file whose reference points at nothing.
    EXPECT_FALSE(fs::exists(file));
}
