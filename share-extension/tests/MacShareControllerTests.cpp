/*
 * Drives the share window the way a person does and checks what the sheet under it then holds and
 * files. Arguments go through ShareInput into a MacSheet built on the fixture's box and keyring,
 * and a MacShareController stands over that sheet; the tests find its widgets by object name, then
 * click, type and drop. Reading and filing end only as the event loop turns, so a test waits for
 * them before it checks the result. The later tests hold the keyring's answer back to look at the
 * window in between. The window refers to the sheet, so it has to go first.
 */
#include "share-extension/MacShareController.h"
#include "share-extension/tests/SheetFixture.h"

#include "platform/images/SystemSymbols.h"
#include "testing/support/LoopTurns.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QTextCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <set>

#include <sys/stat.h>

using namespace quillmere;
using namespace quillmere::share;
using namespace quillmere::share::test;

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Screenshots land in the build tree for a person to look at; the tests check that they were
// written, not what they show.
const QString shots = QStringLiteral(QUILLMERE_BINARY_DIR "/share-extension/screens");

class MacShareControllerTest : public SheetTest {
protected:
    // Opens a new window on the arguments and returns once the read has ended. The old window is
    // dropped before its sheet is replaced, so a test can call this in a loop. Arguments that do
    // not parse fail the expectation and skip the load, since there is no input to dereference.
    MacShareController& window(const QStringList& arguments) {
        const auto input = ShareInput::fromArguments(arguments);
        EXPECT_TRUE(input);
        controller.reset();
        sheet = std::make_unique<MacSheet>(place, keyring, clock, codec);
        controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
        controller->show();
        if (input) sheet->load(*input);
        waitForReading(*sheet);
        return *controller;
    }
    // The window on a text share, opened while the keyring holds the box's key; false when the read
    // never began.
    bool openWithTheKeyHeld();
    // Null when the window has no such child, or has one of another class. Tests use the null to
    // see that a row has been taken away.
    template <class W = QWidget> W* named(const char* name) { return controller->findChild<W*>(name); }
    // Visibility is asked relative to the window, so the answer does not depend on the window
    // itself being on screen. A missing widget and a hidden one both give false.
    bool shown(const char* name) {
        auto* w = named(name);
        return w && w->isVisibleTo(controller.get());
    }
    void grab(const char* name) {
        QDir().mkpath(shots);
        EXPECT_TRUE(controller->grab().save(shots + "/" + name + ".png"));
    }
    // The window goes while the fixture's sheet and keyring still exist.
    void TearDown() override {
        controller.reset();
        SheetTest::TearDown();
    }

    std::unique_ptr<MacShareController> controller;
};

// The text becomes the note and the record's title, the address its url, and readLater is the
// route chosen before anyone clicks.
TEST_F(MacShareControllerTest, TextAndAnAddressFromTheCommandLineAreSavedSealed) {
    auto& w = window({"--text", "hello world", "https://example.org"});
    EXPECT_EQ(w.size(), QSize(430, 500));
    ASSERT_TRUE(shown("share-note"));
    EXPECT_EQ(named<QPlainTextEdit>("share-note")->toPlainText(), "hello world");
    EXPECT_TRUE(shown("share-route-readLater"));
    EXPECT_TRUE(named<QPushButton>("share-route-readLater")->isChecked());
    EXPECT_TRUE(shown("share-task-T1"));
    grab("content");

    std::vector<int> finished;
    QObject::connect(&w, &MacShareController::finished, [&](int status) { finished.push_back(status); });
    ASSERT_TRUE(named<QPushButton>("share-save")->isEnabled());
    named<QPushButton>("share-save")->click();
    waitForFiling(*sheet);

    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.title, "hello world");
    EXPECT_EQ(saved[0].item.url, "https://example.org");
    const fs::path record = hostBox->spool().root() / saved[0].item.id;
    // The record lies two levels down: sealed-shares, then the spool's root, then a folder named
    // by the item's id.
    EXPECT_EQ(record.parent_path().parent_path(), folder() / "sealed-shares");
    EXPECT_TRUE(fs::is_directory(record));
    // The title above came back readable through records(), so this checks that the same words do
    // not lie in the stored bytes in the clear.
    EXPECT_EQ(allBytes().find("hello world"), std::string::npos);

    EXPECT_TRUE(shown("share-done"));
    EXPECT_FALSE(shown("share-save"));
    grab("saved");
    named<QPushButton>("share-done")->click();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], 0);
    // Closing an unsaved sheet ends it with 1. After Done has ended it with 0, closing must not
    // send a second status.
    w.close();
    EXPECT_EQ(finished.size(), 1u) << "the sheet ends once";
}

