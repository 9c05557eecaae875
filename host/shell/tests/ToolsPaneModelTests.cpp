// The tools pane over the application model: its rows, switches, file menu and removal over the
// model's tools file and keyring, and its reload row after a save and a reload.
#include "host/shell/tests/ModelFixture.h"

#include "host/tools/ToolsFile.h"
#include "host/tools/ToolsPane.h"
#include "host/tools/tests/FakeToolsHost.h"
#include "host/tools/tests/ToolViews.h"
#include "platform/files/FileManager.h"
#include "testing/support/LoopTurns.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Notes each request instead of handing it to the desktop. The verb is part of the text, so one
// list shows both what was asked and in which order.
struct RecordingFiles final : quillmere::platform::FileManager {
    std::vector<std::string> calls;
    void open(const fs::path& file) override { calls.push_back("open " + file.string()); }
    void reveal(const fs::path& item) override { calls.push_back("reveal " + item.string()); }
};

// Answers the removal question at once, without a dialog. Cancelling is shown by never calling
// `onRemove`. The title list is borrowed from the fixture and may be null, in which case nothing
// is recorded.
struct AnsweringConfirmer final : RemovalConfirmer {
    bool answer = false;
    std::vector<QString>* titles = nullptr;
    void confirmRemoval(QWidget*, const QString& title, const QString&, std::function<void()> onRemove) override {
        if (titles) titles->push_back(title);
        if (answer) onRemove();
    }
};

// Puts the real tools sections over a model with test doubles, replacing only the services that
// would reach the desktop or ask the user.
class ToolsPane : public ModelTest {
protected:
    // The confirmer is set up before it is moved, since the local pointer is empty afterwards. The
    // pane works with the fixture's `files` and `confirmTitles` through pointers, so it has to be
    // destroyed before the fixture.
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
    // Settles first, so rows left over from a rebuild and changes still waiting are dealt with
    // before the search. Widgets hidden on their own account are left out, so a placeholder that
    // exists but is not shown does not count.
    std::vector<QWidget*> rows(QWidget& pane, const char* name) {
        settle();
        std::vector<QWidget*> out;
        for (auto* w : pane.findChildren<QWidget*>(QString::fromUtf8(name)))
            if (!w->isHidden()) out.push_back(w);
        return out;
    }
    // The model's tool secrets in the keyring, reached directly.
    KeychainToolSecrets toolSecrets() {
        return KeychainToolSecrets(
            store, KeychainToolSecrets::service(model->config()), HostKeychain::entitledAccessGroup());
    }
    RecordingFiles files;
    std::vector<QString> confirmTitles;
};

}  // namespace

