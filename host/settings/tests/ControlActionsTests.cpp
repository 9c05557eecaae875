// What every settings control and handler does, as one table: each row opens the pane's page over
// a fresh recording model, works the control as the user would, and compares every model and
// updater call that followed, in order, and the state the control changes. Also the pane names.
#include "testing/support/TestApplication.h"

#include "host/settings/BoardPane.h"
#include "host/settings/SettingsPage.h"
#include "host/settings/tests/FakeSettingsHost.h"
#include "host/HostError.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;
namespace Move = quillmere::host::BoardMoveStates;
namespace Phrase = quillmere::host::PhraseChangeStates;

namespace {

// Handling one event can post another, so a few rounds are run instead of one. The explicit
// DeferredDelete pass destroys objects handed to deleteLater, which processEvents alone leaves
// waiting; without it, checks that a closed sheet is gone could still find it.
void settleEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The updater's calls go into the model's record, so one list shows their order.
class RecordingUpdater final : public UpdateControl {
public:
    // Holds a reference to the model's own list, so the model must outlive this object. The row
    // loop ensures it by declaring the updater after the model.
    explicit RecordingUpdater(std::vector<std::string>& calls) : calls_(calls) { }
    void checkNow() override { calls_.push_back("updater checkNow"); }
    void restartSchedule() override { calls_.push_back("updater restartSchedule"); }

private:
    std::vector<std::string>& calls_;
};

// The confirmation dialogs, answered as the row says; each question is recorded.
class AnsweringUnpair final : public UnpairConfirmer {
public:
    AnsweringUnpair(bool yes, std::vector<std::string>& calls) : yes_(yes), calls_(calls) { }
    // The callback runs inside this call, so whatever it makes the model record lands after "ask
    // unpair". Declining means the callback is never run; nothing reports a "no" back to the pane.
    void confirmUnpair(QWidget*, std::function<void()> onUnpair) override {
        calls_.push_back("ask unpair");
        if (yes_) onUnpair();
    }

private:
    bool yes_;
    std::vector<std::string>& calls_;
};
class AnsweringBoard final : public BoardConfirmer {
public:
    AnsweringBoard(bool yes, std::vector<std::string>& calls) : yes_(yes), calls_(calls) { }
    // Of the two recorded texts, "ask changePhrase" stands for any question other than startOver,
    // so a new kind of question would need its own text here to be told apart.
    void confirm(Question q, QWidget*, std::function<void()> onYes) override {
        calls_.push_back(q == Question::startOver ? "ask startOver" : "ask changePhrase");
        if (yes_) onYes();
    }

private:
    bool yes_;
    std::vector<std::string>& calls_;
};

// What a row's act and then steps work with. It owns neither the model nor the page: both belong
// to the loop iteration that runs the row, so an Opened must not be kept beyond it.
struct Opened {
    FakeSettingsHost& model;
    SettingsPage& page;
    // Looks the content up afresh on each call and gives null when the page holds another pane, so
    // a row must ask for the type that matches its own pane.
    template <class P> P* pane() const { return qobject_cast<P*>(page.content()); }
    // The shown button with that text, inside the named row when one is given.
    QPushButton* button(const QString& text, const QString& row = {}) const {
        // isVisibleTo(&page) asks whether a widget would show if the page did, so the search skips
        // hidden widgets without depending on the page being on screen.
        QWidget* within = &page;
        if (!row.isEmpty()) {
            within = nullptr;
            // Several widgets may carry the same object name. Hidden ones are passed over, and if
            // more than one is shown the last found is used.
            for (auto* w : page.findChildren<QWidget*>(row))
                if (w->isVisibleTo(&page)) within = w;
            // A named row that is not shown gives no button, instead of falling back to the whole
            // page. Otherwise "Try again" asked for in "board-move" could be answered by the one
            // in "phrase-change".
            if (!within) return nullptr;
        }
        for (auto* b : within->findChildren<QPushButton*>())
            if (b->isVisibleTo(&page) && b->text() == text) return b;
        return nullptr;
    }
    void click(const QString& text, const QString& row = {}) const {
        auto* b = button(text, row);
        // A failed ASSERT leaves only this helper, not the row's act step, so the row goes on and
        // its call list is compared as well.
        ASSERT_TRUE(b) << "no shown button " << text.toStdString();
        // The handlers run during click(). The pointer is not used after that, because a handler
        // may cause the pane to be rebuilt and the button deleted while events settle.
        b->click();
        settleEvents();
    }
    // Flips the switch instead of setting it, so the result depends on what the row's given step
    // stored: "launch-at-login" starts off and records "setLaunchAtLogin on", while "icloud-copy"
    // starts on and records "setICloudCopy off".
    void toggle(const QString& name) const {
        auto* box = page.findChild<QCheckBox*>(name);
        ASSERT_TRUE(box && box->isVisibleTo(&page)) << "no shown switch " << name.toStdString();
        box->click();
        settleEvents();
    }
    // The handler of a view coming on screen again.
    void reshow(QWidget* view) const {
        ASSERT_TRUE(view);
        // show() on a widget that is already visible sends no show event, so it has to be hidden
        // first for its showing handler to run again.
        view->hide();
        view->show();
        settleEvents();
    }
    // Null has two meanings here: the page shows a pane other than the board, or the board pane
    // has no sheet open. Rows that expect no sheet all open the board pane, so for them it means
    // the second.
    PhraseSheet* sheet() const {
        auto* board = pane<BoardPane>();
        return board ? board->sheet() : nullptr;
    }
};

// Keeps three cases apart: no value means the key was never written, which is different from a
// stored false. The row that changes beta without an updater relies on this, since it requires the
// setting to stay unwritten.
std::optional<bool> storedBeta(FakeSettingsHost& m) {
    const auto value = m.defaults().valueForKey(GeneralPane::betaChannelKey);
    if (!value) return std::nullopt;
    return value->boolValue();
}

// The phrase handed out by the fake and expected back in the sheet, word for word and in order.
// Words repeat on purpose of position: "legal", "winner" and "thank" each occur twice, so a
// comparison by set would not be enough.
const std::vector<std::string> twelve = {
    "legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow"};
// The calls one encrypt action must leave, the log line before the message. The four rows that
// start or resume the encryption share it, which holds them to the same path whatever the button
// says.
const std::vector<std::string> encrypting = {"log Encrypting board from Settings", "send board-move sealed"};
// The move state expected right after the action: running toward sealed with both counts at zero,
// whether the board was idle, confirming, paused or failed before.
const BoardMoveState started = Move::Running{.toSealed = true, .tasks = 0, .fields = 0};

}  // namespace