// Status 1 means that nothing was filed; main passes the status on as the program's exit code.
TEST_F(MacShareControllerTest, CancelAndClosingEndWithOne) {
    for (const bool close : {false, true}) {
        auto& w = window({"https://example.org"});
        std::vector<int> finished;
        QObject::connect(&w, &MacShareController::finished, [&](int status) { finished.push_back(status); });
        if (close)
            w.close();
        else
            named<QPushButton>("share-cancel")->click();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0], 1);
        EXPECT_TRUE(records().empty());
    }
}

// Cancel, or closing the window, while the record is filed: the window stays until the filing has
// ended; then it goes with nothing filed, or says the share was saved when its record was whole.
TEST_F(MacShareControllerTest, CancelWhileFilingEndsWithNothingFiledOrSaysItWasSaved) {
    // Ten thousand files make the filing long enough that Cancel arrives while it is still
    // running.
    QStringList paths;
    for (const auto& path : manyFiles(10000)) paths << QString::fromStdString(path.string());
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing" : "Cancel");
        // The pass before may have ended with a saved record, which would spoil the counts below.
        fs::remove_all(hostBox->spool().root());
        auto& w = window(paths);
        std::vector<int> finished;
        QObject::connect(&w, &MacShareController::finished, [&](int status) { finished.push_back(status); });
        named<QPushButton>("share-save")->click();
        ASSERT_TRUE(sheet->saving());
        if (close)
            w.close();
        else
            named<QPushButton>("share-cancel")->click();
        EXPECT_TRUE(finished.empty()) << "nothing ends while the record may still be written";
        waitForFiling(*sheet);
        // Timing decides whether Cancel beats the last step of the filing, so both endings are
        // accepted, but each must be consistent: saved with one record and the window still open,
        // or ended with 1 and an empty spool.
        if (sheet->saved()) {
            EXPECT_TRUE(finished.empty());
            EXPECT_TRUE(shown("share-done")) << "the window says it was saved";
            EXPECT_EQ(records().size(), 1u);
        } else {
            EXPECT_EQ(finished, std::vector<int>{1});
            EXPECT_TRUE(records().empty());
            EXPECT_TRUE(fs::is_empty(hostBox->spool().root())) << "no half-written stage is left";
        }
    }
}

TEST_F(MacShareControllerTest, EachUnreadableItemShowsItsOwnWords) {
    // Opening a pipe for reading normally blocks until something writes to it, so a sheet that
    // simply opened the path could hang here.
    const fs::path pipe = data / "a-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A link to itself has a name but leads to no file, so opening it fails.
    const fs::path self = data / "self";
    fs::create_symlink(self, self);
    const fs::path huge = data / "growing.log";
    std::ofstream(huge).put('x');
    // Sets the length to 4 GiB without writing the data, so a file far over the 200 MB limit costs
    // little disk where sparse files are supported. The cast comes before the shift because 4 <<
    // 30 does not fit a 32-bit int.
    fs::resize_file(huge, std::uintmax_t(4) << 30);
    struct Case {
        QString argument;
        std::string shown;
    };
    const Case cases[] = {
        {QString::fromStdString(pipe.string()), "Couldn’t read “a-pipe”: it isn’t a regular file."},
        {"/dev/zero", "Couldn’t read “zero”: it isn’t a regular file."},
        {QString::fromStdString(self.string()), "Couldn’t read “self”: it can’t be opened."},
        {QString::fromStdString(huge.string()), "Couldn’t read “growing.log”: it’s larger than 200 MB."},
        {"https://example.org/a\r\nb", "Couldn’t read this link: it isn’t a valid web address."},
    };
    // An unreadable item shows its message and also keeps Save off, so a share cannot be filed
    // without it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        window({c.argument});
        ASSERT_TRUE(shown("share-error"));
        EXPECT_EQ(named<QLabel>("share-error")->text().toStdString(), c.shown);
        EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    }
}

