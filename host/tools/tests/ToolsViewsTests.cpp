// The tools pane's display rules, the tool editor sheet and its value and list editors, offscreen:
// found by object and accessible names, with each state grabbed to a picture under the build folder.
#include "testing/support/TestApplication.h"

#include "host/tools/ToolEditor.h"
#include "host/tools/ToolsPane.h"
#include "host/tools/ValueEditors.h"
#include "host/tools/tests/ToolViews.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;

// Fontconfig keeps what it parsed of the system's font configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

// The home folder must match whole path parts: "/home/alice" begins with the text "/home/al" but
// is another folder. A slash at the end of the home path makes no difference, and a home of "/"
// shortens nothing.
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

// A local tool shows the last part of its command path followed by its arguments. A web tool shows
// the host alone; when the address has none, as with "mailto:someone", the whole text is shown.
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

TEST(ToolEditorSheet, TheNameIsTrimmedAndARefusalKeepsTheSheetOpen) {
    // Qt needs the application object before the first widget is built, so this call comes first
    // in each test that makes widgets.
    application();
    std::vector<ToolEntry> saved;
    std::vector<std::string> answers = {"First refusal.", "Second refusal."};
    // Plays the part of the saving code. The sheet passes the entry and a function to answer with:
    // a text refuses and is shown, an empty optional accepts. The two prepared refusals are used
    // up in order, so the third save is accepted.
    ToolEditor editor(ToolEntry{}, std::nullopt, [&](const ToolEntry& e, ToolEditor::Answer answered) {
        saved.push_back(e);
        if (answers.empty()) return answered(std::nullopt);
        auto answer = answers.front();
        answers.erase(answers.begin());
        answered(answer);
    });
    // No previous name was passed, which makes this a new tool and the button "Add"; the last
    // check of this test passes one and gets "Save".
    EXPECT_EQ(child<QPushButton>(editor, "tool-editor-save")->text(), "Add");
    EXPECT_EQ(editor.size(), QSize(520, 520));
    auto* name = child<QLineEdit>(editor, "tool-name");
    name->setText(" my-tool\t");
    // setText does not emit textEdited, which Qt keeps for edits by the user. Without this line
    // the sheet would not learn of the new text.
    emit name->textEdited(name->text());

    child<QPushButton>(editor, "tool-editor-save")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "my-tool");
    // The field shows the trimmed name as well, so what the user sees is what was handed over.
    EXPECT_EQ(name->text(), "my-tool");
    EXPECT_EQ(labelText(editor, "tool-editor-error"), "First refusal.");
    savePicture(editor, "tool-editor-error");
    // A refusal must leave the sheet ready for another try, and the new sentence replaces the old
    // one.
    child<QPushButton>(editor, "tool-editor-save")->click();
    EXPECT_EQ(labelText(editor, "tool-editor-error"), "Second refusal.");
    child<QPushButton>(editor, "tool-editor-save")->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);

    ToolEditor existing(localTool("a", "/bin/a", {}), std::string("a"),
        [](const ToolEntry&, ToolEditor::Answer answered) { answered(std::nullopt); });
    EXPECT_EQ(child<QPushButton>(existing, "tool-editor-save")->text(), "Save");
}

