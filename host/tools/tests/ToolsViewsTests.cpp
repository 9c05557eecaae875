// The tools pane, the tool editor sheet and its value and list editors, offscreen: found by object
// and accessible names, with each state grabbed to a picture under the build folder.
#include "host/shell/tests/ModelFixture.h"

#include "host/tools/ToolEditor.h"
#include "host/tools/ToolsFile.h"
#include "host/tools/ToolsPane.h"
#include "host/tools/ValueEditors.h"
#include "host/tools/tests/FakeToolsHost.h"
#include "platform/files/FileManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Fontconfig keeps what it parsed of the system's font configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

void savePicture(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(QUILLMERE_BINARY_DIR "/screens");
    fs::create_directories(folder.toStdString());
    widget.resize(std::max(widget.sizeHint().width(), 560), widget.sizeHint().height());
    widget.grab().save(folder + "/" + name + ".png");
}

template <class W> W* child(QObject& parent, const char* name) {
    auto* found = parent.findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString labelText(QObject& parent, const char* name) {
    auto* label = child<QLabel>(parent, name);
    return label ? label->text() : QString();
}

struct RecordingFiles final : quillmere::platform::FileManager {
    std::vector<std::string> calls;
    void open(const fs::path& file) override { calls.push_back("open " + file.string()); }
    void reveal(const fs::path& item) override { calls.push_back("reveal " + item.string()); }
};

struct AnsweringConfirmer final : RemovalConfirmer {
    bool answer = false;
    std::vector<QString>* titles = nullptr;
    bool confirmRemoval(QWidget*, const QString& title, const QString&) override {
        if (titles) titles->push_back(title);
        return answer;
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

ToolEntry localTool(std::string name, std::string command, std::vector<std::string> args) {
    ToolEntry tool;
    tool.name = std::move(name);
    tool.command = std::move(command);
    tool.arguments = std::move(args);
    return tool;
}

}  // namespace

TEST(ToolsPaneRules, TheHomeFolderIsShortenedOnlyAtAPathBoundary) {
    struct Case {
        std::string path, home, shown;
    } cases[] = {
        {"/home/al", "/home/al", "~"},
        {"/home/al/x", "/home/al", "~/x"},
        {"/home/al/x", "/home/al/", "~/x"},
        {"/home/alice/x", "/home/al", "/home/alice/x"},
        {"/srv/home/al/x", "/home/al", "/srv/home/al/x"},
        {"/x", "/", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolsSections::displayPath(c.path, c.home).toStdString(), c.shown) << c.path << " in " << c.home;
}

TEST(ToolsPaneRules, TheRowSummaryNamesTheHostOrTheProgramAndItsArguments) {
    auto web = [](std::string url) {
        ToolEntry t;
        t.kind = ToolEntry::Kind::web;
        t.url = std::move(url);
        return t;
    };
    EXPECT_EQ(localTool("srv", "/usr/local/bin/srv", {"--port", "9000"}).summary(), "srv --port 9000");
    EXPECT_EQ(web("https://tools.example.com/mcp?x=1").summary(), "tools.example.com");
    EXPECT_EQ(web("not an address").summary(), "not an address");
    EXPECT_EQ(web("mailto:someone").summary(), "mailto:someone");
}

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

TEST(ToolEditorSheet, TheNameIsTrimmedAndARefusalKeepsTheSheetOpen) {
    application();
    std::vector<ToolEntry> saved;
    std::vector<std::string> answers = {"First refusal.", "Second refusal."};
    ToolEditor editor(ToolEntry{}, std::nullopt, [&](const ToolEntry& e) -> std::optional<std::string> {
        saved.push_back(e);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    EXPECT_EQ(child<QPushButton>(editor, "tool-editor-save")->text(), "Add");
    EXPECT_EQ(editor.size(), QSize(520, 520));
    auto* name = child<QLineEdit>(editor, "tool-name");
    name->setText(" my-tool\t");
    emit name->textEdited(name->text());

    child<QPushButton>(editor, "tool-editor-save")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "my-tool");
    EXPECT_EQ(name->text(), "my-tool");
    EXPECT_EQ(labelText(editor, "tool-editor-error"), "First refusal.");
    savePicture(editor, "tool-editor-error");
    child<QPushButton>(editor, "tool-editor-save")->click();
    EXPECT_EQ(labelText(editor, "tool-editor-error"), "Second refusal.");
    child<QPushButton>(editor, "tool-editor-save")->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);

    ToolEditor existing(localTool("a", "/bin/a", {}), std::string("a"), [](const ToolEntry&) { return std::nullopt; });
    EXPECT_EQ(child<QPushButton>(existing, "tool-editor-save")->text(), "Save");
}

TEST(ToolEditorSheet, SwitchingKindKeepsWhatWasTypedAndCancelSavesNothing) {
    application();
    int saves = 0;
    auto tool = localTool("a", "/bin/a", {"--x"});
    tool.environment = {ToolValue("MODE", "fast")};
    tool.permitRunner = true;
    ToolEditor editor(tool, std::string("a"), [&](const ToolEntry&) -> std::optional<std::string> {
        ++saves;
        return std::nullopt;
    });
    editor.show();
    auto* command = child<QLineEdit>(editor, "tool-command");
    command->setText("/bin/b");
    emit command->textEdited(command->text());
    child<QPushButton>(editor, "kind-web")->click();
    EXPECT_FALSE(command->isVisible());
    EXPECT_TRUE(child<QLineEdit>(editor, "tool-address")->isVisible());
    savePicture(editor, "tool-editor-web");
    child<QPushButton>(editor, "kind-local")->click();
    EXPECT_EQ(editor.entry().command, "/bin/b");
    EXPECT_EQ(editor.entry().arguments, std::vector<std::string>{"--x"});
    EXPECT_EQ(editor.entry().environment, tool.environment);
    EXPECT_TRUE(editor.entry().permitRunner);
    EXPECT_TRUE(child<QLineEdit>(editor, "tool-command")->isVisible());
    savePicture(editor, "tool-editor-local");

    child<QPushButton>(editor, "tool-editor-cancel")->click();
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    EXPECT_EQ(saves, 0);
}

TEST(ValueEditors, NewRowsLocksStoredSecretsAndRemovals) {
    application();
    std::vector<ToolValue> headers, environment;
    headers.push_back(ToolValue("Authorization", "", true, std::string("t/Authorization")));
    ValuesEditor headerEditor("Headers", "Add a header", "Authorization", headers);
    ValuesEditor envEditor("Environment", "Add a variable", "API_TOKEN", environment);

    auto* stored = headerEditor.findChildren<QLineEdit*>("value-text").at(0);
    EXPECT_EQ(stored->echoMode(), QLineEdit::Password);
    EXPECT_EQ(stored->placeholderText(), "Saved. Type to replace.");

    child<QPushButton>(headerEditor, "values-add")->click();
    child<QPushButton>(envEditor, "values-add")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_TRUE(headers[1].secret);
    EXPECT_FALSE(headers[1].storedRef);
    ASSERT_EQ(environment.size(), 1u);
    EXPECT_FALSE(environment[0].secret);
    auto* newHeader = headerEditor.findChildren<QLineEdit*>("value-text").at(1);
    auto* newHeaderLock = headerEditor.findChildren<QToolButton*>("value-lock").at(1);
    EXPECT_EQ(newHeader->echoMode(), QLineEdit::Password);
    EXPECT_EQ(newHeader->placeholderText(), "Value");
    EXPECT_EQ(newHeaderLock->property("symbol"), "lock.fill");
    EXPECT_EQ(newHeaderLock->toolTip(), "Secret: saved securely on this computer");
    auto* envText = envEditor.findChildren<QLineEdit*>("value-text").at(0);
    auto* envLock = envEditor.findChildren<QToolButton*>("value-lock").at(0);
    EXPECT_EQ(envText->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(envLock->property("symbol"), "lock.open");
    EXPECT_EQ(envLock->toolTip(), "Mark as secret");
    savePicture(headerEditor, "values-editor-headers");

    // Typed text survives locking and unlocking.
    envText->setText("typed");
    emit envText->textEdited("typed");
    envLock->click();
    EXPECT_TRUE(environment[0].secret);
    EXPECT_EQ(envText->echoMode(), QLineEdit::Password);
    envLock->click();
    EXPECT_EQ(envText->text(), "typed");
    EXPECT_EQ(environment[0].value, "typed");

    // A removal takes its own row by id; the others keep their order.
    headerEditor.findChildren<QToolButton*>("value-remove").at(0)->click();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].key, "");

    std::vector<std::string> arguments = {"a", "b", "c"};
    ListEditor list("Arguments", arguments);
    list.findChildren<QToolButton*>("list-remove").at(1)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(arguments, (std::vector<std::string>{"a", "c"}));
    const auto fields = list.findChildren<QLineEdit*>("list-item");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1]->text(), "c");
    child<QPushButton>(list, "list-add")->click();
    child<QPushButton>(list, "list-add")->click();
    EXPECT_EQ(arguments, (std::vector<std::string>{"a", "c", "", ""}));
}
