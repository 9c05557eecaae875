/*
 * Drives the phrase sheet as a real widget: the tests find its children by object name, click them
 * and read back texts, geometry and pixels. The fixture builds each sheet with a verify callback
 * that records the typed words and can wait or throw, and with a done callback that counts. A
 * verify sheet moves from the words to a second stage with two fields, and calls done after a
 * successful check or on cancel; the other kinds show a code and a done button. A recording guard
 * stands between the sheet and the window system, so capture states can be read back.
 */
#include "host/pairing/PhraseSheet.h"

#include "host/HostError.h"
#include "host/pairing/QRCode.h"
#include "platform/process/OneShotRun.h"
#include "testing/support/TestApplication.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <filesystem>

// The desktop's font library keeps its cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host::testing {
namespace {

using platform::WindowSharing;
using quillmere::testing::application;

// Three of the words occur twice, so a sheet that dropped repeats would not match.
const std::vector<std::string> twelve = {
    "legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow"};

// Holds a verify call until the test lets it end (the awaiter may be copied, the slot is shared).
struct Gate {
    std::shared_ptr<std::coroutine_handle<>> waiting = std::make_shared<std::coroutine_handle<>>();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { *waiting = h; }
    void await_resume() const noexcept { }
    // Resuming runs the rest of the held call before open() returns, so a test can check the
    // outcome on its next line. The slot is emptied first, so a handle is never resumed twice. A
    // failed assertion leaves only this function, not the test.
    void open() {
        ASSERT_TRUE(*waiting);
        std::exchange(*waiting, nullptr).resume();
    }
};

class SheetTest : public ::testing::Test {
protected:
    // Qt allows no widget before the application object exists.
    void SetUp() override {
        application();
        parentWindow = std::make_unique<QWidget>();
    }

    // The sheet gets both a unique_ptr and a parent window. A test keeps it in a local, which goes
    // before the fixture's parent window, so the two owners never both delete it.
    std::unique_ptr<PhraseSheet> sheet(RecoveryShown::Kind kind, std::vector<std::string> words = twelve) {
        return std::make_unique<PhraseSheet>(
            RecoveryShown{"id-1", std::move(words), std::move(kind)}, QStringLiteral("https://web.example"),
            [this](std::vector<std::string> current, std::vector<std::string> proposed) -> QCoro::Task<> {
                // The words and the call are recorded before any wait or failure, so a test can
                // check them while the call is held or after it threw.
                typedCurrent = std::move(current);
                typedProposed = std::move(proposed);
                ++verifyCalls;
                if (hold) co_await gate;
                if (failure) std::rethrow_exception(failure);
            },
            [this] { ++doneCalls; }, guard, parentWindow.get());
    }
    // Gives null when there is no such child, which the tests use to check that a button or code
    // is absent. text() and press() use the result unchecked, so the child must exist there.
    template <class T> static T* find(QWidget& w, const char* name) {
        return w.findChild<T*>(QString::fromLatin1(name));
    }
    static QString text(QWidget& w, const char* name) { return find<QLabel>(w, name)->text(); }
    static void press(QWidget& w, const char* name) { find<QPushButton>(w, name)->click(); }
    // The picture goes to the working directory, where it stays after the run. grab() renders the
    // widget itself and does not read the screen.
    static std::string save(QWidget& w, const std::string& name) {
        const auto path = (std::filesystem::current_path() / (name + ".png")).string();
        EXPECT_TRUE(w.grab().save(QString::fromStdString(path)));
        return path;
    }
    // What zbarimg reads from a grab of the widget.
    static std::string decode(QWidget& w, const std::string& name) {
        const auto path = save(w, name);
        const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
        // Google Test's fatal assertions need a void function, so this one only records the
        // failure and the run goes on.
        EXPECT_FALSE(zbarimg.isEmpty()) << "zbarimg is part of the set-up";
        platform::OneShotSpec spec;
        spec.program = zbarimg.toStdString();
        // With --raw the output is the bare content of the code without its type in front, and -q
        // leaves out the statistics. A newline still ends it, which the caller has to expect.
        spec.arguments = {"--raw", "-q", path};
        return platform::SystemOneShotRunner().run(spec).out;
    }