// Follows one edit from local to web and back, then cancels. The fields of the hidden kind must
// keep their contents, and the sheet must not call the save function on its own.
TEST(ToolEditorSheet, SwitchingKindKeepsWhatWasTypedAndCancelSavesNothing) {
    application();
    int saves = 0;
    auto tool = localTool("a", "/bin/a", {"--x"});
    tool.environment = {ToolValue("MODE", "fast")};
    tool.permitRunner = true;
    ToolEditor editor(tool, std::string("a"), [&](const ToolEntry&, ToolEditor::Answer answered) {
        ++saves;
        answered(std::nullopt);
    });
    // isVisible() is false for every child of a window that is not shown, so the visibility checks
    // below need this.
    editor.show();
    auto* command = child<QLineEdit>(editor, "tool-command");
    command->setText("/bin/b");
    emit command->textEdited(command->text());
    child<QPushButton>(editor, "kind-web")->click();
    EXPECT_FALSE(command->isVisible());
    EXPECT_TRUE(child<QLineEdit>(editor, "tool-address")->isVisible());
    savePicture(editor, "tool-editor-web");
    child<QPushButton>(editor, "kind-local")->click();
    // The new command was typed before the switch to web, while the arguments, environment and
    // permission came with the tool and were not touched. Both sorts have to survive.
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
    // The editors change these vectors directly, and the checks below read the results from them.
    // They are declared before the editors so that they outlive them.
    std::vector<ToolValue> headers, environment;
    // The empty value with a reference is a secret that was saved earlier. Its text is not
    // available to the field, which says so with its placeholder.
    headers.push_back(ToolValue("Authorization", "", true, std::string("t/Authorization")));
    ValuesEditor headerEditor("Headers", "Add a header", "Authorization", headers);
    ValuesEditor envEditor("Environment", "Add a variable", "API_TOKEN", environment);

    auto* stored = headerEditor.findChildren<QLineEdit*>("value-text").at(0);
    EXPECT_EQ(stored->echoMode(), QLineEdit::Password);
    EXPECT_EQ(stored->placeholderText(), "Saved. Type to replace.");

    child<QPushButton>(headerEditor, "values-add")->click();
    child<QPushButton>(envEditor, "values-add")->click();
    // A widget given to deleteLater stays a child until its deferred delete is delivered, and no
    // event loop runs here. Delivering them now keeps findChildren from returning old rows and
    // shifting the indexes below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(headers.size(), 2u);
    // A new header starts as a secret and a new variable as plain text. The new secret has no
    // stored reference, so its placeholder is "Value" and not the one for saved secrets.
    EXPECT_TRUE(headers[1].secret);
    EXPECT_FALSE(headers[1].storedRef);
    ASSERT_EQ(environment.size(), 1u);
    EXPECT_FALSE(environment[0].secret);
    auto* newHeader = headerEditor.findChildren<QLineEdit*>("value-text").at(1);
    auto* newHeaderLock = headerEditor.findChildren<QToolButton*>("value-lock").at(1);
    EXPECT_EQ(newHeader->echoMode(), QLineEdit::Password);
    EXPECT_EQ(newHeader->placeholderText(), "Value");
    // The lock button exposes its symbol as a property, so the test can check the icon by name
    // without comparing pixels.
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
    // The same field and button pointers are used after both clicks, so the lock has to change its
    // row in place; rebuilding the row would leave them dangling.
    envLock->click();
    EXPECT_TRUE(environment[0].secret);
    EXPECT_EQ(envText->echoMode(), QLineEdit::Password);
    envLock->click();
    EXPECT_EQ(envText->text(), "typed");
    EXPECT_EQ(environment[0].value, "typed");

    // A removal takes its own row by id; the others keep their order.
    headerEditor.findChildren<QToolButton*>("value-remove").at(0)->click();
    ASSERT_EQ(headers.size(), 1u);
    // The stored "Authorization" row was removed, so the one left is the added row, which has an
    // empty key.
    EXPECT_EQ(headers[0].key, "");

    std::vector<std::string> arguments = {"a", "b", "c"};
    ListEditor list("Arguments", arguments);
    // The middle item is removed because a wrong index would show: taking the first or last would
    // leave "b" in the list.
    list.findChildren<QToolButton*>("list-remove").at(1)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(arguments, (std::vector<std::string>{"a", "c"}));
    const auto fields = list.findChildren<QLineEdit*>("list-item");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1]->text(), "c");
    child<QPushButton>(list, "list-add")->click();
    // Each click adds one empty argument at the end. Blank items are kept and not merged, and they
    // appear in the vector before anything is typed.
    child<QPushButton>(list, "list-add")->click();
    EXPECT_EQ(arguments, (std::vector<std::string>{"a", "c", "", ""}));
}
