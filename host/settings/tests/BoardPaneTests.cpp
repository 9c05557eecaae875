// The board pane offscreen over a recording model: its rows per state, its actions, its dialogs
// and the phrase sheet, panes closed while an operation waits.
#include "testing/support/TestApplication.h"

#include "host/settings/BoardPane.h"
#include "host/settings/tests/FakeSettingsHost.h"
#include "host/settings/tests/PaneScreens.h"
#include "host/HostError.h"
#include "host/views/Views.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;
using namespace BoardMoveStates;
namespace Phrase = PhraseChangeStates;

namespace {

using panetest::darkPalette;
using panetest::savePicture;
using panetest::settleEvents;

// The shown row of that name: its title, its secondary line and its shown buttons' texts.
struct Row {
    // Both stay empty when the row has no label of that name, so a missing line and an empty one
    // compare alike.
    QString title, text;
    QStringList buttons;
    bool progress = false;
    // Stays true for a row without buttons, so a check on it means something only together with a
    // check on the button list.
    bool enabled = true;
};
// Visibility is judged relative to the pane, so a row hidden inside it is skipped whether or not
// the pane itself is on screen. The first visible match wins, and nullopt means that no such row
// is shown; tests assert on that before they read the fields.
std::optional<Row> shownRow(QWidget& pane, const QString& name) {
    for (auto* w : pane.findChildren<QWidget*>(name)) {
        if (!w->isVisibleTo(&pane)) continue;
        Row r;
        if (auto* t = w->findChild<QLabel*>("title")) r.title = t->text();
        if (auto* s = w->findChild<QLabel*>("secondary")) r.text = s->text();
        for (auto* b : w->findChildren<QPushButton*>()) {
            r.buttons << b->text();
            // Overwritten for each button, so a row with several reports the state of the last one
            // found. The test that reads it first pins the row to a single button.
            r.enabled = b->isEnabled();
        }
        // Tells whether a child of that name exists, with no look at its visibility.
        r.progress = w->findChild<QWidget*>("progress") != nullptr;
        return r;
    }
    return std::nullopt;
}

// Matches the whole text, ellipsis character included, and returns the first visible button or
// null. Callers click the result without checking it, so they must ask for a text that the pane
// shows in the state they set up.
QPushButton* shownButton(QWidget& within, const QString& text) {
    for (auto* b : within.findChildren<QPushButton*>())
        if (b->isVisibleTo(&within) && b->text() == text) return b;
    return nullptr;
}

// Empty labels are left out, so a test can compare the result with the exact list of sentences a
// person would read.
QStringList shownLabels(QWidget& within) {
    QStringList out;
    for (auto* l : within.findChildren<QLabel*>())
        if (l->isVisibleTo(&within) && !l->text().isEmpty()) out << l->text();
    return out;
}

// Gives an empty string both when no visible label has the name and when the visible one is blank.
// Comparing with "" therefore means that nothing is shown under that name.
QString shownText(QWidget& within, const QString& name) {
    for (auto* l : within.findChildren<QLabel*>(name))
        if (l->isVisibleTo(&within)) return l->text();
    return {};
}

// Stands in for the modal question: it answers inside the call to confirm, so a click in a test
// runs straight on into the operation. A "no" is expressed by not calling back, since the
// interface has no second callback for it.
class ScriptedBoardConfirmer final : public BoardConfirmer {
public:
    ScriptedBoardConfirmer(bool answer, std::vector<Question>* asked) : answer_(answer), asked_(asked) { }
    void confirm(Question q, QWidget*, std::function<void()> onYes) override {
        // Recorded before the answer is applied, so a declined question is in the list as well.
        asked_->push_back(q);
        if (answer_) onYes();
    }

private:
    bool answer_;
    // Not owned. It points at the fixture's list, which outlives the panes because they are local
    // to the test bodies.
    std::vector<Question>* asked_;
};

// GoogleTest builds a new fixture for each test, so model changes end with the test. Inside one
// test they carry over from case to case, which is why the loops reset the fields they depend on.
// The application's palette is outside the fixture and has to be put back by hand.
class BoardPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs an application object before the first widget is built, so this comes ahead of
        // any call to open.
        application();
        model.runsHere = true;
    }
    // Builds a pane over the model as it stands, so a test sets the model first and opens
    // afterwards. The confirmer goes in before the pane is shown, ahead of any click that could
    // ask a question. The fixed size keeps the saved pictures comparable.
    std::unique_ptr<BoardPane> open(bool confirmAnswer = true) {
        auto pane = std::make_unique<BoardPane>(model);
        pane->setConfirmer(std::make_unique<ScriptedBoardConfirmer>(confirmAnswer, &asked));
        pane->resize(640, 620);
        pane->show();
        settleEvents();
        return pane;
    }
    FakeSettingsHost model;
    // Gathers the questions of every pane opened in the test; a loop that checks the exact list
    // clears it first.
    std::vector<BoardConfirmer::Question> asked;
};