    // No test compares the reservation's values, and the verify callback is not given them; what
    // counts is that the kind holds Verify.
    static RecoveryShown::Kind verifyKind() {
        return RecoveryKinds::Verify{
            work::OrvoAdmission::Reservation{"r-1", "uid-1", "host-1", "1.2", std::string(32, 'a'), "proof", {}}};
    }

    // A sheet uses the guard again while it is being destroyed, to give back the sharing state, so
    // the guard has to outlive every sheet.
    platform::RecordingCaptureGuard guard;
    std::unique_ptr<QWidget> parentWindow;
    std::vector<std::string> typedCurrent, typedProposed;
    int verifyCalls = 0, doneCalls = 0;
    // This and failure are read when the callback runs, so a test may set them after the sheet was
    // made.
    bool hold = false;
    Gate gate;
    std::exception_ptr failure;
};

// Accessibility clients see the whole session's windows, so an open sheet tells them of the grid and
// the code only that they are there: no accessible object carries a word or the code's link.
TEST_F(SheetTest, AccessibilitySeesNoWordAndNoLink) {
    const std::vector<std::string> words = {"abstract", "bamboo", "cactus", "dolphin", "eagle", "falcon", "giraffe",
        "harbor", "igloo", "jaguar", "kiwi", "lizard"};
    // The part after the # is the whole phrase joined by hyphens, so a client that got the link
    // would have every word.
    const std::string link = "https://web.example/pair/recover#abstract-bamboo-cactus-dolphin-eagle-falcon-giraffe-"
                             "harbor-igloo-jaguar-kiwi-lizard";
    const std::vector<std::pair<const char*, RecoveryShown::Kind>> kinds = {{"show", RecoveryKinds::Show{}},
        {"started over", RecoveryKinds::StartedOver{}}, {"changed", RecoveryKinds::Changed{}},
        {"verify", verifyKind()}};
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        auto s = sheet(kind, words);
        s->show();
        ASSERT_EQ(s->codeText().toStdString().empty(), std::holds_alternative<RecoveryKinds::Verify>(kind));

        // Everything an accessibility client can read, from the sheet's tree down.
        std::vector<std::string> seen;
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* at, int depth) {
            // A tree that leads back into itself fails here instead of recursing without end,
            // since the assertion also returns from the lambda.
            ASSERT_LT(depth, 40);
            for (auto role : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help,
                     QAccessible::Accelerator})
                seen.push_back(at->text(role).toStdString());
            // A widget can give its content through these interfaces even when its name and
            // description are empty, so they are read as well.
            if (auto* text = at->textInterface()) seen.push_back(text->text(0, text->characterCount()).toStdString());
            if (auto* value = at->valueInterface()) seen.push_back(value->currentValue().toString().toStdString());
            for (int i = 0; i < at->childCount(); ++i)
                if (auto* child = at->child(i)) walk(child, depth + 1);
        };
        auto* root = QAccessible::queryAccessibleInterface(s.get());
        ASSERT_TRUE(root);
        walk(root, 0);
        // What an event about a word's own label would hand a client.
        for (int i = 1; i <= 12; ++i) {
            auto* label = find<QLabel>(*s, QStringLiteral("word%1").arg(i).toLatin1().constData());
            // Without this check a renamed label would go unread and the test would prove nothing
            // about it.
            ASSERT_TRUE(label);
            walk(QAccessible::queryAccessibleInterface(label), 0);
        }
        // A verify sheet has no code, so there is nothing to walk.
        if (auto* code = find<QRCode>(*s, "recoveryCode")) walk(QAccessible::queryAccessibleInterface(code), 0);

        auto found = [&](const std::string& needle) {
            return std::ranges::any_of(seen, [&](const std::string& t) { return t.find(needle) != std::string::npos; });
        };
        // These texts must be found: a walk that collected nothing would pass all the checks for
        // absence below.
        EXPECT_TRUE(found("Recovery phrase, twelve words"));
        EXPECT_TRUE(found(PhraseSheet::captionText)) << "the walk reaches the sheet's other labels";
        EXPECT_EQ(found("Code for your new iPhone"), !std::holds_alternative<RecoveryKinds::Verify>(kind));
        for (const auto& word : words) EXPECT_FALSE(found(word)) << word;
        EXPECT_FALSE(found(link));
        // A shorter piece of the link, to catch one with another origin or a cut-off phrase.
        EXPECT_FALSE(found("pair/recover"));
    }
}