TEST_F(MacShareControllerTest, RowsChooseTheRouteAndTheQueryFiltersTasks) {
    auto& w = window({"--text", "a note"});
    (void)w;
    // Task rows and route rows form one choice: picking T2 must clear newTask.
    named<QPushButton>("share-task-T2")->click();
    EXPECT_EQ(sheet->route(), core::ShareRoute::existingTask("T2"));
    EXPECT_TRUE(named<QPushButton>("share-task-T2")->isChecked());
    EXPECT_FALSE(named<QPushButton>("share-route-newTask")->isChecked());
    named<QLineEdit>("share-query")->setText("contract");
    EXPECT_TRUE(shown("share-task-T2"));
    // A row that the query filters out is removed from the window, not just hidden, so the lookup
    // gives null.
    EXPECT_EQ(named("share-task-T1"), nullptr);
    // The note reaches the sheet with its spaces kept; nothing is trimmed while a person is still
    // typing.
    named<QPlainTextEdit>("share-note")->setPlainText("  changed  ");
    EXPECT_EQ(sheet->note(), "  changed  ");
}

TEST_F(MacShareControllerTest, ReadingAndErrorsShowInPlaceOfTheContent) {
    // Built by hand instead of through window(), which would load at once and wait, and so pass
    // over the state before the read.
    sheet = std::make_unique<MacSheet>(place, keyring, clock, codec);
    controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
    controller->show();
    EXPECT_TRUE(shown("share-reading"));
    EXPECT_FALSE(shown("share-note"));
    EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    grab("reading");

    // With "active" gone from the folder the sheet cannot read the account's box, which brings up
    // the read failure.
    fs::remove(folder() / "active");
    // Even an empty share goes through the keyring, so the failure shows after the wait and not
    // straight from load.
    sheet->load({});
    EXPECT_TRUE(shown("share-reading")) << "the sheet reads until the keyring has answered";
    waitForReading(*sheet);
    ASSERT_TRUE(shown("share-error"));
    EXPECT_FALSE(shown("share-reading"));
    EXPECT_EQ(named<QLabel>("share-error")->text().toStdString(), MacSheet::readFailureText);
    EXPECT_FALSE(shown("share-note"));
    EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    EXPECT_TRUE(shown("share-cancel"));
    grab("error");
}

TEST_F(MacShareControllerTest, APictureShowsItsPreviewAndName) {
    // Both sides of the picture are over 90 pixels, so the preview passes the height check only if
    // it was scaled down.
    const fs::path path = writeFile("photo.png", pngBytes(300, 150));
    window({QString::fromStdString(path.string())});
    ASSERT_TRUE(shown("share-preview"));
    EXPECT_LE(named<QLabel>("share-preview")->pixmap().height(), 90);
    EXPECT_EQ(named<QLabel>("share-files")->text(), "photo.png");
    EXPECT_TRUE(shown("share-route-makePictures"));
    grab("picture");
}