TEST_F(ToolsPane, RowsSwitchesFileMenuAndRemovalAsTheUserSeesThem) {
    seedPaired();
    makeModel();
    // The file is written before the pane is made, so the pane finds all three tools when it first
    // reads it.
    ToolsFile::writeFile(
        {{"servers",
            {{"srv", {{"config", {{"command", "/usr/local/bin/srv"}, {"args", {"--port", "9000"}}}}}},
                {"web",
                    {{"disabled", true},
                        {"config",
                            {{"url", "https://tools.example.com/mcp"}, {"headers", {{"K", "keychain:web/K"}}}}}}},
                {"odd", {{"config", {{"url", "<b>not a url</b> & more"}}}}}}}},
        model->config().catalogFile());
    toolSecrets().write("web/K", "secret");
    auto pane = makePane();
    pane->show();

    const auto toolRows = rows(*pane, "tool-row");
    ASSERT_EQ(toolRows.size(), 3u);
    std::map<QString, QString> summaries;
    for (auto* row : toolRows)
        summaries[row->property("toolName").toString()] = child<QLabel>(*row, "tool-summary")->text();
    // A local tool is summed up by its program's file name and arguments: "/usr/local/bin/srv"
    // with "--port" and "9000" becomes "srv --port 9000". A web tool shows only its host, and an
    // address that cannot be read as one is shown as it stands.
    EXPECT_EQ(summaries["srv"], "srv --port 9000");
    EXPECT_EQ(summaries["web"], "tools.example.com");
    EXPECT_EQ(summaries["odd"], "<b>not a url</b> & more");
    // The tool "odd" carries markup in its address. Qt would guess rich text for such a string by
    // default, so each label has to be set to plain text to show the characters literally.
    for (auto* label : pane->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_TRUE(rows(*pane, "tools-empty").empty());
    // Rows are in name order, odd, srv, web, so index 2 is the web tool here and in the file's
    // entries below.
    auto* webRow = toolRows[2];
    EXPECT_EQ(child<QLabel>(*webRow, "tool-kind")->property("symbol"), "globe");
    EXPECT_FALSE(child<QCheckBox>(*webRow, "tool-switch")->isChecked());
    EXPECT_EQ(child<QCheckBox>(*webRow, "tool-switch")->toolTip(), "Off");
    savePicture(*pane, "tools-pane");

    // The switch follows the file, not the click.
    child<QCheckBox>(*webRow, "tool-switch")->click();
    EXPECT_FALSE(ToolsFile::entries(ToolsFile::readFile(model->config().catalogFile()))[2].disabled);
    // The row is looked up again instead of reusing `webRow`, because the pane may have replaced
    // its widgets after the change.
    EXPECT_TRUE(child<QCheckBox>(*rows(*pane, "tool-row")[2], "tool-switch")->isChecked());

    // The tools file menu reads whether the file exists when it is about to show.
    auto* menu = child<QMenu>(*pane, "tools-file-items");
    auto* open = menu->findChild<QAction*>("tools-file-open");
    // Raises the signal by name, which runs the menu's update without opening a popup that would
    // wait for input.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    EXPECT_TRUE(open->isEnabled());
    open->trigger();
    EXPECT_EQ(files.calls, std::vector<std::string>{"open " + model->config().catalogFile().string()});
    // With the file gone, the same menu must switch off both of its file actions at the next
    // opening.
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
    toolSecrets().write("web/K", "secret");
    // Cancel comes first because it leaves the tool and its secret in place for the second round,
    // which removes them.
    for (const bool answer : {false, true}) {
        auto pane = makePane(answer);
        pane->show();
        // Emptied for each round, so the check below also shows that the question was asked
        // exactly once.
        confirmTitles.clear();
        auto tool = rows(*pane, "tool-row");
        ASSERT_FALSE(tool.empty());
        tool[0]->findChild<QAction*>("tool-remove")->trigger();
        EXPECT_EQ(confirmTitles, std::vector<QString>{"Remove web?"});
        EXPECT_EQ(rows(*pane, "tool-row").size(), answer ? 0u : 1u);
        // The secret shares the tool's fate: kept on cancel, deleted with it on removal.
        EXPECT_EQ(toolSecrets().read("web/K").has_value(), !answer);
    }
}

TEST_F(ToolsPane, AfterASaveTheReloadRowAsksForAReloadUntilALaterOneFinished) {
    ASSERT_NE(startPaired(), nullptr);
    ASSERT_TRUE(model->identity());
    auto pane = makePane();
    pane->show();
    EXPECT_EQ(labelText(*pane, "tools-reload-detail"), "Picks up a changed tool or setting.");
    EXPECT_TRUE(child<QPushButton>(*pane, "tools-reload")->isEnabled());

    ASSERT_EQ(saved(
                  pane->tools(), [&] { settle(); }, localTool("srv", "/usr/local/bin/srv", {}), std::nullopt),
        std::nullopt);
    EXPECT_EQ(labelText(*pane, "tools-reload-detail"), "Reload to use your change in tasks that are already open.");
    EXPECT_EQ(child<QLabel>(*pane, "tools-reload-detail")->property("tone"), "orange");
    savePicture(*pane, "tools-pane-reload");

    // The default locale applies to the whole process, so it is set for the time shown in the row
    // and put back at the end of the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The reload finishes one second after the change. A reload counts only if it is later than
    // the last change, so the row stops asking and shows the time instead.
    model->setReload(ReloadState::done(*model->toolsChangedAt() + std::chrono::seconds(1)));
    const QString detail = labelText(*pane, "tools-reload-detail");
    EXPECT_TRUE(detail.startsWith("Reloaded at ")) << detail.toStdString();
    EXPECT_EQ(child<QLabel>(*pane, "tools-reload-detail")->property("tone"), "secondary");

    // While a reload is waiting the button is off, so a second one cannot be started from here.
    model->setReload(ReloadState::waiting());
    EXPECT_EQ(labelText(*pane, "tools-reload-detail"), "Reloading…");
    EXPECT_FALSE(child<QPushButton>(*pane, "tools-reload")->isEnabled());
    QLocale::setDefault(QLocale::c());
}

// Without a pairing there is no runtime to reload, so the button is off. Each of the three lists
// shows its own placeholder, and the copy button stays hidden.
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

namespace {

// A tool whose header is a stored secret: saving it reads the secret back from the keyring and
// writes it again, so its save waits for the keyring.
void seedStoredSecretTool(const fs::path& file, KeychainToolSecrets secrets) {
    // Two tools are needed because one test saves the first while it removes the second. Each
    // header's reference after "keychain:" matches the name its secret is stored under below.
    ToolsFile::writeFile(
        {{"servers",
            {{"web", {{"config", {{"url", "https://w.example.com"}, {"headers", {{"K", "keychain:web/K"}}}}}}},
                {"other",
                    {{"config", {{"url", "https://o.example.com"}, {"headers", {{"T", "keychain:other/T"}}}}}}}}}},
        file);
    secrets.write("web/K", "secret");
    secrets.write("other/T", "other-secret");
}

// Finds a row by its tool's name, so the callers do not depend on the order of rows. Gives null
// when there is no such row, which they check before using it.
QWidget* rowOf(const std::vector<QWidget*>& rows, const QString& name) {
    for (auto* row : rows)
        if (row->property("toolName").toString() == name) return row;
    return nullptr;
}

}  // namespace

// The keyring asks for its password while a tool is saved: the event loop keeps running, the sheet
// shows it is busy and starts no second save, and the sheet takes the answer once it comes, closing
// on success and showing the keyring's refusal otherwise.
TEST_F(ToolsPane, ASaveHeldByTheKeyringKeepsTheSheetBusyUntilTheKeyringAnswers) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the keyring refuses the write" : "the keyring writes");
        seedPaired();
        makeModel();
        seedStoredSecretTool(model->config().catalogFile(), toolSecrets());
        auto pane = makePane();
        pane->show();
        auto* web = rowOf(rows(*pane, "tool-row"), "web");
        ASSERT_TRUE(web);
        child<QPushButton>(*web, "tool-edit")->click();
        // The guarded pointer becomes null when the sheet is destroyed, which is how the end of
        // the test tells a closed sheet from an open one.
        QPointer<ToolEditor> sheet = pane->editor();
        ASSERT_TRUE(sheet);
        const auto before = store->log();
        // Preparing the tool already wrote this secret once, so the save is measured against this
        // count and not against zero.
        const auto writesBefore = std::count(before.begin(), before.end(), "write web/K");

        // Held only after the sheet is open, so the call that gets stuck belongs to the save.
        store->hold();
        // Only writes of this one secret are refused. Reading it back still works, so the save
        // gets as far as its write.
        if (refused) store->fail(quillmere::platform::MemoryKeychain::Op::write, -25308, "web/K");
        child<QPushButton>(*sheet, "tool-editor-save")->click();
        ASSERT_TRUE(spinUntil([&] { return store->held() == 1; })) << "the save never reached the keyring";
        ASSERT_TRUE(quillmere::testing::loopKeepsTurning()) << "the event loop stood still while the keyring asked";
        EXPECT_TRUE(sheet->saving());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(child<QPushButton>(*sheet, "tool-editor-save")->isEnabled());
        sheet->saveAndClose();  // Return pressed again: a second save would write the secret twice
        settle();

        store->release();
        settle();
        const auto log = store->log();
        if (refused) {
            ASSERT_TRUE(sheet) << "a refused save closed the sheet";
            EXPECT_FALSE(sheet->saving());
            EXPECT_TRUE(child<QPushButton>(*sheet, "tool-editor-save")->isEnabled());
            const QString error = labelText(*sheet, "tool-editor-error");
            EXPECT_TRUE(error.startsWith("Keychain write tool secret failed: ")) << error.toStdString();
            EXPECT_TRUE(child<QLabel>(*sheet, "tool-editor-error")->isVisible());
            // A refused save must not count as a change, or the pane would ask for a reload with
            // nothing new to load.
            EXPECT_EQ(model->toolsChangedAt(), std::nullopt);
            // The sheet is still open in this branch, so it is dismissed before the pane that
            // opened it goes.
            sheet->reject();
        } else {
            EXPECT_FALSE(sheet) << "the sheet stayed open after the save";
            EXPECT_EQ(std::count(log.begin(), log.end(), "write web/K"), writesBefore + 1) << "one save, one write";
            EXPECT_TRUE(model->toolsChangedAt().has_value());
        }
        // The injected failure is cleared so that it cannot spill into the next round. The pane
        // goes before the model because it was built on a reference to it, and settling after each
        // lets pending work finish.
        store->clearFailures();
        pane.reset();
        settle();
        model.reset();
        settle();
    }
}