TEST_F(BoardPaneTest, UnpairedShowsOnlyTheLineAskingToPair) {
    model.pairing.reset();
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true}) {
        // Set before the pane is opened, so the pane is built and drawn under the palette being
        // tested.
        qApp->setPalette(dark ? darkPalette() : original);
        auto pane = open();
        EXPECT_EQ(shownLabels(*pane), QStringList{"Pair this computer to see your board's security here."});
        // Looks at hidden buttons too, so the unpaired pane must not have created any.
        EXPECT_TRUE(pane->findChildren<QPushButton*>().isEmpty());
        savePicture(*pane, QStringLiteral("board-") + (dark ? "unpaired-dark" : "unpaired"));
    }
    // The palette belongs to the whole application; left dark, it would colour the tests that
    // follow in the same process.
    qApp->setPalette(original);
}

// Each case fixes the move state and whether the board is readable, then checks the row built from
// them. In the idle state readability decides the outcome: a readable board offers Encrypt, an
// unreadable one is reported as encrypted already.
TEST_F(BoardPaneTest, TheBoardRowFollowsTheMoveState) {
    const QString encrypted = "Only your devices can read your tasks, chats and canvases.";
    struct Case {
        const char* name;
        BoardMoveState move;
        bool readable;
        QString title, text;
        QStringList buttons;
        bool progress;
        // The empty default stands for no symbol at all; the check below turns a missing label
        // into an empty string to match it.
        const char* symbol = "";  // the trailing system symbol, if any
        bool green = false;       // drawn in green
    };
    // The task count picks the running text: 0 tasks with 120 fields still says "Starting", while
    // 3 tasks with the same 120 gives "3 tasks done, 120 items moved". A count of 1234567 is
    // printed without digit grouping. The support variant of the unconfirmed state has no button,
    // so it offers no retry from here.
    const std::vector<Case> cases = {
        {"confirming", Confirming{.toSealed = true, .support = false}, false, "Board change unconfirmed",
            "Keep this computer paired and try the same change once more here.", {"Try again"}, false},
        {"confirming-support", Confirming{.toSealed = true, .support = true}, false, "Board change unconfirmed",
            "Stop here and contact Quillmere support. This computer still cannot confirm the board change. Keep it "
            "paired.",
            {}, false, "exclamationmark.triangle"},
        {"running", Running{.toSealed = true, .tasks = 3, .fields = 120}, true, "Encrypting your board",
            "3 tasks done, 120 items moved. Your tasks keep running.", {}, true},
        {"running-large", Running{.toSealed = true, .tasks = 1234567, .fields = 120}, true, "Encrypting your board",
            "1234567 tasks done, 120 items moved. Your tasks keep running.", {}, true},
        {"starting", Running{.toSealed = true, .tasks = 0, .fields = 120}, true, "Encrypting your board",
            "Starting. Your tasks keep running.", {}, true},
        {"paused", Paused{.toSealed = true}, true, "Encrypting your board is paused",
            "It carries on from where it stopped.", {"Resume"}, false},
        {"done", Done{.toSealed = true, .fields = 9}, true, "Your board is encrypted", encrypted, {}, false,
            "lock.fill", true},
        {"failed", Failed{.toSealed = true, .reason = "The disk is full."}, true, "Encrypting stopped",
            "The disk is full.", {"Try again"}, false},
        {"idle-readable", Idle{}, true, "Encrypt your board",
            "Only your devices will be able to read your tasks, chats and canvases. Your tasks keep running while it "
            "works.",
            {"Encrypt"}, false},
        {"idle-sealed", Idle{}, false, "Your board is encrypted", encrypted, {}, false, "lock.fill", true},
    };
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true})
        for (const auto& c : cases) {
            qApp->setPalette(dark ? darkPalette() : original);
            model.move = c.move;
            model.readable = c.readable;
            auto pane = open();
            auto row = shownRow(*pane, "board-move");
            // Stops the test here when the row is missing, because the lines below dereference it.
            ASSERT_TRUE(row) << c.name;
            EXPECT_EQ(row->title, c.title) << c.name;
            EXPECT_EQ(row->text, c.text) << c.name;
            EXPECT_EQ(row->buttons, c.buttons) << c.name;
            EXPECT_EQ(row->progress, c.progress) << c.name;
            QLabel* mark = nullptr;
            // The symbol label is recognised by its dynamic property, not by an object name. If
            // several carried the property, the last would be checked.
            for (auto* l : pane->findChild<QWidget*>("board-move")->findChildren<QLabel*>())
                if (l->property("symbol").isValid()) mark = l;
            EXPECT_EQ(mark ? mark->property("symbol").toString() : QString(), QString::fromLatin1(c.symbol)) << c.name;
            if (mark) {
                const QImage picture = mark->pixmap().toImage();
                // A label can carry the property and still have an empty pixmap, so the drawn
                // image is checked separately from the symbol's name.
                EXPECT_FALSE(picture.isNull()) << c.name << ": the symbol shows nothing";
                bool green = false;
                for (int y = 0; y < picture.height(); ++y)
                    for (int x = 0; x < picture.width(); ++x) {
                        const QColor px = picture.pixelColor(x, y);
                        // One clearly green pixel is enough. An opaque (40, 200, 80) counts, since
                        // 200 exceeds 40 + 60 and 80 + 60; a grey (200, 200, 200) does not, since
                        // 200 is less than 260. Faint edge pixels with alpha of 128 or less are
                        // ignored.
                        if (px.alpha() > 128 && px.green() > px.red() + 60 && px.green() > px.blue() + 60) green = true;
                    }
                // Works in both directions: the lock has to contain green, and the warning
                // triangle must have no green pixel.
                EXPECT_EQ(green, c.green) << c.name;
            }
            savePicture(*pane, QStringLiteral("board-") + QString::fromLatin1(c.name) + (dark ? "-dark" : ""));
        }
    qApp->setPalette(original);
}