TEST_F(SheetTest, TextsAndCodeOfEachKind) {
    struct Case {
        RecoveryShown::Kind kind;
        const char* name;
        const char* title;
        const char* description;
        bool code;
    };
    const std::vector<Case> cases = {
        {RecoveryKinds::Show{}, "show", "Recovery phrase",
            "These words open your board if you lose your devices. Anyone with them can read your board.", true},
        {RecoveryKinds::StartedOver{}, "started-over", "You've started over",
            "Your other devices no longer open your board. Scan this code with Quillmere on your new iPhone, or type "
            "the words on any device.",
            true},
        {RecoveryKinds::Changed{}, "changed", "Your new recovery phrase",
            "Your old words no longer open your board. Write these down now. Your phone and browser switch to the new "
            "key by themselves.",
            true},
        {verifyKind(), "verify-first", "Save your new phrase",
            "Write down these twelve words. Keep your current phrase until the change finishes.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = sheet(c.kind);
        s->show();
        EXPECT_EQ(s->width(), 460);
        EXPECT_EQ(text(*s, "title").toStdString(), c.title);
        EXPECT_EQ(text(*s, "description").toStdString(), c.description);
        EXPECT_EQ(text(*s, "caption").toStdString(), "Keep them somewhere only you can reach.");
        // isVisible() holds only once the window around the widget is shown too, which is why the
        // sheet is shown first.
        EXPECT_TRUE(find<QWidget>(*s, "wordsStage")->isVisible());
        EXPECT_FALSE(find<QWidget>(*s, "checkStage")->isVisible());
        EXPECT_EQ(s->codeText().isEmpty(), !c.code);
        auto* code = find<QRCode>(*s, "recoveryCode");
        EXPECT_EQ(code != nullptr, c.code);
        if (code) {
            const std::string link = "https://web.example/pair/recover#legal-winner-thank-year-wave-sausage-worth-"
                                     "useful-legal-winner-thank-yellow";
            EXPECT_EQ(s->codeText().toStdString(), link);
            auto* frame = find<QWidget>(*s, "codeFrame");
            EXPECT_EQ(frame->size(), QSize(150, 150));
            // The link is read back from the drawn pixels, so this covers the picture as well as
            // the text handed to it.
            EXPECT_EQ(decode(*frame, std::string("phrase-code-") + c.name), link + "\n");
        }
        save(*s, std::string("phrase-sheet-") + c.name);
    }
}

TEST_F(SheetTest, WordsRunDownTheLeftThenTheRightColumn) {
    // Ten words for twelve places, so 11 and 12 have nothing to show.
    auto s = sheet(RecoveryKinds::Show{}, {twelve.begin(), twelve.begin() + 10});
    s->show();
    auto word = [&](int i) { return find<QLabel>(*s, QStringLiteral("word%1").arg(i).toLatin1().constData()); };
    // Positions are taken in the sheet's coordinates, so labels inside different containers can be
    // compared.
    auto at = [&](int i) { return word(i)->mapTo(s.get(), QPoint(0, 0)); };
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(find<QLabel>(*s, QStringLiteral("number%1").arg(i).toLatin1().constData())->text().toInt(), i);
        // Words 1 and 7 start a column and have no word above them; every other one sits right
        // below the word before it.
        if (i % 6 != 1) {
            EXPECT_EQ(at(i).x(), at(i - 1).x());
            EXPECT_GT(at(i).y(), at(i - 1).y());
        }
        // Rows pair a word with the one six later: 1 beside 7, and 6 beside 12.
        if (i <= 6) {
            EXPECT_EQ(at(i + 6).y(), at(i).y());
            EXPECT_GT(at(i + 6).x(), at(i).x());
        }
    }
    EXPECT_EQ(word(7)->text().toStdString(), "worth");
    EXPECT_TRUE(word(11)->text().isEmpty());  // a missing word shows as empty text
    EXPECT_TRUE(word(12)->text().isEmpty());
}

