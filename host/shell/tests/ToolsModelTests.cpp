// The model's steps after a change of the tools, against a model over test doubles with a fake
// runtime: what the runtime is told, the catalog check, the host record's tool names, the demo
// mode, and that a tool's secret reaches the runtime and nowhere else.
#include "host/shell/tests/ModelFixture.h"

#include "host/tools/ToolsController.h"
#include "host/tools/tests/FakeToolsHost.h"

using namespace quillmere::host;
using namespace quillmere::host::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A text distinctive enough that finding it in a file or log can only mean the secret got there.
const std::string canary = "CANARY-7f3a91c0d2";

// Builds a web tool whose one header is marked as a secret. The runtime gets such a value under
// the tool's name and the header's name, so a tool called "search" yields the key
// "search/Authorization".
ToolEntry webTool(std::string name, std::string secret) {
    ToolEntry tool;
    tool.name = std::move(name);
    tool.kind = ToolEntry::Kind::web;
    tool.url = "https://search.example.com/mcp";
    tool.headers = {ToolValue("Authorization", std::move(secret), true)};
    return tool;
}

class ToolsModel : public ModelTest {
protected:
    // A save through the controller, once the keyring has answered it.
    std::optional<std::string> save(ToolsController& controller, const ToolEntry& entry) {
        // An empty result means the save succeeded; otherwise it holds the error text. The
        // settling step is handed over because the save finishes only after the keyring's answer
        // has been delivered.
        return saved(
            controller, [&] { settle(); }, entry, std::nullopt);
    }
    // Picks out the secret commands among all lines the child was sent, in order. A line without a
    // `cmd` field falls back to the empty string and is skipped instead of throwing.
    std::vector<json> toolSecretCommands(const quillmere::platform::FakeChildProcess& child) {
        std::vector<json> out;
        for (auto& line : linesWritten(child))
            if (line.value("cmd", "") == "tool-secrets") out.push_back(line);
        return out;
    }
};

}  // namespace