// Covers the five states that carry a direction, with the direction reversed. The pane gives the
// same support text for each and offers no button in the section, so a person cannot start or
// resume a move from there.
TEST_F(BoardPaneTest, AMoveAwayFromTheSealedFormShowsOnlyTheSupportText) {
    for (const BoardMoveState& move :
        std::vector<BoardMoveState>{Confirming{.toSealed = false}, Running{.toSealed = false, .tasks = 2},
            Paused{.toSealed = false}, Done{.toSealed = false}, Failed{.toSealed = false, .reason = "x"}}) {
        model.move = move;
        auto pane = open();
        EXPECT_FALSE(shownRow(*pane, "board-move")) << move.index();
        auto* section = pane->findChild<QGroupBox*>("board-section");
        ASSERT_TRUE(section);
        // The index of the variant's alternative names the failing state in the message.
        EXPECT_TRUE(section->findChildren<QPushButton*>().isEmpty()) << move.index();
        EXPECT_EQ(shownText(*section, "support-text"),
            "A previous board change needs help. Keep this computer paired and contact Quillmere support before "
            "changing your recovery phrase.");
    }
}

// Calls the command directly, without a pane. It may start from idle, or take up an unconfirmed,
// paused or failed move toward the sealed form; a support case, a running or finished move and the
// reverse direction are refused.
TEST_F(BoardPaneTest, EncryptGoesOnOnlyTowardTheSealedFormAndSendsOnce) {
    struct Case {
        const char* name;
        BoardMoveState move;
        bool sends;
    };
    const std::vector<Case> cases = {
        {"idle", Idle{}, true},
        {"confirming", Confirming{.toSealed = true, .support = false}, true},
        {"confirming-support", Confirming{.toSealed = true, .support = true}, false},
        {"confirming-back", Confirming{.toSealed = false, .support = false}, false},
        {"paused", Paused{.toSealed = true}, true},
        {"paused-back", Paused{.toSealed = false}, false},
        {"failed", Failed{.toSealed = true, .reason = "r"}, true},
        {"failed-back", Failed{.toSealed = false, .reason = "r"}, false},
        {"running", Running{.toSealed = true, .tasks = 1}, false},
        {"done", Done{.toSealed = true}, false},
    };
    for (const auto& c : cases) {
        model.calls.clear();
        model.move = c.move;
        encryptBoard(model);
        // The first call leaves the move in the running state, from which nothing is sent, so a
        // double click results in one command.
        encryptBoard(model);
        const auto sent = model.callsOf("send");
        if (!c.sends) {
            EXPECT_TRUE(sent.empty()) << c.name;
            // A refused call has to leave the state untouched, so a reverse or support state is
            // not lost.
            EXPECT_EQ(model.move, c.move) << c.name;
            continue;
        }
        EXPECT_EQ(sent, std::vector<std::string>{"send board-move sealed"}) << c.name;
        EXPECT_EQ(model.callsOf("log"), std::vector<std::string>{"log Encrypting board from Settings"}) << c.name;
        // The counts start from zero whatever the earlier state was, and the row shows "Starting"
        // until progress arrives.
        EXPECT_EQ(model.move, BoardMoveState(Running{.toSealed = true, .tasks = 0, .fields = 0})) << c.name;
    }
}