TEST(HostPaneNameTest, OnlyAnExactRawValueNamesAPane) {
    // The wrong names each differ in one way: a capital letter, a space before or after, nothing
    // at all, and "boar", a mere prefix of "board". None may be trimmed, case-folded or completed
    // into a pane.
    const std::vector<std::pair<QString, std::optional<HostPane>>> cases = {{"account", HostPane::account},
        {"subscriptions", HostPane::subscriptions}, {"general", HostPane::general}, {"tools", HostPane::tools},
        {"mac", HostPane::mac}, {"board", HostPane::board}, {"Account", std::nullopt}, {" account", std::nullopt},
        {"account ", std::nullopt}, {"", std::nullopt}, {"boar", std::nullopt}};
    for (const auto& [text, pane] : cases) EXPECT_EQ(hostPaneFromString(text), pane) << text.toStdString();
}

TEST(ControlActionsTest, EachControlCallsItsOperationOrChangesItsState) {
    // Qt needs an application object before any widget is built, so this comes ahead of the first
    // page.
    application();
    struct Row {
        std::string view, control;
        HostPane pane;
        // Runs on the fresh model before the page is built, so the page sees this state from its
        // construction on and no change has to be announced.
        std::function<void(FakeSettingsHost&)> given;
        std::function<void(const Opened&)> act;
        std::vector<std::string> calls;  // every call after the page showed, in order
        // Runs after the calls have been compared, so anything it causes the model to record does
        // not count. It may be null when the calls alone say enough.
        std::function<void(const Opened&)> then = nullptr;
        // When false, the page is given a null updater. In the rows the two trailing flags are
        // this one and confirm, so "false, false" reads as no updater and a dialog answered no.
        bool updater = false;
        bool confirm = true;  // how the confirmation dialogs answer
    };
    // What the page's first showing calls, recorded from before it: the page's own handler, and
    // the board pane's read of the iCloud copy when paired. Nothing else (no update schedule
    // restarted by showing the general pane, whatever the beta channel holds).
    const auto firstShow = [](const Row& row, const FakeSettingsHost& m) {
        std::vector<std::string> calls = {"refreshLaunchAtLogin", "refreshComputerUse"};
        // The pane's read comes ahead of the page's own two calls. A paired board row therefore
        // expects "iCloudCopyWanted uid-1", "refreshLaunchAtLogin", "refreshComputerUse", and the
        // unpaired board row only the last two.
        if (row.pane == HostPane::board && m.pairing) calls.insert(calls.begin(), "iCloudCopyWanted uid-1");
        return calls;
    };
    const auto none = [](FakeSettingsHost&) {};
    const std::vector<Row> rows = {
        // The page
        {"SettingsPage", "shown", HostPane::general, none, [](const Opened& o) { o.reshow(&o.page); },
            {"refreshLaunchAtLogin", "refreshComputerUse"}},

        // The general pane
        {"GeneralPane", "shown, with an updater", HostPane::general,
            [](FakeSettingsHost& m) { m.defaults().setValue("betaChannel", quillmere::core::JSONValue(true)); },
            [](const Opened& o) { o.reshow(o.pane<GeneralPane>()); }, {},
            [](const Opened& o) { EXPECT_TRUE(o.pane<GeneralPane>()->beta()); }, true},
        {"GeneralPane", "shown, without an updater", HostPane::general,
            [](FakeSettingsHost& m) { m.defaults().setValue("betaChannel", quillmere::core::JSONValue(true)); },
            [](const Opened& o) { o.reshow(o.pane<GeneralPane>()); }, {},
            [](const Opened& o) { EXPECT_FALSE(o.pane<GeneralPane>()->beta()); }},
        {"GeneralPane", "Start when I log in", HostPane::general, none,
            [](const Opened& o) { o.toggle("launch-at-login"); }, {"setLaunchAtLogin on"},
            [](const Opened& o) { EXPECT_TRUE(o.page.findChild<QCheckBox*>("launch-at-login")->isChecked()); }},
        {"GeneralPane", "beta changed, with an updater", HostPane::general, none,
            [](const Opened& o) { o.toggle("beta"); }, {"updater restartSchedule"},
            [](const Opened& o) { EXPECT_EQ(storedBeta(o.model), true); }, true},
        {"GeneralPane", "beta changed, without an updater", HostPane::general, none,
            [](const Opened& o) { o.toggle("beta"); }, {},
            [](const Opened& o) { EXPECT_EQ(storedBeta(o.model), std::nullopt) << "betaChannel stays unwritten"; }},
        {"GeneralPane", "Check Now, with an updater", HostPane::general, none,
            [](const Opened& o) { o.click("Check Now"); }, {"updater checkNow"}, nullptr, true},
        {"GeneralPane", "Check Now, without an updater", HostPane::general, none,
            [](const Opened& o) {
                // The button must still be there without an updater. click() does nothing on a
                // disabled button, so the empty call list holds both for a disabled button and for
                // one whose handler has nothing to call.
                auto* b = o.button("Check Now");
                ASSERT_TRUE(b);
                b->click();
                settleEvents();
            },
            {}},
        {"GeneralPane", "Install Now", HostPane::general,
            [](FakeSettingsHost& m) {
                // The pane offers "Install Now" for an update that is waiting while a task runs,
                // so the row sets both states. The call expected is the model's installNow, and
                // the updater, though present, must record nothing.
                m.updateValue = UpdateState{UpdateState::WaitingForDrain{"1.5"}};
                m.coreValue = CoreState::running("t1", std::nullopt);
            },
            [](const Opened& o) { o.click("Install Now"); }, {"installNow"}, nullptr, true},

        // The account pane.
        {"AccountPane", "shown in demo mode with -DemoGoogle", HostPane::account,
            [](FakeSettingsHost& m) {
                m.google = m.runsHere = m.worker = m.demoMode = true;
                m.arguments = {"-DemoGoogle"};
            },
            [](const Opened& o) {
                auto* account = o.pane<AccountPane>();
                // The page's first showing has already opened the sheet, before this step begins.
                // It is closed here first, so that the sheet found at the end can only come from
                // the second showing.
                ASSERT_TRUE(account->googleSheet());
                account->googleSheet()->reject();
                settleEvents();
                EXPECT_FALSE(account->googleSheet());
                // A change the pane shows rebuilds it; that is no showing, and opens no sheet.
                o.model.status = "Running a task";
                // The status has to differ from before, so that the announcement is a change the
                // pane shows and really leads to a rebuild.
                o.model.announce();
                settleEvents();
                EXPECT_FALSE(account->googleSheet()) << "the sheet came back by itself";
                o.reshow(account);
            },
            {},
            [](const Opened& o) {
                // The row expects no model call although a sheet is open, unlike "Manage…", which
                // records "google accounts uid-1" when it opens the same sheet.
                auto* sheet = o.pane<AccountPane>()->googleSheet();
                ASSERT_TRUE(sheet);
                EXPECT_TRUE(sheet->isVisible());
                EXPECT_EQ(sheet->uid(), "uid-1");
            }},
        {"AccountPane", "Manage…", HostPane::account,
            [](FakeSettingsHost& m) { m.google = m.runsHere = m.worker = true; },
            [](const Opened& o) { o.click("Manage…"); }, {"google accounts uid-1"},
            [](const Opened& o) {
                auto* sheet = o.pane<AccountPane>()->googleSheet();
                ASSERT_TRUE(sheet);
                EXPECT_TRUE(sheet->isVisible());
                EXPECT_EQ(sheet->uid(), "uid-1");
            }},
        {"AccountPane", "Unpair… (declined)", HostPane::account, none, [](const Opened& o) { o.click("Unpair…"); },
            {"ask unpair"}, [](const Opened& o) { EXPECT_EQ(o.model.unpairs, 0); }, false, false},
        {"AccountPane", "the dialog's Unpair", HostPane::account, none, [](const Opened& o) { o.click("Unpair…"); },
            {"ask unpair"}, [](const Opened& o) { EXPECT_EQ(o.model.unpairsDone, 1); }},

        // The Messages section's rows go with the Messages tool, which this desktop does not offer.

        // The board pane
        {"OrvoSetup", "Finish setup", HostPane::board,
            [](FakeSettingsHost& m) {
                m.boardSetup = true;
                m.invitation = HostAPI::Invitation{};
                // The generation comes back in the expected "enroll confirm g1", which shows that
                // the confirmation names the invitation the model held. The fetch must come before
                // it.
                m.invitation->generation = "g1";
            },
            [](const Opened& o) { o.click("Finish setup"); }, {"fetch", "enroll confirm g1"}},
        {"BoardPane", "shown", HostPane::board, [](FakeSettingsHost& m) { m.iCloudWanted = false; },
            [](const Opened& o) { o.reshow(o.pane<BoardPane>()); }, {"iCloudCopyWanted uid-1"},
            [](const Opened& o) { EXPECT_FALSE(o.pane<BoardPane>()->state().iCloudOn); }},
        {"BoardPane", "shown, unpaired", HostPane::board, [](FakeSettingsHost& m) { m.pairing.reset(); },
            [](const Opened& o) { o.reshow(o.pane<BoardPane>()); }, {},
            [](const Opened& o) { EXPECT_FALSE(o.pane<BoardPane>()->state().iCloudOn); }},
        {"BoardPane", "shown in demo mode with -DemoPhrase", HostPane::board,
            [](FakeSettingsHost& m) {
                // As with the Google sheet, the demo phrase is tied to the pane being shown. Its
                // words come from BoardPane::demoWords(), so no "revealPhrase" may appear among
                // the calls.
                m.demoMode = true;
                m.arguments = {"-DemoPhrase"};
            },
            [](const Opened& o) { o.reshow(o.pane<BoardPane>()); }, {"iCloudCopyWanted uid-1"},
            [](const Opened& o) {
                ASSERT_TRUE(o.sheet());
                EXPECT_EQ(o.sheet()->shown().words, BoardPane::demoWords());
            }},
        {"BoardPane", "Open on my other Apple devices", HostPane::board,
            [](FakeSettingsHost& m) { m.iCloudStore = true; }, [](const Opened& o) { o.toggle("icloud-copy"); },
            {"setICloudCopy off"},
            [](const Opened& o) {
                EXPECT_FALSE(o.pane<BoardPane>()->state().iCloudOn);
                EXPECT_FALSE(o.pane<BoardPane>()->state().recoveryError);
            }},
        {"BoardPane", "Open on my other Apple devices (refused)", HostPane::board,
            [](FakeSettingsHost& m) {
                // The copy starts on, so the toggle asks for off. The fake then refuses, and the
                // state must still say on, with an error text, instead of keeping the position the
                // user clicked.
                m.iCloudStore = true;
                m.iCloudFails = true;
            },
            [](const Opened& o) { o.toggle("icloud-copy"); }, {"setICloudCopy off"},
            [](const Opened& o) {
                EXPECT_TRUE(o.pane<BoardPane>()->state().iCloudOn);
                EXPECT_EQ(o.pane<BoardPane>()->state().recoveryError,
                    "Could not change this. Check that iCloud Keychain is on in System Settings.");
            }},
        {"BoardPane", "Show…", HostPane::board, [](FakeSettingsHost& m) { m.revealed = twelve; },
            [](const Opened& o) { o.click("Show…"); }, {"revealPhrase"},
            [](const Opened& o) {
                ASSERT_TRUE(o.sheet());
                EXPECT_EQ(o.sheet()->shown().words, twelve);
                // The same words can be shown for different reasons, so the kind is checked too:
                // Show here, StartedOver after starting over, Changed after a new phrase.
                EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Show>(o.sheet()->shown().kind));
            }},
        {"BoardPane", "Show… (no words)", HostPane::board, none, [](const Opened& o) { o.click("Show…"); },
            {"revealPhrase"}, [](const Opened& o) { EXPECT_FALSE(o.sheet()); }},
        {"BoardPane", "Start Over… (declined)", HostPane::board, none, [](const Opened& o) { o.click("Start Over…"); },
            {"ask startOver"}, [](const Opened& o) { EXPECT_FALSE(o.sheet()); }, false, false},
        {"BoardPane", "the dialog's Start Over", HostPane::board, [](FakeSettingsHost& m) { m.recoveryWords = twelve; },
            [](const Opened& o) { o.click("Start Over…"); }, {"ask startOver", "startOver"},
            [](const Opened& o) {
                ASSERT_TRUE(o.sheet());
                EXPECT_EQ(o.sheet()->shown().words, twelve);
                EXPECT_TRUE(std::holds_alternative<RecoveryKinds::StartedOver>(o.sheet()->shown().kind));
                EXPECT_FALSE(o.pane<BoardPane>()->state().recoveryError);
            }},
        {"BoardPane", "the dialog's Start Over (failed with a text)", HostPane::board,
            [](FakeSettingsHost& m) {
                // The failure is kept as an exception_ptr so that the fake can hold any exception
                // type, a HostError or a plain runtime_error. For startOverFailed the error's own
                // text reaches the user unchanged.
                m.recoveryFailure =
                    std::make_exception_ptr(HostError(HostError::Code::startOverFailed, "The service said no."));
            },
            [](const Opened& o) { o.click("Start Over…"); }, {"ask startOver", "startOver"},
            [](const Opened& o) { EXPECT_EQ(o.pane<BoardPane>()->state().recoveryError, "The service said no."); }},
        {"BoardPane", "the dialog's Start Over (owner refused)", HostPane::board,
            [](FakeSettingsHost& m) {
                // An owner who refuses has made a choice, not met a failure, so neither a sheet
                // nor an error appears. The text "x" is there to be noticed if it were ever shown.
                m.recoveryFailure = std::make_exception_ptr(HostError(HostError::Code::startOverNotConfirmed, "x"));
            },
            [](const Opened& o) { o.click("Start Over…"); }, {"ask startOver", "startOver"},
            [](const Opened& o) {
                EXPECT_FALSE(o.sheet());
                EXPECT_FALSE(o.pane<BoardPane>()->state().recoveryError);
            }},
        {"BoardPane", "the dialog's Start Over (no key)", HostPane::board,
            [](FakeSettingsHost& m) {
                // A missing key gets the pane's general wording instead of the error's own text
                // "x". The runtime_error row below expects the same, so "disk" must not reach the
                // user either.
                m.recoveryFailure = std::make_exception_ptr(HostError(HostError::Code::startOverNoKey, "x"));
            },
            [](const Opened& o) { o.click("Start Over…"); }, {"ask startOver", "startOver"},
            [](const Opened& o) {
                EXPECT_EQ(o.pane<BoardPane>()->state().recoveryError, "Could not start over. Try again.");
            }},
        {"BoardPane", "the dialog's Start Over (another error)", HostPane::board,
            [](FakeSettingsHost& m) { m.recoveryFailure = std::make_exception_ptr(std::runtime_error("disk")); },
            [](const Opened& o) { o.click("Start Over…"); }, {"ask startOver", "startOver"},
            [](const Opened& o) {
                EXPECT_EQ(o.pane<BoardPane>()->state().recoveryError, "Could not start over. Try again.");
            }},
        {"BoardPane", "the dialog's Change Phrase", HostPane::board,
            [](FakeSettingsHost& m) {
                // Every row that presses "Change…" sets this first, including the declined one
                // further down.
                m.runsHere = true;
                m.recoveryWords = twelve;
            },
            [](const Opened& o) { o.click("Change…"); }, {"ask changePhrase", "changePhrase"},
            [](const Opened& o) {
                ASSERT_TRUE(o.sheet());
                EXPECT_EQ(o.sheet()->shown().words, twelve);
                EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(o.sheet()->shown().kind));
            }},
        {"BoardPane", "the dialog's Change Phrase (failed with a text)", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                // The phrase change reports its failures with the same startOver codes, and
                // startOverFailed again lets its text through.
                m.recoveryFailure = std::make_exception_ptr(HostError(HostError::Code::startOverFailed, "Busy."));
            },
            [](const Opened& o) { o.click("Change…"); }, {"ask changePhrase", "changePhrase"},
            [](const Opened& o) { EXPECT_EQ(o.pane<BoardPane>()->state().recoveryError, "Busy."); }},
        {"BoardPane", "the dialog's Change Phrase (owner refused)", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                m.recoveryFailure = std::make_exception_ptr(HostError(HostError::Code::startOverNotConfirmed, "x"));
            },
            [](const Opened& o) { o.click("Change…"); }, {"ask changePhrase", "changePhrase"},
            [](const Opened& o) {
                EXPECT_FALSE(o.sheet());
                EXPECT_FALSE(o.pane<BoardPane>()->state().recoveryError);
            }},
        {"BoardPane", "the dialog's Change Phrase (no key)", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                m.recoveryFailure = std::make_exception_ptr(HostError(HostError::Code::startOverNoKey, "x"));
            },
            [](const Opened& o) { o.click("Change…"); }, {"ask changePhrase", "changePhrase"},
            [](const Opened& o) {
                // The code is the one used for a missing key when starting over, but the general
                // wording must name the action the user took, so each action has its own.
                EXPECT_EQ(o.pane<BoardPane>()->state().recoveryError, "Could not change the phrase. Try again.");
            }},
        {"BoardPane", "the phrase sheet's close action", HostPane::board,
            [](FakeSettingsHost& m) { m.revealed = twelve; },
            [](const Opened& o) {
                o.click("Show…");
                ASSERT_TRUE(o.sheet());
                auto* done = o.sheet()->findChild<QPushButton*>("doneButton");
                ASSERT_TRUE(done);
                done->click();
                settleEvents();
            },
            {"revealPhrase"},
            [](const Opened& o) {
                // Closing the sheet must also clear the phrase from the pane's state. If the state
                // kept it, the pane would still hold words that the user has put away.
                EXPECT_FALSE(o.pane<BoardPane>()->state().shownPhrase);
                EXPECT_FALSE(o.sheet());
            }},
        {"BoardPane", "the phrase sheet's check of typed words", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                m.recoveryWords = twelve;
                // Makes the fake answer changePhrase with a sheet that asks for the words to be
                // typed, in place of the Changed sheet of the earlier row.
                m.changedKind = RecoveryKinds::Verify{quillmere::work::OrvoAdmission::Reservation{
                    "r-1", "uid-1", "host-1", "1.2", std::string(32, 'a'), "proof", {}}};
            },
            [](const Opened& o) {
                o.click("Change…");
                auto* sheet = o.sheet();
                ASSERT_TRUE(sheet);
                // The main button is pressed twice: once before the fields are filled and once to
                // submit them. "verifyPhrases" is expected a single time, so only one of the
                // presses may start the check.
                sheet->findChild<QPushButton*>("mainButton")->click();
                const QString words = "legal winner thank year wave sausage worth useful legal winner thank yellow";
                sheet->findChild<QLineEdit*>("currentWords")->setText(words);
                sheet->findChild<QLineEdit*>("newWords")->setText(words);
                sheet->findChild<QPushButton*>("mainButton")->click();
                settleEvents();
            },
            {"ask changePhrase", "changePhrase", "verifyPhrases"}},

        // The change-phrase row
        {"ChangePhraseRow", "Change… (declined)", HostPane::board, [](FakeSettingsHost& m) { m.runsHere = true; },
            [](const Opened& o) { o.click("Change…", "phrase-change"); }, {"ask changePhrase"}, nullptr, false, false},
        {"ChangePhraseRow", "Try again, production, runtime stopped", HostPane::board,
            [](FakeSettingsHost& m) {
                // With production set and the runtime not connected, trying again launches the
                // core instead of sending "rekey" as the next row does. The model must show the
                // change running with zero tasks in both cases.
                m.change = Phrase::Failed{.reason = "r"};
                m.production = true;
                m.connected = false;
            },
            [](const Opened& o) { o.click("Try again", "phrase-change"); }, {"launchCoreIfReady"},
            [](const Opened& o) { EXPECT_EQ(o.model.change, PhraseChangeState(Phrase::Running{.tasks = 0})); }},
        {"ChangePhraseRow", "Try again, runtime running", HostPane::board,
            [](FakeSettingsHost& m) { m.change = Phrase::Failed{.reason = "r"}; },
            [](const Opened& o) { o.click("Try again", "phrase-change"); }, {"send rekey"},
            [](const Opened& o) { EXPECT_EQ(o.model.change, PhraseChangeState(Phrase::Running{.tasks = 0})); }},

        // The board section: one action behind "Encrypt", "Try again" and "Resume", going on only
        // toward the sealed board.
        {"BoardSection", "Encrypt, idle", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                m.readable = true;
            },
            [](const Opened& o) { o.click("Encrypt", "board-move"); }, encrypting,
            [](const Opened& o) { EXPECT_EQ(o.model.move, started); }},
        {"BoardSection", "Try again, confirming without support", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                // Confirming offers "Try again" only without support. The same state with support
                // = true is among those checked at the end, where the action must do nothing.
                m.move = Move::Confirming{.toSealed = true, .support = false};
            },
            [](const Opened& o) { o.click("Try again", "board-move"); }, encrypting,
            [](const Opened& o) { EXPECT_EQ(o.model.move, started); }},
        {"BoardSection", "Resume, paused toward sealed", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                m.move = Move::Paused{.toSealed = true};
            },
            [](const Opened& o) { o.click("Resume", "board-move"); }, encrypting,
            [](const Opened& o) { EXPECT_EQ(o.model.move, started); }},
        {"BoardSection", "Try again, failed toward sealed", HostPane::board,
            [](FakeSettingsHost& m) {
                m.runsHere = true;
                m.move = Move::Failed{.toSealed = true, .reason = "r"};
            },
            [](const Opened& o) { o.click("Try again", "board-move"); }, encrypting,
            [](const Opened& o) { EXPECT_EQ(o.model.move, started); }},
    };

    // Each row gets its own model, updater and page, so no state passes between rows. They are
    // destroyed in reverse order, the page first, which keeps the model and the updater alive for
    // as long as the page refers to them.
    for (const auto& row : rows) {
        const std::string label = row.view + " / " + row.control;
        auto model = std::make_unique<FakeSettingsHost>();
        row.given(*model);
        RecordingUpdater updater(model->calls);
        SettingsPage page(row.pane, *model, row.updater ? &updater : nullptr, [] {});
        // The confirmers are replaced before the page is shown or clicked, so the row's answer is
        // used in place of a dialog. The cast gives null for other panes, which have no such
        // question to answer.
        if (auto* account = qobject_cast<AccountPane*>(page.content()))
            account->setConfirmer(std::make_unique<AnsweringUnpair>(row.confirm, model->calls));
        if (auto* board = qobject_cast<BoardPane*>(page.content()))
            board->setConfirmer(std::make_unique<AnsweringBoard>(row.confirm, model->calls));
        page.resize(640, 620);
        // Drops what the given step and the page's construction recorded, so the next comparison
        // covers the showing alone. The second clear, after that comparison, leaves only the calls
        // of the act step for row.calls.
        model->calls.clear();
        page.show();
        settleEvents();
        EXPECT_EQ(model->calls, firstShow(row, *model)) << label << ": the first showing";
        model->calls.clear();
        const Opened opened{*model, page};
        row.act(opened);
        EXPECT_EQ(model->calls, row.calls) << label;
        if (row.then) {
            // Puts the row's label on failures inside the then step, whose own checks mostly do
            // not say which row they belong to.
            SCOPED_TRACE(label);
            row.then(opened);
        }
    }

    // In every other state of the board the action does nothing, whichever way it is reached.
    for (const BoardMoveState& move : std::vector<BoardMoveState>{Move::Confirming{.toSealed = true, .support = true},
             Move::Confirming{.toSealed = false}, Move::Running{.toSealed = true, .tasks = 3, .fields = 120},
             Move::Done{.toSealed = true}, Move::Paused{.toSealed = false},
             Move::Failed{.toSealed = false, .reason = "r"}}) {
        FakeSettingsHost model;
        // Set as in the rows that do encrypt, so that the state of the move is the only thing left
        // to stop the action.
        model.runsHere = true;
        model.move = move;
        SettingsPage page(HostPane::board, model, nullptr, [] {});
        page.show();
        settleEvents();
        model.calls.clear();
        const Opened opened{model, page};
        // No button is also the answer when the "board-move" row itself is not shown, so either
        // way of withholding the action passes.
        for (const QString text : {"Encrypt", "Try again", "Resume"})
            EXPECT_FALSE(opened.button(text, "board-move")) << move.index();
        // Calls the action directly, past the missing buttons, to show that the check on the state
        // is in the action itself. For Running with 3 tasks and 120 fields this means the counts
        // stay as they are instead of going back to zero.
        encryptBoard(model);
        EXPECT_TRUE(model.calls.empty()) << move.index();
        EXPECT_EQ(model.move, move) << move.index();
    }
}