// A drop replaces the share instead of adding to it: the note "first" is gone and the dropped
// address stands alone. The drop carries nothing but its address, so fromMimeData makes a single
// attachment of it.
TEST_F(MacShareControllerTest, ADropReadsTheShareAgain) {
    window({"--text", "first"});
    ASSERT_EQ(sheet->note(), "first");
    QMimeData dropped;
    dropped.setUrls({QUrl("https://example.org/dropped")});
    EXPECT_TRUE(controller->readDrop(dropped));
    waitForReading(*sheet);
    EXPECT_EQ(sheet->url(), "https://example.org/dropped");
    EXPECT_EQ(sheet->note(), "");
    EXPECT_TRUE(named<QPlainTextEdit>("share-note")->toPlainText().isEmpty());
    EXPECT_TRUE(shown("share-route-readLater"));

    // After a failed save the sheet can only be cancelled.
    fs::remove(folder() / "active");
    // The share was read while "active" was still there, so it is the save that fails this time.
    named<QPushButton>("share-save")->click();
    waitForFiling(*sheet);
    ASSERT_EQ(sheet->error(), MacSheet::saveFailureText);
    QMimeData again;
    again.setText("another note");
    // The refused drop must also leave the error in place, so the person still sees why the save
    // failed.
    EXPECT_FALSE(controller->readDrop(again));
    EXPECT_EQ(sheet->error(), MacSheet::saveFailureText);
    EXPECT_TRUE(records().empty());
}

// Sends a press and its release straight to the widget, whatever has the focus; a key the widget
// ignores goes on to its parent, as with real typing. The text is what an editor inserts, so a key
// sent without it types nothing.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &up);
}

TEST_F(MacShareControllerTest, ReturnSavesShiftReturnBreaksTheLineAndReturnThenIsDone) {
    auto& w = window({"--text", "first line"});
    std::vector<int> finished;
    QObject::connect(&w, &MacShareController::finished, [&](int status) { finished.push_back(status); });
    auto* note = named<QPlainTextEdit>("share-note");
    note->setFocus();
    note->moveCursor(QTextCursor::End);
    press(note, Qt::Key_Return, Qt::ShiftModifier, "\r");
    // The letter after the break shows that the break went in at the cursor: "first line", a line
    // break, then "s".
    press(note, Qt::Key_S, Qt::NoModifier, "s");
    EXPECT_EQ(sheet->note(), "first line\ns");
    EXPECT_FALSE(sheet->saving() || sheet->saved());

    press(note, Qt::Key_Return, Qt::NoModifier, "\r");
    waitForFiling(*sheet);
    ASSERT_TRUE(sheet->saved());
    EXPECT_EQ(sheet->note(), "first line\ns") << "Return added no line";
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].item.title, "first line\ns");

    // Sent to the window itself this time, so Done has to work without the note having the focus.
    press(&w, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(finished, std::vector<int>{0}) << "Return is Done once saved";
}

// With nothing shared, Save is off, and Return must not get round that from either the note or the
// window.
TEST_F(MacShareControllerTest, ReturnDoesNothingWhileSaveIsDisabled) {
    window({});
    auto* note = named<QPlainTextEdit>("share-note");
    ASSERT_FALSE(named<QPushButton>("share-save")->isEnabled());
    note->setFocus();
    press(note, Qt::Key_Return, Qt::NoModifier, "\r");
    press(controller.get(), Qt::Key_Return, Qt::NoModifier, "\r");
    // A save started by mistake would need turns of the loop to show itself, so it gets some
    // before the checks.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(sheet->saving() || sheet->saved());
    EXPECT_TRUE(records().empty());
}