// The failure is decided before anything is sent, and it is stored as a move state, so the
// ordinary failed row with its "Try again" button presents it.
TEST_F(BoardPaneTest, EncryptWithTheRuntimeStoppedFailsAndCanBeTriedAgain) {
    model.readable = true;
    model.connected = false;
    auto pane = open();
    shownButton(*pane, "Encrypt")->click();
    settleEvents();
    EXPECT_TRUE(model.callsOf("send").empty());
    EXPECT_EQ(model.move, BoardMoveState(Failed{.toSealed = true, .reason = notConnectedText}));
    auto row = shownRow(*pane, "board-move");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text, "Quillmere is not connected yet. Try again in a moment.");
    // Changed without announcing it to the pane: the connection is looked at when the button is
    // clicked, so the retry needs no rebuild first.
    model.connected = true;
    shownButton(*pane, "Try again")->click();
    settleEvents();
    EXPECT_EQ(model.callsOf("send"), std::vector<std::string>{"send board-move sealed"});
    EXPECT_EQ(shownRow(*pane, "board-move")->text, "Starting. Your tasks keep running.");
}

// Checks the row for each change state first, then what "Try again" does for the four combinations
// of production host and connection.
TEST_F(BoardPaneTest, ThePhraseRowFollowsTheChangeStateAndItsRetry) {
    struct Case {
        const char* name;
        PhraseChangeState change;
        QString title, text;
        QStringList buttons;
        bool progress;
    };
    // Done and idle share title and button and differ in the secondary line alone, so a finished
    // change can be followed by another.
    const std::vector<Case> cases = {
        {"phrase-running", Phrase::Running{.tasks = 7}, "Changing your recovery phrase",
            "7 tasks done. Your tasks keep running.", {}, true},
        {"phrase-starting", Phrase::Running{.tasks = 0}, "Changing your recovery phrase",
            "Starting. Your tasks keep running.", {}, true},
        {"phrase-failed", Phrase::Failed{.reason = "It stopped."}, "Changing your recovery phrase stopped",
            "It stopped.", {"Try again"}, false},
        {"phrase-done", Phrase::Done{}, "Change recovery phrase", "Changed. Only the new words open your board.",
            {"Change\u2026"}, false},
        {"phrase-idle", Phrase::Idle{}, "Change recovery phrase",
            "New words and a new key, if the old words were seen by anyone.", {"Change\u2026"}, false},
    };
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true}) {
        qApp->setPalette(dark ? darkPalette() : original);
        for (const auto& c : cases) {
            model.change = c.change;
            auto pane = open();
            auto row = shownRow(*pane, "phrase-change");
            ASSERT_TRUE(row) << c.name;
            EXPECT_EQ(row->title, c.title) << c.name;
            EXPECT_EQ(row->text, c.text) << c.name;
            EXPECT_EQ(row->buttons, c.buttons) << c.name;
            EXPECT_EQ(row->progress, c.progress) << c.name;
            savePicture(*pane, QStringLiteral("board-") + QString::fromLatin1(c.name) + (dark ? "-dark" : ""));
        }
    }
    qApp->setPalette(original);

    // The retry: through the launch gate on a production host without its runtime, else the command.
    struct Retry {
        bool production, connected;
        std::vector<std::string> calls;
        PhraseChangeState after;
    };
    // A connected runtime gets the command on either kind of host. Without a connection a
    // production host goes through the launch gate and already shows the change as running, while
    // another host fails with the not-connected text.
    const std::vector<Retry> retries = {
        {true, false, {"launchCoreIfReady"}, Phrase::Running{.tasks = 0}},
        {true, true, {"send rekey"}, Phrase::Running{.tasks = 0}},
        {false, true, {"send rekey"}, Phrase::Running{.tasks = 0}},
        {false, false, {}, Phrase::Failed{.reason = notConnectedText}},
    };
    for (const auto& r : retries) {
        model.calls.clear();
        // Set again for each case, because the previous retry may have moved the state to running,
        // which has no "Try again" button.
        model.change = Phrase::Failed{.reason = "It stopped."};
        model.production = r.production;
        model.connected = r.connected;
        auto pane = open();
        shownButton(*pane, "Try again")->click();
        settleEvents();
        std::vector<std::string> made = model.callsOf("send");
        // Sends and launches go into one list, so a retry that did both would fail the comparison.
        for (const auto& l : model.callsOf("launch")) made.push_back(l);
        EXPECT_EQ(made, r.calls) << r.production << r.connected;
        EXPECT_EQ(model.change, r.after) << r.production << r.connected;
    }
}

