/*
 * Launches the host's application delegate inside a fixture and checks which window, pane, tray
 * symbol and runtime a given launch ends up with. A test seeds the keychain store or makes it
 * fail, calls launch() with optional arguments, then reads the delegate, its model and the
 * launcher's children. Seeding comes before launch(), because the choice between pairing and a
 * paired start is already made when launch() returns. settle(), spinUntil() and advance() let
 * queued, asynchronous and timed work happen before a check depends on it. Loops over several
 * launches reset the delegate between rows.
 */
#include "host/shell/tests/DelegateFixture.h"

#include "host/clip/ClipController.h"
#include "host/pairing/PairScreen.h"
#include "host/settings/SetupRoot.h"
#include "host/shell/AppDelegate.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

// Font lookups keep caches for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

TEST_F(DelegateTest, NotPairedOpensTheWindowOnThePairingScreenAndStartsNoRuntime) {
    auto& d = launch();
    ASSERT_TRUE(d.window());
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_EQ(d.window()->windowTitle(), "Quillmere");
    EXPECT_EQ(d.window()->size(), QSize(780, 560));
    EXPECT_FALSE(d.showsSettings());
    // The step tells what the setup root decided; the lookup of the visible PairScreen below tells
    // that the decision reached the screen.
    auto* setup = d.window()->findChild<SetupRoot*>();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->step(), "pairing");
    auto* pairing = d.window()->findChild<PairScreen*>();
    ASSERT_TRUE(pairing && pairing->isVisible());
    // A runtime start that was only queued would pass the next check by being late, so queued work
    // runs first.
    settle();
    EXPECT_TRUE(launcher.children.empty());
    EXPECT_EQ(d.model().core(), CoreState::stopped());
    // The clip controller exists even with no pairing and a stopped core.
    EXPECT_TRUE(d.clip());
    d.window()->grab().save(dir.filePath("pairing-window.png"));
}

TEST_F(DelegateTest, AKeyringThatCannotBeReadShowsTheLockedStateAndTryAgainStarts) {
    seedPaired();
    // The items are stored but cannot be read. That must lead to the locked step and not to
    // pairing, which would treat the stored items as missing. The failure is set before the launch
    // because the launch reads them.
    store->fail(platform::MemoryKeychain::Op::read, platform::KeychainStatus::interactionNotAllowed);
    auto& d = launch();
    ASSERT_TRUE(d.window());
    EXPECT_TRUE(d.window()->isVisible());
    auto* setup = d.window()->findChild<SetupRoot*>();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->step(), "locked");
    // The button is matched by its text and its visibility, so one with the same text on a hidden
    // page does not count.
    QPushButton* again = nullptr;
    for (auto* button : d.window()->findChildren<QPushButton*>())
        if (button->text() == "Try Again" && button->isVisible()) again = button;
    ASSERT_TRUE(again);
    bool shown = false;
    for (auto* label : d.window()->findChildren<QLabel*>())
        shown = shown ||
            (label->isVisible() && label->text() == "Quillmere can't read its keys. Unlock your keyring to continue.");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(launcher.children.empty());

    // The click reads the keychain again, so the failure has to be lifted first or the model would
    // stay locked.
    store->clearFailures();
    again->click();
    settle();
    EXPECT_FALSE(d.model().keysLocked());
    EXPECT_TRUE(d.model().identity());
    // The identity is back after settle(), but the runtime comes up later, so this check waits for
    // it.
    EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 1; })) << "no runtime after the keyring opened";
}