// The program quits (the settings window goes, then the keyring's worker stops) while the keyring
// still asks about a save and a removal, or the keyring answers only once the window is gone: the
// waiting changes end without touching what is gone.
TEST_F(ToolsPane, ASaveAndARemovalStillWaitingForTheKeyringEndQuietlyWhenTheWindowGoes) {
    // The quitting round has to come last: it never releases the store, so a round after it would
    // begin with the keyring still held.
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "the worker stops" : "the keyring answers late");
        seedPaired();
        makeModel();
        seedStoredSecretTool(model->config().catalogFile(), toolSecrets());
        // The confirmer agrees at once, so triggering the removal below really starts it.
        auto pane = makePane(/*confirmAnswer=*/true);
        pane->show();
        const auto toolRows = rows(*pane, "tool-row");
        ASSERT_TRUE(rowOf(toolRows, "web") && rowOf(toolRows, "other"));
        store->hold();
        child<QPushButton>(*rowOf(toolRows, "web"), "tool-edit")->click();
        ASSERT_TRUE(pane->editor());
        child<QPushButton>(*pane->editor(), "tool-editor-save")->click();
        rowOf(toolRows, "other")->findChild<QAction*>("tool-remove")->trigger();
        // Waits until a call is inside the keyring with both changes already asked for, so that
        // the window goes away in the middle of the work.
        ASSERT_TRUE(spinUntil([&] { return store->held() == 1; }));
        EXPECT_TRUE(pane->tools().busy());

        // The pane goes first in both rounds, taking the sheet and the controller with it, so
        // whatever the worker finishes later has no window to report to.
        pane.reset();
        if (quitting)
            keychain->queue()->stop();
        else
            store->release();
        settle();
        // Whether the worker was stopped or answered late, it must have nothing left to do.
        EXPECT_FALSE(keychain->queue()->busy());
        if (!quitting) {
            // Both changes were made on the worker, in the order asked.
            const auto servers = ToolsFile::servers(ToolsFile::readFile(model->config().catalogFile()));
            // The save kept its tool, while the removal took the other one out of the file and
            // deleted its secret, although no window was left to show either.
            EXPECT_TRUE(servers.contains("web"));
            EXPECT_FALSE(servers.contains("other"));
            EXPECT_FALSE(toolSecrets().read("other/T"));
        }
        model.reset();
        settle();
    }
    // Ends the hold left by the quitting round, so nothing that uses the store during teardown is
    // kept waiting.
    store->release();
}