// Readable is set to true because that state would otherwise offer Encrypt; the missing section is
// thus due to the board not running here. The phrase button stays in place but disabled.
TEST_F(BoardPaneTest, WithoutTheBoardHereThereIsNoEncryptionAndNoChange) {
    model.runsHere = false;
    model.readable = true;
    auto pane = open();
    EXPECT_FALSE(pane->findChild<QGroupBox*>("board-section"));
    auto row = shownRow(*pane, "phrase-change");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->buttons, QStringList{"Change\u2026"});
    EXPECT_FALSE(row->enabled);
}

TEST_F(BoardPaneTest, TheSetupSectionWaitsUntilNoMoveRuns) {
    model.boardSetup = true;
    model.readable = false;
    model.move = Running{.toSealed = true, .tasks = 1, .fields = 2};
    auto pane = open();
    // Finds the box anew on each call, so the answer holds even if the pane has rebuilt its
    // contents in between. A missing box counts as not shown.
    auto setupShown = [&] {
        auto* box = pane->findChild<QGroupBox*>("board-setup");
        return box && box->isVisibleTo(pane.get());
    };
    EXPECT_FALSE(setupShown());
    // Changes the state while the pane is open, so this also checks that the pane follows the
    // model without being reopened.
    model.setBoardMove(Idle{});
    settleEvents();
    EXPECT_TRUE(setupShown());
    model.readable = true;
    // Writing the field alone tells nobody; the announcement is what makes the open pane look at
    // the model again.
    model.announce();
    settleEvents();
    EXPECT_FALSE(setupShown()) << "a readable board has nothing to finish";
}

