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
using quillmere::host::testing::ScriptedChooser;
using quillmere::host::testing::writeJSON;
namespace fs = std::filesystem;

namespace {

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

    EXPECT_EQ(controller.save(localTool("Bad Name"), std::nullopt).has_value(), true);
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(controller.save(localTool("alpha"), std::nullopt), std::nullopt);
    auto renamed = localTool("zeta");
    EXPECT_EQ(controller.save(renamed, std::string("files")), std::nullopt);
    controller.setEnabled("weather", false);
    controller.setEnabled("nobody", true);
    controller.remove("tickets");
    controller.addFolders();

    EXPECT_EQ(namesOf(controller.entries()), (std::vector<std::string>{"alpha", "docs-search", "weather", "zeta"}));
    EXPECT_TRUE(controller.entries()[2].disabled);
    EXPECT_EQ(controller.folders().back(), "/srv/extra");
    EXPECT_EQ(host.changes, 5);
    EXPECT_FALSE(controller.canCopyFromRunner());
    EXPECT_FALSE(fs::exists(dir.filePath("data").toStdString())) << "the demo wrote a file";
}

TEST(ToolsControllerObject, AnUnreadableFileKeepsTheEntriesAndStillLoadsFoldersAndSkills) {
    QTemporaryDir dir;
    FakeToolsHost host(dir.path().toStdString());
    ToolsController controller(host, host.services());
    ASSERT_EQ(controller.save(localTool("one"), std::nullopt), std::nullopt);
    EXPECT_EQ(namesOf(controller.entries()), std::vector<std::string>{"one"});
    EXPECT_EQ(host.changes, 1);

    std::ofstream(host.config().catalogFile()) << "{broken";
    const auto workspace = host.config().workFolder() / "workspace.json";
    fs::create_directories(workspace.parent_path());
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
    EXPECT_EQ(host.changes, 1);
    fs::remove(host.config().catalogFile());
    controller.load();
    EXPECT_FALSE(controller.error());
    EXPECT_TRUE(controller.entries().empty());
}

TEST(ToolsControllerObject, WorkFoldersAreAddedOnceAndAFailedWriteAddsNone) {
    QTemporaryDir dir;
    FakeToolsHost host(dir.path().toStdString());
    auto chooserOwned = std::make_unique<ScriptedChooser>();
    auto* chooser = chooserOwned.get();
    ToolsController controller(host, host.services(), std::move(chooserOwned));
    const auto workspace = host.config().workFolder() / "workspace.json";
    fs::create_directories(workspace.parent_path());
    std::ofstream(workspace) << R"({"keep": 1})";

    chooser->answer = std::nullopt;  // cancelled
    controller.addFolders();
    EXPECT_EQ(readText(workspace), R"({"keep": 1})");

    chooser->answer = std::vector<fs::path>{"/srv/a", "/srv/a", "/srv/b"};
    controller.addFolders();
    EXPECT_EQ(controller.folders(), (std::vector<std::string>{"/srv/a", "/srv/b"}));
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
    EXPECT_EQ(controller.folders(), std::vector<std::string>{"/srv/b"});
}