TEST_F(ToolsModel, AToolsSecretReachesTheRuntimeAndNoFileOrLog) {
    auto* child = startPaired();
    ASSERT_NE(child, nullptr);
    ToolsController controller(*model, model->services());

    ASSERT_EQ(save(controller, webTool("search", canary)), std::nullopt);
    const auto commands = toolSecretCommands(*child);
    // One save must produce one command, carrying the value itself and not a reference to the
    // keyring.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["secrets"], json({{"search/Authorization", canary}}));
    EXPECT_EQ(
        finish(model->toolSecretsForCore()), (std::map<std::string, std::string>{{"search/Authorization", canary}}));

    // The runner's catalogue names the same secret in the clear; the copy moves it to the keyring.
    const auto catalogue = ToolsController::runnerCatalog(model->home());
    // The stream below does not create folders, so the parent has to exist first.
    fs::create_directories(catalogue.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the controller reads the file.
    std::ofstream(catalogue) << json(
        {{"servers", {{"other", {{"config", {{"url", "https://o.example.com"}, {"headers", {{"X-Key", canary}}}}}}}}}})
                                    .dump();
    controller.copyFromRunner();
    settle();
    EXPECT_EQ(controller.notice(), "Copied other.");
    // The copy sends the secrets again, which makes two commands in total with the one from the
    // save.
    EXPECT_EQ(toolSecretCommands(*child).size(), 2u);

    // The log may record how many secrets were sent and by which command, but the search below
    // shows it never holds the value.
    const std::string log = hostLog();
    EXPECT_NE(log.find("tool secrets for the core: 1"), std::string::npos);
    EXPECT_NE(log.find("-> core tool-secrets"), std::string::npos);
    const auto workspace = model->config().workFolder() / "workspace.json";
    for (const auto& file : {model->config().catalogFile(), model->config().logsFolder() / "host.log",
             model->config().logsFolder() / "core.log", workspace})
        EXPECT_EQ(readText(file).find(canary), std::string::npos) << file;
    // In place of the value the catalog keeps a reference built from the tool's and the header's
    // names.
    EXPECT_NE(readText(model->config().catalogFile()).find("keychain:other/X-Key"), std::string::npos);
}

TEST_F(ToolsModel, AfterEachChangeTheCatalogCheckNamesTheEnabledTools) {
    seedPaired();
    makeModel();
    ToolsController controller(*model, model->services());
    // The test clock is not advanced in this test, so the time of every change equals this one.
    const Date before = clock.now();

    ASSERT_EQ(save(controller, webTool("beta", "b")), std::nullopt);
    ASSERT_EQ(save(controller, webTool("alpha", "a")), std::nullopt);
    // The tools were saved as beta, then alpha, so this list shows that the names come sorted and
    // not in order of saving.
    EXPECT_EQ(model->catalogCheck(), CheckState::ok("alpha, beta"));
    EXPECT_EQ(model->catalogNames(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(model->toolsChangedAt(), before);
    EXPECT_EQ(model->reportedToolNames(), (std::vector<std::string>{"alpha", "beta"}));

    controller.setEnabled("beta", false);
    EXPECT_EQ(model->catalogCheck(), CheckState::ok("alpha"));
    controller.remove("alpha");
    settle();
    // Beta is still in the file but switched off. The message therefore speaks of enabled tools,
    // and removing beta afterwards leaves it unchanged.
    EXPECT_EQ(model->catalogCheck(), CheckState::ok("No tools yet"));
    controller.remove("beta");
    settle();
    EXPECT_EQ(model->catalogCheck(), CheckState::ok("No tools yet"));
    EXPECT_TRUE(model->toolsNeedReload());
    // Two saves, one switch and two removals were made; at least four of these must have asked for
    // a heartbeat.
    EXPECT_GE(model->heartbeatsRequested(), 4);
}

TEST_F(ToolsModel, InTheDemoAChangeOnlyMovesTheChangeTime) {
    makeModel();
    model->setDemo(true);
    const auto names = model->catalogNames();
    const auto check = model->catalogCheck();
    const int heartbeats = model->heartbeatsRequested();
    // Moves the clock so that the new change time cannot be mistaken for one set earlier.
    advance(std::chrono::seconds(5));

    model->toolsChanged();

    EXPECT_EQ(model->toolsChangedAt(), clock.now());
    EXPECT_EQ(model->catalogNames(), names);
    EXPECT_EQ(model->catalogCheck(), check);
    EXPECT_EQ(model->heartbeatsRequested(), heartbeats);
    // Even with a change recorded, the demo hands out no secrets and starts no runtime.
    EXPECT_TRUE(finish(model->toolSecretsForCore()).empty());
    EXPECT_TRUE(launcher.children.empty());
}

TEST_F(ToolsModel, TheMessagesToolIsNeverOfferedOnThisDesktop) {
    seedPaired();
    makeModel();
    ToolsController controller(*model, model->services());
    ASSERT_EQ(save(controller, webTool("search", "s")), std::nullopt);
    // Counted after the save, so that only heartbeats caused by the two access calls could alter
    // it.
    const int heartbeats = model->heartbeatsRequested();

    // Both calls report access as granted and differ only in the second flag, and neither may
    // switch the tool on, write its file or add it to the reported names.
    model->setMessagesAccess(true, false);
    model->setMessagesAccess(true, true);

    EXPECT_FALSE(AppModel::messagesToolAvailable);
    EXPECT_FALSE(model->messagesToolOn());
    EXPECT_FALSE(model->messagesNamesOn());
    EXPECT_FALSE(model->messagesError());
    EXPECT_FALSE(fs::exists(model->config().workFolder() / "messages-access.json"));
    EXPECT_EQ(model->heartbeatsRequested(), heartbeats);
    EXPECT_EQ(model->reportedToolNames(), std::vector<std::string>{"search"});
}