TEST_F(BoardPaneTest, DevicesWithoutTheKeyAreNamedInOneSentence) {
    const std::vector<std::pair<std::vector<std::string>, QString>> cases = {
        {{"Ada's iPhone"}, "Open Quillmere on Ada's iPhone so it can read your board."},
        {{"iPhone", "iPad"}, "Open Quillmere on iPhone and iPad so it can read your board."},
        {{"iPhone", "iPad", "Chrome"}, "Open Quillmere on iPhone, iPad and Chrome so it can read your board."},
    };
    for (const auto& [names, sentence] : cases) {
        model.devices = names;
        auto pane = open();
        EXPECT_EQ(shownText(*pane, "devices-without-key"), sentence);
    }
    model.devices.clear();
    // With no device left to name, the whole sentence has to disappear, not remain with an empty
    // name in it.
    auto pane = open();
    EXPECT_EQ(shownText(*pane, "devices-without-key"), "");
}

TEST(JoinedNamesTest, JoinsDeviceNamesAsAnEnglishList) {
    // Commas separate the names up to the last pair, which is joined by "and" with no comma before
    // it: four names give "A, B, C and D". An empty list and a single empty name both give an
    // empty string.
    const std::vector<std::pair<std::vector<QString>, QString>> cases = {{{}, ""}, {{""}, ""}, {{"A"}, "A"},
        {{"A", "B"}, "A and B"}, {{"A", "B", "C"}, "A, B and C"}, {{"A", "B", "C", "D"}, "A, B, C and D"}};
    for (const auto& [names, joined] : cases) EXPECT_EQ(joinedNames(names), joined) << joined.toStdString();
}

// Follows the action from the question through the operation to its outcome. Success opens the
// sheet with the new words; a failure leaves the sheet closed and may put a line under
// "recovery-error".
TEST_F(BoardPaneTest, StartOverAsksThenShowsTheWordsOrTheFailure) {
    struct Case {
        const char* name;
        // The exception the model is to fail with; null lets the operation succeed.
        std::exception_ptr failure;
        bool sheet;
        QString error;
    };
    // A refusal at the owner prompt is the person's own choice and shows no error. A
    // startOverFailed error shows the message it carries, while a missing key or a foreign
    // exception gets the general sentence, so a text like "boom" does not reach the pane.
    const std::vector<Case> cases = {
        {"refused at the owner prompt", std::make_exception_ptr(HostError(HostError::Code::startOverNotConfirmed, "")),
            false, ""},
        {"failed",
            std::make_exception_ptr(
                HostError(HostError::Code::startOverFailed, "Could not reach Quillmere. Try again.")),
            false, "Could not reach Quillmere. Try again."},
        {"no key", std::make_exception_ptr(HostError(HostError::Code::startOverNoKey, "")), false,
            "Could not start over. Try again."},
        {"other", std::make_exception_ptr(std::runtime_error("boom")), false, "Could not start over. Try again."},
        {"success", nullptr, true, ""},
    };
    model.recoveryWords = BoardPane::demoWords();
    for (const auto& c : cases) {
        // Emptied for each case, since the check below expects exactly one question.
        asked.clear();
        model.recoveryFailure = c.failure;
        auto pane = open();
        shownButton(*pane, "Start Over\u2026")->click();
        settleEvents();
        EXPECT_EQ(asked, std::vector{BoardConfirmer::Question::startOver}) << c.name;
        EXPECT_EQ(pane->sheet() != nullptr, c.sheet) << c.name;
        EXPECT_EQ(shownText(*pane, "recovery-error"), c.error) << c.name;
        if (c.sheet) {
            EXPECT_EQ(pane->sheet()->shown().words, model.recoveryWords);
            EXPECT_TRUE(std::holds_alternative<RecoveryKinds::StartedOver>(pane->sheet()->shown().kind));
        }
    }
    // Declining the dialog starts nothing.
    model.calls.clear();
    // The calls were cleared just before, so a startOver entry found afterwards could come only
    // from this declined attempt.
    auto pane = open(false);
    shownButton(*pane, "Start Over\u2026")->click();
    settleEvents();
    EXPECT_TRUE(model.callsOf("startOver").empty());
}

