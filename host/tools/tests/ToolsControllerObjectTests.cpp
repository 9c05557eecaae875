// The controller as the pane uses it: its published fields after each operation, the demo mode
// that touches no file or keyring, and the work folders.
#include "host/tools/tests/FakeToolsHost.h"

#include "host/tools/ToolsFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillmere::host;
using nlohmann::json;
using quillmere::host::testing::FakeToolsHost;
using quillmere::host::testing::readText;
using quillmere::host::testing::saved;
using quillmere::host::testing::ScriptedChooser;
using quillmere::host::testing::writeJSON;
namespace fs = std::filesystem;

namespace {

// Works the controller through its public operations with a fake host behind it, then compares
// what it publishes (entries, folders, skills, error, busy) with the files, the stored secrets and
// the host's count of changes. A scripted chooser supplies the folders a user would pick, or a
// cancellation. The last test holds the keyring in the middle of a save, asks for two more
// changes, and releases it to see in what order they land.
std::vector<std::string> namesOf(const std::vector<ToolEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

ToolEntry localTool(std::string name) {
    ToolEntry tool;
    tool.name = std::move(name);
    tool.command = "/usr/bin/tool";
    return tool;
}

}  // namespace

TEST(ToolsControllerObject, TheDemoChangesOnlyItsEntriesInMemory) {
    QTemporaryDir dir;
    FakeToolsHost host(dir.path().toStdString(), /*demo=*/true);
    host.failOnStore = true;
    auto chooser = std::make_unique<ScriptedChooser>();
    chooser->answer = std::vector<fs::path>{"/srv/extra"};
    ToolsController controller(host, host.services(), std::move(chooser));

    EXPECT_EQ(namesOf(controller.entries()), (std::vector<std::string>{"docs-search", "files", "tickets", "weather"}));
    EXPECT_EQ(controller.folders().size(), 2u);
    EXPECT_EQ(controller.skills().size(), 2u);

    // A refused save answers with a sentence, so the optional has a value; an accepted one answers
    // nullopt. The refusal must not count as a change.
    EXPECT_EQ(saved(controller, host, localTool("Bad Name"), std::nullopt).has_value(), true);
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(saved(controller, host, localTool("alpha"), std::nullopt), std::nullopt);
    auto renamed = localTool("zeta");
    // The last argument is the name being replaced: "files" disappears, and "zeta" is sorted to
    // the end of the list.
    EXPECT_EQ(saved(controller, host, renamed, std::string("files")), std::nullopt);
    controller.setEnabled("weather", false);
    controller.setEnabled("nobody", true);
    controller.remove("tickets");
    controller.addFolders();

    EXPECT_EQ(namesOf(controller.entries()), (std::vector<std::string>{"alpha", "docs-search", "weather", "zeta"}));
    // Index 2 is "weather", the entry switched off above.
    EXPECT_TRUE(controller.entries()[2].disabled);
    EXPECT_EQ(controller.folders().back(), "/srv/extra");
    // The refused save adds nothing; of the six operations after it, five are counted.
    EXPECT_EQ(host.changes, 5);
    EXPECT_FALSE(controller.canCopyFromRunner());
    EXPECT_FALSE(fs::exists(dir.filePath("data").toStdString())) << "the demo wrote a file";
}

TEST(ToolsControllerObject, AnUnreadableFileKeepsTheEntriesAndStillLoadsFoldersAndSkills) {
    QTemporaryDir dir;
    FakeToolsHost host(dir.path().toStdString());
    ToolsController controller(host, host.services());
    ASSERT_EQ(saved(controller, host, localTool("one"), std::nullopt), std::nullopt);
    EXPECT_EQ(namesOf(controller.entries()), std::vector<std::string>{"one"});
    EXPECT_EQ(host.changes, 1);

    // Replaces the good catalog with text that does not parse, while the controller still holds
    // the entry "one" in memory.
    std::ofstream(host.config().catalogFile()) << "{broken";
    const auto workspace = host.config().workFolder() / "workspace.json";
    fs::create_directories(workspace.parent_path());
    // Folders come from the additional_dirs member of this separate file, so a broken catalog need
    // not stop them from loading.
    std::ofstream(workspace) << R"({"additional_dirs": ["/srv/a"]})";
    fs::create_directories(host.home() / ".claude" / "skills" / "notes");
    std::ofstream(host.home() / ".claude" / "skills" / "notes" / "SKILL.md") << "---\nname: notes\n---\n";

    controller.load();
    EXPECT_TRUE(controller.error());
    EXPECT_EQ(namesOf(controller.entries()), std::vector<std::string>{"one"});
    EXPECT_EQ(controller.folders(), std::vector<std::string>{"/srv/a"});
    ASSERT_EQ(controller.skills().size(), 1u);

    // A failing change keeps the error; only a good load clears it.
    controller.setEnabled("one", false);
    EXPECT_TRUE(controller.error());
    // Still the 1 from the first save: a switch that could not be written is not announced to the
    // host.
    EXPECT_EQ(host.changes, 1);
    fs::remove(host.config().catalogFile());
    controller.load();
    EXPECT_FALSE(controller.error());
    // An absent catalog is a good load with no tools, unlike a broken one, so the error clears and
    // the old entry goes.
    EXPECT_TRUE(controller.entries().empty());
}

TEST(ToolsControllerObject, WorkFoldersAreAddedOnceAndAFailedWriteAddsNone) {
    QTemporaryDir dir;
    FakeToolsHost host(dir.path().toStdString());
    auto chooserOwned = std::make_unique<ScriptedChooser>();
    // The controller takes ownership of the chooser; this plain pointer lets the test change the
    // answer later and is valid only while the controller lives.
    auto* chooser = chooserOwned.get();
    ToolsController controller(host, host.services(), std::move(chooserOwned));
    const auto workspace = host.config().workFolder() / "workspace.json";
    fs::create_directories(workspace.parent_path());
    std::ofstream(workspace) << R"({"keep": 1})";

    chooser->answer = std::nullopt;  // cancelled
    controller.addFolders();
    // A cancelled choice leaves the file byte for byte as it was, not even reformatted.
    EXPECT_EQ(readText(workspace), R"({"keep": 1})");

    // "/srv/a" comes twice in one answer and must be added once.
    chooser->answer = std::vector<fs::path>{"/srv/a", "/srv/a", "/srv/b"};
    controller.addFolders();
    EXPECT_EQ(controller.folders(), (std::vector<std::string>{"/srv/a", "/srv/b"}));
    // A member the controller does not use has to survive the rewrite of the file.
    EXPECT_EQ(json::parse(readText(workspace))["keep"], 1);

    controller.removeFolder("/srv/a");
    EXPECT_EQ(controller.folders(), std::vector<std::string>{"/srv/b"});
    EXPECT_EQ(host.changes, 0) << "folder changes are not tool changes";

    // The work folder's place is taken by a file: the first write fails and no folder is added.
    fs::remove_all(host.config().workFolder());
    std::ofstream(host.config().workFolder()) << "not a folder";
    chooser->answer = std::vector<fs::path>{"/srv/c", "/srv/d"};
    controller.addFolders();
    EXPECT_TRUE(controller.error());
    // The published list stays in step with what was last written: neither "/srv/c" nor "/srv/d"
    // shows up in memory.
    EXPECT_EQ(controller.folders(), std::vector<std::string>{"/srv/b"});
}

// While the keyring holds a save (its prompt is up), a switch flipped and a tool removed wait
// behind it: the file ends with all three changes, made in the order asked, and no write of the
// save overwrites a change made meanwhile.
TEST(ToolsControllerObject, ChangesAskedWhileTheKeyringHoldsASaveComeAfterIt) {
    QTemporaryDir dir;
    FakeToolsHost host(dir.path().toStdString());
    const auto file = host.config().catalogFile();
    ToolsFile::writeFile({{"servers",
                             {{"one", {{"config", {{"command", "/usr/bin/one"}}}}},
                                 {"two", {{"config", {{"command", "/usr/bin/two"}}}}}}}},
        file);
    ToolsController controller(host, host.services());
    auto tool = localTool("three");
    tool.environment = {ToolValue("TOKEN", "t3", true)};

    host.keyring().hold();
    // Two layers: the outer optional is empty until the callback has run, and the inner one holds
    // the sentence of a refusal. An accepted save therefore ends as a set outer value containing
    // nullopt.
    std::optional<std::optional<std::string>> answer;
    controller.save(tool, std::nullopt, [&](std::optional<std::string> refused) { answer = std::move(refused); });
    controller.setEnabled("one", false);
    controller.remove("two");
    host.settle();
    ASSERT_EQ(host.keyring().held(), 1) << "the save never reached the keyring";
    EXPECT_TRUE(controller.busy());
    EXPECT_FALSE(answer);
    // Neither the switch nor the removal has overtaken the held save: the file still lists both
    // original tools, and no change has been counted.
    EXPECT_EQ(namesOf(ToolsFile::entries(ToolsFile::readFile(file))), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(host.changes, 0);

    host.keyring().release();
    host.settle();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(controller.busy());
    const auto entries = ToolsFile::entries(ToolsFile::readFile(file));
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"one", "three"}));
    // Index 0 is "one", whose switch was asked for while the save was held. It is off and "three"
    // is present, so neither write undid the other.
    EXPECT_TRUE(entries[0].disabled);
    EXPECT_EQ(namesOf(controller.entries()), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(host.storedSecrets(), (std::map<std::string, std::string>{{"three/TOKEN", "t3"}}));
    // One for the save, one for the switch and one for the removal.
    EXPECT_EQ(host.changes, 3);
}
