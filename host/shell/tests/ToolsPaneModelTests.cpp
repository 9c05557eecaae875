// The tools pane over the application model: its rows, switches, file menu and removal over the
// model's tools file and keyring, and its reload row after a save and a reload.
#include "host/shell/tests/ModelFixture.h"

#include "host/tools/ToolsFile.h"
#include "host/tools/ToolsPane.h"
#include "host/tools/tests/FakeToolsHost.h"
#include "host/tools/tests/ToolViews.h"
#include "platform/files/FileManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct RecordingFiles final : quillmere::platform::FileManager {
    std::vector<std::string> calls;
    void open(const fs::path& file) override { calls.push_back("open " + file.string()); }
    void reveal(const fs::path& item) override { calls.push_back("reveal " + item.string()); }
};

struct AnsweringConfirmer final : RemovalConfirmer {
    bool answer = false;
    std::vector<QString>* titles = nullptr;
    void confirmRemoval(QWidget*, const QString& title, const QString&, std::function<void()> onRemove) override {
        if (titles) titles->push_back(title);
        if (answer) onRemove();
    }
};

class ToolsPane : public ModelTest {
protected:
    std::unique_ptr<ToolsSections> makePane(bool confirmAnswer = false) {
        ToolsPaneServices services;
        services.files = &files;
        auto confirmer = std::make_unique<AnsweringConfirmer>();
        confirmer->answer = confirmAnswer;
        confirmer->titles = &confirmTitles;
        services.confirm = std::move(confirmer);
        services.folders = std::make_unique<ScriptedChooser>();
        return std::make_unique<ToolsSections>(*model, model->services(), std::move(services));
    }
    std::vector<QWidget*> rows(QWidget& pane, const char* name) {
        settle();
        std::vector<QWidget*> out;
        for (auto* w : pane.findChildren<QWidget*>(QString::fromUtf8(name)))
            if (!w->isHidden()) out.push_back(w);
        return out;
    }
    RecordingFiles files;
    std::vector<QString> confirmTitles;
};

}  // namespace