TEST_F(MacShareControllerTest, TheWindowShowsProgressWhileFilingAndPaintsMeanwhile) {
    QStringList paths;
    for (const auto& path : manyFiles(10000)) paths << QString::fromStdString(path.string());
    window(paths);
    ASSERT_TRUE(named<QPushButton>("share-save")->isEnabled());
    named<QPushButton>("share-save")->click();
    ASSERT_TRUE(sheet->saving());
    EXPECT_TRUE(shown("share-progress"));
    EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    int painted = 0;
    // A set keeps distinct values, so its size tells whether the bar moved, not how often it was
    // read.
    std::set<int> values;
    while (sheet->saving()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The filing may end inside processEvents; the bar read after that would no longer show a
        // filing in progress.
        if (!sheet->saving()) break;
        // What the window shows now, painted while the worker files.
        controller->grab();
        ++painted;
        values.insert(named<QProgressBar>("share-progress")->value());
    }
    EXPECT_GE(painted, 1);
    EXPECT_GE(values.size(), 2u) << "the bar moves";
    ASSERT_TRUE(sheet->saved());
    EXPECT_TRUE(shown("share-done"));
    EXPECT_EQ(records().at(0).item.attachments->size(), 10000u);
}

// Rows are compared by address: the same pointer means the same button was kept. Replacing a row
// in answer to its own click would destroy the button whose click is still being handled.
TEST_F(MacShareControllerTest, RowsAreReusedAndTheNoteLeavesThemAlone) {
    window({"--text", "a note"});
    QPushButton* row = named<QPushButton>("share-task-T1");
    ASSERT_NE(row, nullptr);
    named<QPlainTextEdit>("share-note")->setPlainText("another note");
    EXPECT_EQ(named<QPushButton>("share-task-T1"), row);
    row->click();
    EXPECT_EQ(named<QPushButton>("share-task-T1"), row) << "the clicked row stays";
    EXPECT_TRUE(row->isChecked());
    named<QLineEdit>("share-query")->setText("contract");
    EXPECT_EQ(named("share-task-T1"), nullptr);
    ASSERT_TRUE(shown("share-task-T2"));
    // T1 stays the choice although the query removed its row; the row left in view must not look
    // chosen in its place.
    EXPECT_FALSE(named<QPushButton>("share-task-T2")->isChecked());
}

TEST_F(MacShareControllerTest, WithoutTheCanvasScriptNoPicturesRow) {
    const fs::path path = writeFile("photo.png", pngBytes(30, 30));
    sheet = std::make_unique<MacSheet>(place, keyring, clock, codec);
    // Set before the load, as main does it. The same kind of picture brings up the makePictures
    // row when pictures are available.
    sheet->setPicturesAvailable(false);
    controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
    controller->show();
    sheet->load(*ShareInput::fromArguments({QString::fromStdString(path.string())}));
    waitForReading(*sheet);
    EXPECT_TRUE(shown("share-route-newTask"));
    EXPECT_EQ(named("share-route-makePictures"), nullptr);
}

TEST_F(MacShareControllerTest, TheWindowCarriesTheApplicationIcon) {
    window({"--text", "x"});
    const QIcon icon = controller->windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(32, 32).toImage();
    // The installed picture: a blue tile.
    EXPECT_EQ(image.pixelColor(16, 6).rgb(), QColor(0x2b, 0x4c, 0x7e).rgb());
}