TEST_F(SheetTest, VerifyTakesBothPhrasesAndClosesOnSuccess) {
    auto s = sheet(verifyKind());
    s->show();
    // A verify sheet offers no way to finish without the check.
    EXPECT_FALSE(find<QPushButton>(*s, "doneButton"));
    EXPECT_EQ(find<QPushButton>(*s, "mainButton")->text().toStdString(), "I saved both phrases");
    // The first press only changes the stage; nothing is verified yet.
    press(*s, "mainButton");
    EXPECT_TRUE(s->checking());
    EXPECT_EQ(verifyCalls, 0);
    EXPECT_EQ(text(*s, "title").toStdString(), "Check both saved phrases");
    EXPECT_EQ(text(*s, "description").toStdString(),
        "Enter both phrases from your saved copies. This computer checks them locally.");
    EXPECT_FALSE(find<QWidget>(*s, "wordsStage")->isVisible());
    auto* current = find<QLineEdit>(*s, "currentWords");
    auto* proposed = find<QLineEdit>(*s, "newWords");
    EXPECT_EQ(current->echoMode(), QLineEdit::Password);
    EXPECT_EQ(proposed->echoMode(), QLineEdit::Password);
    EXPECT_EQ(current->placeholderText().toStdString(), "Current twelve words");
    EXPECT_EQ(proposed->placeholderText().toStdString(), "New twelve words");
    EXPECT_EQ(find<QPushButton>(*s, "mainButton")->text().toStdString(), "Change Phrase");
    save(*s, "phrase-sheet-verify-second");

    // Tabs, line breaks and runs of spaces, also at both ends, must split into the same twelve
    // words as the plainly typed phrase below.
    current->setText(QString::fromUtf8("  legal\twinner thank\n\nyear wave   sausage\r\nworth useful legal\t\twinner "
                                       "thank yellow \n"));
    proposed->setText(QString::fromStdString("legal winner thank year wave sausage worth useful legal winner thank "
                                             "yellow"));
    // Holds the callback at the gate, so the sheet can be looked at while it is submitting.
    hold = true;
    press(*s, "mainButton");
    EXPECT_TRUE(s->submitting());
    EXPECT_FALSE(find<QPushButton>(*s, "mainButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*s, "cancelButton")->isEnabled());
    // click() does nothing on a disabled button, so neither a second check nor a cancel gets
    // through while the first check runs.
    press(*s, "mainButton");
    press(*s, "cancelButton");
    EXPECT_EQ(verifyCalls, 1);
    EXPECT_EQ(doneCalls, 0);
    gate.open();
    EXPECT_EQ(typedCurrent, twelve);
    EXPECT_EQ(typedProposed, twelve);
    EXPECT_EQ(doneCalls, 1);
    // Success empties the fields too, so neither phrase stays behind in the widgets.
    EXPECT_TRUE(current->text().isEmpty());
    EXPECT_TRUE(proposed->text().isEmpty());
}

TEST_F(SheetTest, FailureStaysInTheSecondStageWithTheErrorAndEmptyFields) {
    struct Case {
        std::exception_ptr error;
        std::string shown;
    };
    // The message of a startOverFailed error is shown as it is. A missing key and an error of
    // another type both give the general text, so a detail such as bad-checksum never reaches the
    // user.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(HostError(HostError::Code::startOverFailed, "A change is already under way.")),
            "A change is already under way."},
        {std::make_exception_ptr(HostError(HostError::Code::startOverNoKey, "no key")),
            "Could not verify both phrases on this computer. Check your copies and try again."},
        {std::make_exception_ptr(std::runtime_error("bad-checksum")),
            "Could not verify both phrases on this computer. Check your copies and try again."},
    };
    for (const auto& c : cases) {
        auto s = sheet(verifyKind());
        s->show();
        press(*s, "mainButton");
        find<QLineEdit>(*s, "currentWords")->setText("wrong words");
        find<QLineEdit>(*s, "newWords")->setText("other words");
        failure = c.error;
        // Nothing holds the callback here, so it has already thrown by the time this press
        // returns.
        press(*s, "mainButton");
        EXPECT_EQ(doneCalls, 0);
        EXPECT_TRUE(s->checking());
        EXPECT_FALSE(s->submitting());
        EXPECT_TRUE(find<QLabel>(*s, "verificationError")->isVisible());
        EXPECT_EQ(text(*s, "verificationError").toStdString(), c.shown);
        EXPECT_TRUE(find<QLineEdit>(*s, "currentWords")->text().isEmpty());
        EXPECT_TRUE(find<QLineEdit>(*s, "newWords")->text().isEmpty());
        EXPECT_TRUE(find<QPushButton>(*s, "mainButton")->isEnabled());
    }
    // The temporary sheet lives to the end of this statement. Cancel works from the first stage,
    // calls done once and verifies nothing, so the three verify calls are those of the cases
    // above.
    press(*sheet(verifyKind()), "cancelButton");
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(verifyCalls, 3);
}