TEST_F(DelegateTest, LaunchArgumentsChooseThePaneInTableOrder) {
    struct Case {
        std::vector<std::string> arguments;
        HostPane pane;
    };
    // The stored pane is "mac", so a row expecting mac shows that its argument was ignored. A
    // whole number is clamped to the table: 1 gives tools, 7 falls back to the last entry,
    // subscriptions, and -4 rises to the first, general. Spaces, hex, words and a double sign are
    // not numbers. Twenty nines do not fit in 64 bits and are ignored, while -99999999999 does fit
    // and is clamped. "-Pane" wins over "-SettingsTab", and "-DemoSettings" wins over "-Pane".
    const std::vector<Case> cases = {
        {{"-Pane", "board", "-SettingsTab", "1"}, HostPane::board},
        {{"-SettingsTab", "1"}, HostPane::tools},
        {{"-SettingsTab", "7"}, HostPane::subscriptions},
        {{"-SettingsTab", "-4"}, HostPane::general},
        {{"-SettingsTab", "two"}, HostPane::mac},
        {{"-SettingsTab", "+3"}, HostPane::subscriptions},
        {{"-SettingsTab", " 1"}, HostPane::mac},
        {{"-SettingsTab", "1 "}, HostPane::mac},
        {{"-SettingsTab", "0x1"}, HostPane::mac},
        {{"-SettingsTab", "--1"}, HostPane::mac},
        {{"-SettingsTab", ""}, HostPane::mac},
        {{"-SettingsTab", "99999999999999999999"}, HostPane::mac},
        {{"-SettingsTab", "-99999999999"}, HostPane::general},
        {{"-SettingsTab"}, HostPane::mac},
        {{"-Pane", "nowhere"}, HostPane::mac},
        {{"-Pane", "board", "-DemoSettings"}, HostPane::subscriptions},
    };
    for (const auto& c : cases) {
        // A launch writes its pane back to the settings, as checked below, so without this line a
        // row would start from the previous row's pane.
        QSettings().setValue("settingsPane", "mac");
        auto& d = launch(c.arguments);
        EXPECT_EQ(d.nav().pane(), c.pane) << c.arguments.front() << " " << c.arguments.back();
        EXPECT_EQ(QSettings().value("settingsPane").toString(), toString(c.pane));
        delegate.reset();
    }
}

TEST_F(DelegateTest, AWindowRequestOpensOnceUntilTheWindowCloses) {
    seedPaired();
    auto& d = launch();
    // A paired launch with a tray opens no window by itself, so the openings counted below come
    // from the requests.
    ASSERT_FALSE(d.window());
    d.model().setWindowWanted(true);
    settle();
    // The window is already open, so this second request must leave the count at 1.
    d.model().setWindowWanted(true);
    settle();
    EXPECT_EQ(d.windowOpenings(), 1);
    d.window()->close();
    // Closing has to clear the request; otherwise the next setWindowWanted(true) would change
    // nothing and the window could not come back.
    EXPECT_FALSE(d.model().windowWanted());
    d.model().setWindowWanted(true);
    settle();
    EXPECT_EQ(d.windowOpenings(), 2);
    EXPECT_TRUE(d.window()->isVisible());
}

TEST_F(DelegateTest, TheWindowSwitchesFromSetupToSettingsWhenTheFirstRunEnds) {
    seedPaired();
    auto& d = launch({"-Pane", "tools"});
    d.model().setFirstRunSetup(true);
    d.openWindow();
    // Either screen is right here, since the provider checks may or may not have moved a paired
    // start on to the subscriptions step.
    EXPECT_TRUE(d.model().screen() == Screen::ready || d.model().screen() == Screen::checks);
    EXPECT_FALSE(d.showsSettings());
    EXPECT_EQ(d.window()->windowTitle(), "Quillmere");
    EXPECT_FALSE(d.hasToolbar());
    // The open window swaps its content as soon as the flag changes; no settle() is needed before
    // the checks.
    d.model().setFirstRunSetup(false);
    EXPECT_TRUE(d.showsSettings());
    EXPECT_EQ(d.window()->windowTitle(), "Tools");
    EXPECT_FALSE(d.hasToolbar()) << "no empty strip under the title";
    EXPECT_EQ(d.window()->size(), QSize(780, 560));
    // Asking for a pane while the window is open moves that window to the pane and retitles it.
    d.openWindow(HostPane::board);
    EXPECT_EQ(d.window()->windowTitle(), "Your board");
}

TEST_F(DelegateTest, TheTraySymbolShowsARunningTaskOnly) {
    auto& d = launch();
    struct Case {
        CoreState state;
        const char* symbol;
    };
    // The running row comes first, so the row after it also shows the symbol going back to idle. A
    // core that needs attention gets no symbol of its own.
    const std::vector<Case> cases = {
        {CoreState::running("t1", std::nullopt), AppDelegate::runningSymbol},
        {CoreState::needsAttention("x"), AppDelegate::idleSymbol},
        {CoreState::idle(), AppDelegate::idleSymbol},
        {CoreState::starting(), AppDelegate::idleSymbol},
    };
    for (const auto& c : cases) {
        d.model().setCore(c.state);
        EXPECT_EQ(d.statusSymbol(), c.symbol);
    }
}