// The symbols the window asks for, kept in MacShareController::symbols: each has a picture, and the
// window's sources ask for no symbol outside that list.
TEST(ShareSheetSymbols, EveryNameTheWindowAsksForHasAPicture) {
    // This test has no fixture, and QPixmap needs a running QGuiApplication.
    application();
    for (const auto name : MacShareController::symbols) {
        const QImage drawn = platform::SystemSymbols::drawn(name, 16, Qt::black).toImage();
        ASSERT_FALSE(drawn.isNull()) << name;
        // A fully transparent picture is not null either, so one visible pixel has to be found;
        // the loops stop at the first.
        bool inked = false;
        for (int y = 0; y < 16 && !inked; ++y)
            for (int x = 0; x < 16 && !inked; ++x) inked = drawn.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(inked) << name << " is blank";
        EXPECT_FALSE(platform::SystemSymbols::icon(name).isNull()) << name;
    }

    // Reads the window's source as text, because a name missing from the list would otherwise show
    // up only when that icon is drawn.
    QFile source(QStringLiteral(QUILLMERE_SOURCE_DIR "/share-extension/MacShareController.cpp"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    // Every call that takes a symbol, up to the end of its statement.
    const QRegularExpression call(QStringLiteral(R"((SystemSymbols::(?:icon|drawn)|iconLine)\(([^;]*))"));
    // The raw string needs its own delimiter: the pattern contains a parenthesis followed by a
    // quote, which would end a plain one.
    const QRegularExpression literal(QStringLiteral(R"re("([^"\\]*)")re"));
    const QRegularExpression constant(QStringLiteral(R"(\b(\w+Symbol)\b)"));
    std::set<std::string> constants;
    int calls = 0;
    // Matching goes on after the statement's semicolon, so a call nested in another's arguments is
    // not counted again, but its literals are still looked at. In iconLine(savedSymbol, "Saved"),
    // for example, savedSymbol is collected below and "Saved" is skipped for its capital letter.
    for (auto it = call.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        ++calls;
        const QString arguments = match.captured(2);
        for (auto lit = literal.globalMatch(arguments); lit.hasNext();) {
            const std::string name = lit.next().captured(1).toStdString();
            // Texts shown beside an icon are no symbol names; names are dotted lower-case words.
            if (!QRegularExpression("^[a-z]+(\\.[a-z]+)*$").match(QString::fromStdString(name)).hasMatch()) continue;
            // A shown text of one lower-case word looks just like a name and would fail here too.
            EXPECT_NE(std::find(MacShareController::symbols.begin(), MacShareController::symbols.end(), name),
                MacShareController::symbols.end())
                << name << " is asked for but not in the list";
        }
        for (auto c = constant.globalMatch(arguments); c.hasNext();)
            constants.insert(c.next().captured(1).toStdString());
    }
    // If the pattern stopped matching, the loop would check nothing and pass; a minimum count
    // catches that.
    EXPECT_GE(calls, 3);
    // The set must match exactly, so a new symbol constant used in the window has to be added here
    // as well.
    EXPECT_EQ(constants, (std::set<std::string>{"linkSymbol", "savedSymbol", "selectedSymbol", "unselectedSymbol"}))
        << "every listed symbol is shown";
}

}  // namespace

namespace {

// Runs the event loop until `done` holds (or a minute has passed, which fails the caller's check).
template <class Pred> bool spinUntil(Pred done) {
    // Gives each turn at most about 5 ms for events, so the condition is asked again often. It is
    // asked once more at the end, so it must not change anything by being asked.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The hold comes before the load, or the keyring could answer before the test looks. A held count
// of 1 means the request has reached the keychain and waits there, so the sheet goes on reading
// until release().
bool MacShareControllerTest::openWithTheKeyHeld() {
    keychain.hold();
    sheet = std::make_unique<MacSheet>(place, keyring, clock, codec);
    controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
    controller->show();
    // The list type is written out because a bare list of string literals would fit both
    // fromArguments overloads.
    sheet->load(*ShareInput::fromArguments(QStringList{"--text", "a note"}));
    return spinUntil([&] { return keychain.held() == 1; });
}

}  // namespace

// Keys typed while the share is read wait for the note; one that reaches the window itself after
// the read, before the note has the focus, goes into the note as well, never nowhere.
TEST_F(MacShareControllerTest, WhatIsTypedAroundTheReadGoesIntoTheNote) {
    ASSERT_TRUE(openWithTheKeyHeld()) << "the box's key was never read";
    press(controller.get(), Qt::Key_B, Qt::NoModifier, "b");
    keychain.release();
    waitForReading(*sheet);
    ASSERT_TRUE(shown("share-note"));
    // The "b" was typed before there was a note to hold it; it follows the shared text instead of
    // being overwritten by it.
    EXPECT_EQ(sheet->note(), "a noteb");
    controller->setFocus();
    press(controller.get(), Qt::Key_C, Qt::NoModifier, "c");
    // Space presses a button that has the focus, so here it must arrive as text and start no save.
    press(controller.get(), Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(sheet->note(), "a notebc ");
    EXPECT_FALSE(sheet->saving() || sheet->saved());
}

// The keyring asks for its password while the sheet opens the box: the window keeps running and
// painting, shows that it reads, takes no other share meanwhile, and shows the share once the
// keyring answers.
TEST_F(MacShareControllerTest, AKeyringReadHeldByItsPromptKeepsTheWindowReadingUntilItAnswers) {
    ASSERT_TRUE(openWithTheKeyHeld()) << "the box's key was never read";

    ASSERT_TRUE(quillmere::testing::loopKeepsTurning()) << "the event loop stood still while the keyring asked";
    EXPECT_FALSE(controller->grab().isNull());
    EXPECT_TRUE(sheet->reading());
    EXPECT_TRUE(shown("share-reading"));
    EXPECT_FALSE(shown("share-note"));
    EXPECT_FALSE(named<QPushButton>("share-save")->isEnabled());
    QMimeData dropped;
    dropped.setUrls({QUrl("https://example.org/dropped")});
    EXPECT_FALSE(controller->readDrop(dropped)) << "a share was taken while the box opened";
    // A second load during the read is ignored as the drop was: the note below is still "a note",
    // and the url is empty.
    sheet->load(*ShareInput::fromArguments(QStringList{"--text", "a later share"}));

    keychain.release();
    waitForReading(*sheet);
    EXPECT_FALSE(sheet->reading());
    EXPECT_TRUE(shown("share-note"));
    EXPECT_FALSE(shown("share-reading"));
    EXPECT_EQ(sheet->note(), "a note");
    EXPECT_EQ(sheet->url(), std::nullopt);
    EXPECT_TRUE(named<QPushButton>("share-save")->isEnabled());
}

// The window closes (the program quits) while the keyring still asks about the sheet's load or its
// save: the keyring answers late, or its worker stops first, and the waiting step ends without
// touching the sheet that is gone; nothing is filed.
TEST_F(MacShareControllerTest, ClosingWhileTheKeyringAsksEndsCleanly) {
    // Four passes: the keyring is caught during a load or a save, and it either answers late or
    // has its worker stopped first.
    for (const bool saving : {false, true}) {
        for (const bool stopping : {false, true}) {
            SCOPED_TRACE(std::string(saving ? "saving" : "loading") + (stopping ? ", the worker stops" : ", late"));
            // This worker belongs to the pass, so stopping it leaves the fixture's keyring alone.
            // The shared pointer has an empty owner: it points at the fixture's keychain but will
            // not delete it.
            platform::KeychainQueue worker(std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), &keychain));
            sheet = std::make_unique<MacSheet>(place, worker, clock, codec);
            controller = std::make_unique<MacShareController>(*sheet, QUrl("https://quillmere.test"));
            controller->show();
            // For a save the load has to finish first with the keyring answering; holding it
            // earlier would catch the load's request instead.
            if (saving) {
                sheet->load(*ShareInput::fromArguments(QStringList{"--text", "a note"}));
                ASSERT_TRUE(spinUntil([&] { return !sheet->reading(); }));
                ASSERT_TRUE(sheet->canSave());
            }
            keychain.hold();
            if (saving)
                named<QPushButton>("share-save")->click();
            else
                sheet->load(*ShareInput::fromArguments(QStringList{"--text", "a note"}));
            ASSERT_TRUE(spinUntil([&] { return keychain.held() == 1; }));

            // Window and sheet go while the request is still waiting, so whatever the answer wakes
            // finds neither of them.
            controller.reset();
            sheet.reset();
            if (stopping) {
                // stop() has to return with the call still held, because the keychain is released
                // only after it.
                worker.stop();
                keychain.release();
            } else {
                keychain.release();
                ASSERT_TRUE(spinUntil([&] { return !worker.busy(); }));
            }
            // Answers already posted are delivered in these turns; a step that still reached for
            // the sheet would do it here.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            EXPECT_TRUE(records().empty());
        }
    }
}