TEST_F(SheetTest, DoneClosesTheOtherKinds) {
    auto s = sheet(RecoveryKinds::Changed{});
    EXPECT_FALSE(find<QPushButton>(*s, "cancelButton"));
    // As the default button it is also pressed by Return.
    EXPECT_TRUE(find<QPushButton>(*s, "doneButton")->isDefault());
    press(*s, "doneButton");
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(SheetTest, SheetAndItsParentStayOutOfCaptureWhileShown) {
    // The parent starts with a state other than the one the sheet's window returns to, so the
    // checks show that each window gets back its own state and not a fixed one.
    guard.states[CaptureProof::handle(parentWindow.get())] = WindowSharing::readWrite;
    parentWindow->show();
    auto s = sheet(RecoveryKinds::Show{});
    // Taken now, because the handle is still needed after the sheet is gone.
    const auto sheetWindow = CaptureProof::handle(s.get());
    s->show();
    EXPECT_EQ(guard.sharing(sheetWindow), WindowSharing::none);
    EXPECT_EQ(guard.sharing(CaptureProof::handle(parentWindow.get())), WindowSharing::none);
    EXPECT_EQ(s->captureProof().guarded().size(), 2u);
    s->hide();
    EXPECT_EQ(guard.sharing(sheetWindow), WindowSharing::readOnly);
    EXPECT_EQ(guard.sharing(CaptureProof::handle(parentWindow.get())), WindowSharing::readWrite);
    s->show();
    EXPECT_EQ(guard.sharing(sheetWindow), WindowSharing::none);
    // Destroying a sheet that is still shown has to give the states back just as hiding it does.
    s.reset();
    EXPECT_EQ(guard.sharing(sheetWindow), WindowSharing::readOnly);
    EXPECT_EQ(guard.sharing(CaptureProof::handle(parentWindow.get())), WindowSharing::readWrite);
}

TEST_F(SheetTest, TheDemoSheetShowsTheSamplePhraseAsANewOne) {
    // The caller owns nothing here: the QPointer turns null once the demo sheet deletes itself.
    // The address ends in a slash, and the link must still have just one before pair.
    QPointer<PhraseSheet> demo = PhraseSheet::openDemo(QUrl("https://web.example/"), nullptr);
    ASSERT_TRUE(demo);
    EXPECT_TRUE(demo->isVisible());
    EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(demo->shown().kind));
    EXPECT_EQ(demo->shown().words.size(), 12u);
    EXPECT_TRUE(demo->codeText().startsWith("https://web.example/pair/recover#abandon-"));
    press(*demo, "doneButton");
    // A deferred deletion waits for the event loop, which does not run here, so it is carried out
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(demo);
}

TEST_F(SheetTest, TheDesktopBackendClaimsNothing) {
    // The verify callback can stay empty because a Show sheet has no check to run.
    PhraseSheet s(
        RecoveryShown{"id-1", twelve, RecoveryKinds::Show{}}, QStringLiteral("https://web.example"), {}, [] {},
        platform::CaptureGuard::system());
    s.show();
    // With the system's guard the sheet still opens, but it lists no window as guarded and no
    // sharing state can be read, so the sheet must not report a protection it did not get.
    EXPECT_TRUE(s.captureProof().guarded().empty());
    EXPECT_FALSE(platform::CaptureGuard::system().sharing(CaptureProof::handle(&s)));
}

}  // namespace
}  // namespace quillmere::host::testing