TEST_F(BoardPaneTest, AChangedPhraseOpensTheSheetWithTheNewWordsAndASuccessClearsTheError) {
    model.recoveryFailure = std::make_exception_ptr(
        HostError(HostError::Code::startOverFailed, "A change is already under way. It carries on by itself."));
    // The same pane serves both attempts, because the point is that the second one removes the
    // error the first one left.
    auto pane = open();
    shownButton(*pane, "Change\u2026")->click();
    settleEvents();
    EXPECT_EQ(asked, std::vector{BoardConfirmer::Question::changePhrase});
    EXPECT_EQ(shownText(*pane, "recovery-error"), "A change is already under way. It carries on by itself.");
    auto* error = pane->findChild<QLabel*>("recovery-error");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), Views::errorColour());
    savePicture(*pane, QStringLiteral("board-") + "recovery-error");

    model.recoveryFailure = nullptr;
    model.recoveryWords = BoardPane::demoWords();
    shownButton(*pane, "Change\u2026")->click();
    settleEvents();
    ASSERT_TRUE(pane->sheet());
    EXPECT_EQ(pane->sheet()->shown().words, model.recoveryWords);
    EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(pane->sheet()->shown().kind));
    EXPECT_EQ(shownText(*pane, "recovery-error"), "");
    // The sheet is grabbed by itself, as it is a widget of its own; the result of saving is not
    // checked, so a picture that cannot be written does not fail the test.
    pane->sheet()->grab().save(QStringLiteral(QUILLMERE_BINARY_DIR "/screens/board-sheet.png"));
}

// An empty answer from the model means the owner refused, and the pane stays as it was, without a
// sheet. Once words come back the same button opens it.
TEST_F(BoardPaneTest, ShowOpensTheSheetOnlyWhenWordsComeBack) {
    auto pane = open();
    shownButton(*pane, "Show\u2026")->click();
    settleEvents();
    EXPECT_FALSE(pane->sheet()) << "the owner refused";
    model.revealed = BoardPane::demoWords();
    shownButton(*pane, "Show\u2026")->click();
    settleEvents();
    ASSERT_TRUE(pane->sheet());
    EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Show>(pane->sheet()->shown().kind));
    // Dismissing has to do two things: remove the sheet and clear the phrase from the pane's
    // state, so the words do not stay behind after the sheet has gone.
    pane->sheet()->reject();
    settleEvents();
    EXPECT_FALSE(pane->sheet());
    EXPECT_FALSE(pane->state().shownPhrase) << "dismissing the sheet clears the shown words";
}

// Destroys the pane first and opens the gate afterwards, so each operation resumes with its pane
// already gone. A write to the pane at that point would touch freed memory.
TEST_F(BoardPaneTest, APaneClosedWhileAnOperationWaitsIsNotWrittenTo) {
    model.holdRecovery = true;
    model.recoveryWords = BoardPane::demoWords();
    model.revealed = model.recoveryWords;
    for (const QString control : {"Show\u2026", "Start Over\u2026", "Change\u2026"}) {
        auto pane = open();
        shownButton(*pane, control)->click();
        settleEvents();
        pane.reset();
        emit model.gate.opened();
        settleEvents();
    }
    // The calls are not cleared between rounds, so the sum shows that each of the three controls
    // did start its operation; otherwise nothing would have been waiting.
    EXPECT_EQ(
        model.callsOf("revealPhrase").size() + model.callsOf("startOver").size() + model.callsOf("changePhrase").size(),
        3u);
}