TEST_F(DelegateTest, DemoLaunchSkipsTheStartButStillMakesTheClipController) {
    seedPaired();
    // Counted after seeding, so that the store's log entries made by seedPaired() are left out of
    // the comparison.
    const auto readsBefore = store->log().size();
    auto& d = launch({"-DemoState"});
    EXPECT_TRUE(d.model().demo());
    EXPECT_TRUE(d.clip());
    EXPECT_EQ(store->log().size(), readsBefore) << "a demo launch must not read the keychain";
    EXPECT_TRUE(launcher.children.empty());
    model.reset();
    delegate.reset();
    auto& shown = launch({"-DemoState", "-ShowSettings", "-DemoBackdrop"});
    // The backdrop comes 300 ms after the launch: at 299 ms it must be absent, and one more
    // millisecond brings it.
    advance(299ms);
    EXPECT_FALSE(shown.backdrop());
    advance(1ms);
    ASSERT_TRUE(shown.backdrop());
    // The backdrop is 120 larger than the window frame in both directions, so a 780 by 560 frame
    // gets one of 900 by 680.
    EXPECT_EQ(shown.backdrop()->geometry().size(), shown.window()->frameGeometry().size() + QSize(120, 120));
}

TEST_F(DelegateTest, WithoutATrayAPairedLaunchStillShowsTheWindow) {
    seedPaired();
    // The second argument takes the tray away. With a tray this launch would stay without a
    // window; here that would leave nothing on screen to open the host from.
    auto& d = launch({}, false);
    ASSERT_TRUE(d.window());
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_FALSE(d.statusItem()->isVisible());
}

TEST_F(DelegateTest, DarkAppearanceOnlyWithADemoLaunch) {
    struct Case {
        std::vector<std::string> arguments;
        bool dark;
    };
    const std::vector<Case> cases = {
        {{"-DemoState", "-DemoDark"}, true},
        {{"-DemoDark"}, false},
        {{"-DemoState"}, false},
    };
    // The palette belongs to the whole process. Each row starts from the original, so a dark row
    // cannot colour the next one, and the last line gives it back to later tests.
    const QPalette original = qApp->palette();
    for (const auto& c : cases) {
        qApp->setPalette(original);
        launch(c.arguments);
        // Lightness runs from 0 to 255 and below 100 counts as dark. The rows that expect false
        // need the original palette to be a light one.
        EXPECT_EQ(qApp->palette().color(QPalette::Window).lightness() < 100, c.dark) << c.arguments.back();
        delegate.reset();
    }
    qApp->setPalette(original);
}

TEST_F(DelegateTest, QuittingStopsTheRuntimeAndReleasesThePowerAssertion) {
    seedPaired();
    auto& d = launch();
    ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1; })) << "no runtime started";
    auto* child = launcher.last();
    // A running task is what makes the model hold the power assertion, so there is something to
    // release at quit.
    child->emitOutput(R"({"event":"running","taskId":"t1","runId":"r1"})"
                      "\n");
    ASSERT_TRUE(spinUntil([&] { return d.model().power().held(); }));
    d.applicationWillTerminate();
    EXPECT_TRUE(child->stdinClosed);
    EXPECT_FALSE(d.model().coreProcess().process());
    EXPECT_FALSE(d.model().power().held());
    // The child's exit may be reported only after the terminate call returns. It has to be
    // delivered before the restart list can show that it was not taken for a crash.
    settle();
    EXPECT_TRUE(d.model().coreProcess().restarts().empty()) << "the runtime's exit at quit was asked for";
}

TEST_F(DelegateTest, TheGeneralPaneGetsNoUpdaterThatDidNotStart) {
    // A test build carries no update signing key, so the updater never starts.
    seedPaired();
    auto& d = launch({"-Pane", "general"});
    ASSERT_TRUE(d.updater());
    EXPECT_FALSE(d.updater()->started());
    d.openWindow();
    settle();
    ASSERT_TRUE(d.showsSettings());
    // The button is found by its object name. With an updater that did not start it stays visible
    // with its usual text but cannot be pressed.
    auto* action = d.window()->findChild<QPushButton*>("update-action");
    ASSERT_TRUE(action && action->isVisible());
    EXPECT_EQ(action->text(), "Check Now");
    EXPECT_FALSE(action->isEnabled());
}