TEST_F(ToolsPane, RowsSwitchesFileMenuAndRemovalAsTheUserSeesThem) {
    seedPaired();
    makeModel();
    ToolsFile::writeFile(
        {{"servers",
            {{"srv", {{"config", {{"command", "/usr/local/bin/srv"}, {"args", {"--port", "9000"}}}}}},
                {"web",
                    {{"disabled", true},
                        {"config",
                            {{"url", "https://tools.example.com/mcp"}, {"headers", {{"K", "keychain:web/K"}}}}}}},
                {"odd", {{"config", {{"url", "<b>not a url</b> & more"}}}}}}}},
        model->config().catalogFile());
    model->makeToolSecretStore()->write("web/K", "secret");
    auto pane = makePane();
    pane->show();

    const auto toolRows = rows(*pane, "tool-row");
    ASSERT_EQ(toolRows.size(), 3u);
    std::map<QString, QString> summaries;
    for (auto* row : toolRows)
        summaries[row->property("toolName").toString()] = child<QLabel>(*row, "tool-summary")->text();
    EXPECT_EQ(summaries["srv"], "srv --port 9000");
    EXPECT_EQ(summaries["web"], "tools.example.com");
    EXPECT_EQ(summaries["odd"], "<b>not a url</b> & more");
    for (auto* label : pane->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_TRUE(rows(*pane, "tools-empty").empty());
    auto* webRow = toolRows[2];
    EXPECT_EQ(child<QLabel>(*webRow, "tool-kind")->property("symbol"), "globe");
    EXPECT_FALSE(child<QCheckBox>(*webRow, "tool-switch")->isChecked());
    EXPECT_EQ(child<QCheckBox>(*webRow, "tool-switch")->toolTip(), "Off");
    savePicture(*pane, "tools-pane");

    // The switch follows the file, not the click.
    child<QCheckBox>(*webRow, "tool-switch")->click();
    EXPECT_FALSE(ToolsFile::entries(ToolsFile::readFile(model->config().catalogFile()))[2].disabled);
    EXPECT_TRUE(child<QCheckBox>(*rows(*pane, "tool-row")[2], "tool-switch")->isChecked());

    // The tools file menu reads whether the file exists when it is about to show.
    auto* menu = child<QMenu>(*pane, "tools-file-items");
    auto* open = menu->findChild<QAction*>("tools-file-open");
    QMetaObject::invokeMethod(menu, "aboutToShow");
    EXPECT_TRUE(open->isEnabled());
    open->trigger();
    EXPECT_EQ(files.calls, std::vector<std::string>{"open " + model->config().catalogFile().string()});
    fs::remove(model->config().catalogFile());
    QMetaObject::invokeMethod(menu, "aboutToShow");
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(menu->findChild<QAction*>("tools-file-reveal")->isEnabled());
}

TEST_F(ToolsPane, RemovalAsksFirstAndCancelKeepsTheToolAndItsSecret) {
    seedPaired();
    makeModel();
    ToolsFile::writeFile(
        {{"servers",
            {{"web", {{"config", {{"url", "https://w.example.com"}, {"headers", {{"K", "keychain:web/K"}}}}}}}}}},
        model->config().catalogFile());
    model->makeToolSecretStore()->write("web/K", "secret");
    for (const bool answer : {false, true}) {
        auto pane = makePane(answer);
        pane->show();
        confirmTitles.clear();
        auto tool = rows(*pane, "tool-row");
        ASSERT_FALSE(tool.empty());
        tool[0]->findChild<QAction*>("tool-remove")->trigger();
        EXPECT_EQ(confirmTitles, std::vector<QString>{"Remove web?"});
        EXPECT_EQ(rows(*pane, "tool-row").size(), answer ? 0u : 1u);
        EXPECT_EQ(model->makeToolSecretStore()->read("web/K").has_value(), !answer);
    }
}

TEST_F(ToolsPane, AfterASaveTheReloadRowAsksForAReloadUntilALaterOneFinished) {
    ASSERT_NE(startPaired(), nullptr);
    ASSERT_TRUE(model->identity());
    auto pane = makePane();
    pane->show();
    EXPECT_EQ(labelText(*pane, "tools-reload-detail"), "Picks up a changed tool or setting.");
    EXPECT_TRUE(child<QPushButton>(*pane, "tools-reload")->isEnabled());

    ASSERT_EQ(pane->tools().save(localTool("srv", "/usr/local/bin/srv", {}), std::nullopt), std::nullopt);
    EXPECT_EQ(labelText(*pane, "tools-reload-detail"), "Reload to use your change in tasks that are already open.");
    EXPECT_EQ(child<QLabel>(*pane, "tools-reload-detail")->property("tone"), "orange");
    savePicture(*pane, "tools-pane-reload");

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    model->setReload(ReloadState::done(*model->toolsChangedAt() + std::chrono::seconds(1)));
    const QString detail = labelText(*pane, "tools-reload-detail");
    EXPECT_TRUE(detail.startsWith("Reloaded at ")) << detail.toStdString();
    EXPECT_EQ(child<QLabel>(*pane, "tools-reload-detail")->property("tone"), "secondary");

    model->setReload(ReloadState::waiting());
    EXPECT_EQ(labelText(*pane, "tools-reload-detail"), "Reloading…");
    EXPECT_FALSE(child<QPushButton>(*pane, "tools-reload")->isEnabled());
    QLocale::setDefault(QLocale::c());
}

TEST_F(ToolsPane, UnpairedTheReloadIsOffAndEmptyListsSayWhy) {
    makeModel();
    auto pane = makePane();
    pane->show();
    EXPECT_FALSE(child<QPushButton>(*pane, "tools-reload")->isEnabled());
    EXPECT_FALSE(child<QLabel>(*pane, "tools-empty")->isHidden());
    EXPECT_FALSE(child<QLabel>(*pane, "folders-empty")->isHidden());
    EXPECT_FALSE(child<QLabel>(*pane, "skills-empty")->isHidden());
    EXPECT_TRUE(child<QPushButton>(*pane, "tools-copy")->isHidden());
    savePicture(*pane, "tools-pane-empty");
}