// Like the test above, but the answer arrives later through the event loop, and the count of
// waiting operations shows that each one really ends.
TEST_F(BoardPaneTest, AnOperationAnsweredAfterItsPaneHasGoneEndsThere) {
    model.holdRecovery = true;
    model.recoveryWords = BoardPane::demoWords();
    model.revealed = model.recoveryWords;
    struct Case {
        QString control;
        std::string call;
    };
    for (const Case& c : std::vector<Case>{{"Show\u2026", "revealPhrase"}, {"Start Over\u2026", "startOver"},
             {"Change\u2026", "changePhrase"}}) {
        model.calls.clear();
        auto pane = open();
        shownButton(*pane, c.control)->click();
        settleEvents();
        // Proves that the operation is held at the gate before the pane goes; without this the
        // case could pass with nothing pending.
        ASSERT_EQ(model.waiting, 1) << c.call;
        pane.reset();
        // The answer comes through the event loop to a coroutine whose pane is gone.
        openGateLater(model.gate);
        settleEvents();
        EXPECT_EQ(model.callsOf(c.call).size(), 1u) << c.call;
        // Back to zero means the held operation was resumed and finished, not left suspended after
        // its pane was destroyed.
        EXPECT_EQ(model.waiting, 0) << c.call;
    }
}

// The switch is created only when the model has an iCloud store. A refused change puts it back and
// shows an error, and the next successful change clears that error.
TEST_F(BoardPaneTest, TheICloudSwitchShowsOnlyOverAStoreAndKeepsItsPlaceWhenRefused) {
    model.iCloudStore = false;
    {
        auto pane = open();
        EXPECT_FALSE(pane->findChild<QCheckBox*>("icloud-copy"));
    }
    model.iCloudStore = true;
    model.iCloudWanted = false;
    auto pane = open();
    auto* copy = pane->findChild<QCheckBox*>("icloud-copy");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isChecked()) << "read from the stored choice when the pane shows";
    model.iCloudFails = true;
    copy->click();
    settleEvents();
    // Looked up again after the click, because the pane may have replaced the checkbox while
    // rebuilding, and the old pointer would then dangle.
    copy = pane->findChild<QCheckBox*>("icloud-copy");
    EXPECT_FALSE(copy->isChecked());
    EXPECT_EQ(shownText(*pane, "recovery-error"),
        "Could not change this. Check that iCloud Keychain is on in System Settings.");
    model.iCloudFails = false;
    copy->click();
    settleEvents();
    copy = pane->findChild<QCheckBox*>("icloud-copy");
    EXPECT_TRUE(copy->isChecked());
    EXPECT_EQ(shownText(*pane, "recovery-error"), "");
    // Both entries ask for "on" because the refused click left the switch off. Had it kept the new
    // position, the second click would have asked for "off".
    EXPECT_EQ(model.callsOf("setICloudCopy"), (std::vector<std::string>{"setICloudCopy on", "setICloudCopy on"}));
}

// The argument has no effect without demo mode. With both set, the sheet opens as the pane is
// shown, with no click and no question, and presents twelve sample words as a changed phrase.
TEST_F(BoardPaneTest, DemoPhraseOpensTheSampleSheetWhenThePaneShows) {
    model.arguments = {"-DemoPhrase"};
    {
        auto pane = open();
        EXPECT_FALSE(pane->sheet()) << "outside demo mode";
    }
    model.demoMode = true;
    auto pane = open();
    ASSERT_TRUE(pane->sheet());
    EXPECT_EQ(pane->sheet()->shown().words.size(), 12u);
    EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(pane->sheet()->shown().kind));
}

}  // namespace
