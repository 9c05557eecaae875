// The status texts and the tray menu as data: tables over model states, and the thin layer that
// turns the items into QActions.
#include "host/shell/StatusMenu.h"

#include "core/documents/Zones.h"
#include "core/documents/tests/LocalTimeZones.h"

#include "host/shell/tests/ModelFixture.h"

#include <QAction>
#include <QDir>
#include <QMenu>

using namespace quillmere::host;
namespace testing_ = quillmere::host::testing;
using namespace std::chrono_literals;

namespace {

// The locale is fixed so the expected times don't depend on the machine: US English writes the
// 12-hour form, "2:05 PM".
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
// Passed as an argument to the time formatting, so these tests give the same text whatever TZ the
// machine has.
constexpr std::string_view newYork = "America/New_York";

// A paired computer whose runtime is idle and whose three provider checks found Claude working.
StatusFacts readyFacts() {
    // Fields not set below keep their defaults. The tables rely on those defaults meaning no sync,
    // update, reload, sleep or network trouble, because the untouched facts must give "Ready" and
    // "Not synced yet".
    StatusFacts f;
    f.screen = Screen::ready;
    f.paired = true;
    f.core = CoreState::idle();
    // One working provider is enough for "Ready". Clearing the list gives "Checking connections…",
    // or "Connect an AI subscription" when needsSubscription is set as well.
    f.workingProviders = {CLIKind::claude};
    return f;
}

// Flattens a menu to its titles in order, with each separator as "---", so that one comparison
// covers the wording, the order and the grouping.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.separator ? "---" : i.title);
    return out;
}

// Returns the first item with this title, or null if there is none; separators are skipped
// whatever their title holds. The pointer goes into the vector passed in, so it is valid only as
// long as that vector lives and is not changed.
const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& i : items)
        if (!i.separator && i.title == title) return &i;
    return nullptr;
}

// 14:05 New York time on 2026-12-26 (UTC-5).
Date fivepast2() { return Date(std::chrono::seconds(1'798'311'900)); }

}  // namespace

// The rules are ordered, and several cases set two or more conflicting facts at once to pin which
// one wins. A change to the order of the rules should therefore show up here as a wrong line, even
// when each rule still works alone.
TEST(StatusRulesTest, StatusLineTakesTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        // Edits a fresh copy of the ready facts, so a case states just its difference from "Ready"
        // and no case sees another's changes.
        std::function<void(StatusFacts&)> change;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"misplaced", [](StatusFacts& f) { f.screen = Screen::misplaced; }, "Move Quillmere to an install folder"},
        {"misplaced and unpaired",
            [](StatusFacts& f) {
                // Being misplaced wins over being unpaired: the same line is expected with and
                // without the pairing.
                f.screen = Screen::misplaced;
                f.paired = false;
            },
            "Move Quillmere to an install folder"},
        {"unpaired screen",
            [](StatusFacts& f) {
                // The screen is looked at before the paired flag. Both this case and the next have
                // paired false, but here the screen makes it "Unpaired" instead of "Not paired
                // yet".
                f.paired = false;
                f.screen = Screen::unpaired;
            },
            "Unpaired"},
        {"not paired", [](StatusFacts& f) { f.paired = false; }, "Not paired yet"},
        {"below the minimum while asleep",
            [](StatusFacts& f) {
                // A version below the minimum outranks sleep, so the user is asked to update even
                // on a computer that is asleep.
                f.belowMinVersion = true;
                f.asleep = true;
            },
            "Update Quillmere to keep running tasks"},
        {"asleep without a network",
            [](StatusFacts& f) {
                // Sleep outranks the missing network; with the two set together the line must not
                // ask for a network.
                f.asleep = true;
                f.networkAvailable = false;
            },
            "Asleep"},
        {"network lost while running",
            [](StatusFacts& f) {
                // The missing network outranks a running task in this line. The menu header
                // decides the other way round, which HeaderAndSecondItemFollowTheModel checks with
                // the same combination.
                f.networkAvailable = false;
                f.core = CoreState::running("t", "Fish & Chips");
            },
            "Waiting for a network"},
        {"offline and idle", [](StatusFacts& f) { f.offline = true; }, "Reconnecting…"},
        {"offline while running",
            [](StatusFacts& f) {
                // Being offline shows just while nothing runs: the case above gives
                // "Reconnecting…" for an idle runtime, and a running task hides it. The missing
                // title makes no difference, since this line never names the task.
                f.offline = true;
                f.core = CoreState::running("t", std::nullopt);
            },
            "Running a task"},
        {"running", [](StatusFacts& f) { f.core = CoreState::running("t", "x"); }, "Running a task"},
        {"needs attention", [](StatusFacts& f) { f.core = CoreState::needsAttention("<b>Fish & Chips</b> stopped."); },
            "<b>Fish & Chips</b> stopped."},
        {"stopped", [](StatusFacts& f) { f.core = CoreState::stopped(); }, "Stopped"},
        {"starting", [](StatusFacts& f) { f.core = CoreState::starting(); }, "Starting…"},
        {"update waiting for the drain", [](StatusFacts& f) { f.update.value = UpdateState::WaitingForDrain{"2.0"}; },
            "Installing an update"},
        {"update waiting while stopped",
            [](StatusFacts& f) {
                // A waiting update reads "Installing an update" over an idle runtime, as in the
                // case above, but a stopped runtime is reported first.
                f.update.value = UpdateState::WaitingForDrain{"2.0"};
                f.core = CoreState::stopped();
            },
            "Stopped"},
        {"all three reported, none works",
            [](StatusFacts& f) {
                // An empty list alone means the checks are still coming in; needsSubscription is
                // what says they are finished without a working provider. The download is there to
                // show that, unlike WaitingForDrain, it does not take over the line.
                f.workingProviders.clear();
                f.needsSubscription = true;
                f.update.value = UpdateState::Downloading{};
            },
            "Connect an AI subscription"},
        {"one works", [](StatusFacts&) {}, "Ready"},
        {"checks still coming in", [](StatusFacts& f) { f.workingProviders.clear(); }, "Checking connections…"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the change edits it in place.
        auto f = readyFacts();
        c.change(f);
        EXPECT_EQ(StatusRules::statusLine(f), c.line) << c.name;
    }
}

// The detail is the second line under the status. The cases set the competing sources together to
// pin their order: pairing first, then an update, then a reload, then the last sync.
TEST(StatusRulesTest, StatusDetailNamesTheUpdateTheReloadOrTheLastSync) {
    struct Case {
        const char* name;
        std::function<void(StatusFacts&)> change;
        // No value means that there is no second line at all, which differs from the text "Not
        // synced yet".
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases = {
        {"not paired",
            [](StatusFacts& f) {
                // A sync time left from an earlier pairing must not appear once the computer is
                // unpaired, so the time is set here and still expected to be ignored.
                f.paired = false;
                f.lastSync = fivepast2();
            },
            std::nullopt},
        {"never synced", [](StatusFacts&) {}, "Not synced yet"},
        {"synced at 14:05", [](StatusFacts& f) { f.lastSync = fivepast2(); }, "Synced 2:05 PM"},
        {"update under way",
            [](StatusFacts& f) {
                // All three sources are filled in and the update text must win. The next case
                // drops the update, and the reload text then wins over the sync time.
                f.update.value = UpdateState::Checking{};
                f.updateStatusText = "Checking for updates…";
                f.reloadStatusText = "Reloading…";
                f.lastSync = fivepast2();
            },
            "Checking for updates…"},
        {"reload under way",
            [](StatusFacts& f) {
                f.reloadStatusText = "Reloading…";
                f.lastSync = fivepast2();
            },
            "Reloading…"},
    };
    for (const auto& c : cases) {
        auto f = readyFacts();
        c.change(f);
        // Locale and zone are passed in, so the same instant can be checked under others below.
        EXPECT_EQ(StatusRules::statusDetail(f, usEnglish, newYork), c.detail) << c.name;
    }
    // The locale picks the clock format, so German gives the 24-hour form of the same New York
    // time.
    EXPECT_EQ(StatusRules::shortTime(fivepast2(), QLocale(QLocale::German, QLocale::Germany), newYork), "14:05");
    // The zone picks the hour: the instant is 19:05 UTC, which is 14:05 in New York and 20:05 in
    // Berlin, or "8:05 PM" in the US form.
    EXPECT_EQ(StatusRules::shortTime(fivepast2(), usEnglish, "Europe/Berlin"), "8:05 PM");
}

// The synced time is the C library's reading of TZ, as every other local time the program shows:
// a zone file's path, a POSIX rule (whose sign is the other way round from the zone names') and a
// name the database does not know (UTC to the C library) included.
TEST(StatusMenuTest, SyncedTimeFollowsTheCLibrarysReadingOfTZ) {
    using namespace quillmere::core::testsupport;
    // German times are written as hours and minutes on a 24-hour clock, which makes them
    // comparable with the C library's "%H:%M".
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const auto& zone : localTimeZones()) {
        // Has to stay in scope over the whole inner loop: both sides of the comparison depend on
        // the time zone in force, and the next zone gets a pin of its own.
        PinnedTZ pinned(zone);
        for (const std::int64_t ms : localTimeInstants()) {
            auto f = readyFacts();
            f.lastSync = Date(std::chrono::milliseconds(ms));
            // The device zone is asked for inside the loop, after the pin, so it reflects the zone
            // under test. A value fetched once before the loops would be compared with the wrong
            // zone's times.
            EXPECT_EQ(StatusRules::statusDetail(f, german, quillmere::core::Zones::deviceId()),
                "Synced " + libcLocalText(ms, "%H:%M"))
                << zoneName(zone) << " at " << ms;
        }
    }
}

// Uses default facts instead of readyFacts, which makes this also the check that a default
// StatusFacts describes an unpaired computer.
TEST(StatusMenuTest, NotPairedOffersPairingAndNoClipOrReload) {
    StatusFacts f;
    const auto items = StatusMenu::items(f, usEnglish, newYork);
    // The complete list is compared, so a clip item or Reload that slips into the unpaired menu
    // fails here even though neither is named.
    EXPECT_EQ(titles(items),
        (std::vector<std::string>{
            "Not paired yet", "Pair This Computer…", "---", "Open Quillmere", "---", "Settings…", "Quit Quillmere"}));
    EXPECT_TRUE(items[0].header);
    EXPECT_EQ(items[0].command, MenuCommand::statusAction);
    // An unpaired computer has no detail text, so the header carries no subtitle and takes up one
    // line when the menu is filled.
    EXPECT_EQ(items[0].subtitle, std::nullopt);
    // Pairing has no command of its own: the item brings up the window, as "Continue Setup…" does.
    EXPECT_EQ(items[1].command, MenuCommand::showWindowAction);
    EXPECT_EQ(find(items, "Settings…")->shortcut, "Ctrl+,");
    EXPECT_EQ(find(items, "Quit Quillmere")->shortcut, "Ctrl+Q");
    EXPECT_EQ(find(items, "Quit Quillmere")->command, MenuCommand::quit);
    // The pairing flag is still false; just the screen changes, and the header follows it from
    // "Not paired yet" to "Unpaired".
    f.screen = Screen::unpaired;
    EXPECT_EQ(StatusMenu::items(f, usEnglish, newYork)[0].title, "Unpaired");
}

TEST(StatusMenuTest, APairedMenuHasTheClipItemsAndReloadBelowSettings) {
    auto f = readyFacts();
    f.lastSync = fivepast2();
    const auto items = StatusMenu::items(f, usEnglish, newYork);
    // Whole items are compared, not just titles. A field left out below must hold its default, so
    // a stray shortcut, subtitle or flag on an item is a failure too.
    const std::vector<MenuItem> expected = {
        {.title = "Ready", .subtitle = "Synced 2:05 PM", .command = MenuCommand::statusAction, .header = true},
        {.title = "AI Subscriptions…", .command = MenuCommand::subscriptionAction},
        MenuItem::line(),
        {.title = "Open Quillmere", .command = MenuCommand::openQuillmere},
        {.title = "Add This Window", .shortcut = "Ctrl+Alt+T", .command = MenuCommand::clipWindow},
        {.title = "Add Part of the Screen…", .shortcut = "Ctrl+Alt+Shift+T", .command = MenuCommand::clipRegion},
        MenuItem::line(),
        {.title = "Settings…", .shortcut = "Ctrl+,", .command = MenuCommand::openSettings},
        {.title = "Reload", .shortcut = "Ctrl+Alt+,", .command = MenuCommand::reloadAction, .alternate = true},
        {.title = "Quit Quillmere", .shortcut = "Ctrl+Q", .command = MenuCommand::quit},
    };
    EXPECT_EQ(items, expected);
    // The stub runtime kind adds one item to an otherwise equal menu.
    f.coreKind = "stub";
    const auto stub = StatusMenu::items(f, usEnglish, newYork);
    // Stops the test when the item is absent, because the next line dereferences the result.
    ASSERT_TRUE(find(stub, "Fake a run (stub agent)"));
    EXPECT_EQ(find(stub, "Fake a run (stub agent)")->command, MenuCommand::fakeRun);
    // Counting from zero: header, subscriptions, separator, Open Quillmere and the two clip items
    // fill 0 to 5, so the stub item lands at 6, before the next separator.
    EXPECT_EQ(titles(stub)[6], "Fake a run (stub agent)") << "after the clip items";
    // The stub kind alone does not bring the item in; without a pairing it goes away again.
    f.paired = false;
    // The menu here is a temporary that is gone after the statement, so the result may be tested
    // for null but not kept or read.
    EXPECT_FALSE(find(StatusMenu::items(f, usEnglish, newYork), "Fake a run (stub agent)"));
}

// The header and the item below it are chosen independently: the header follows the runtime and
// the status line, the second item follows the setup and the subscriptions. Each case changes one
// side and checks that the other stays put, commands included.
TEST(StatusMenuTest, HeaderAndSecondItemFollowTheModel) {
    struct Case {
        const char* name;
        std::function<void(StatusFacts&)> change;
        std::string header;
        MenuCommand headerCommand;
        std::string second;
        MenuCommand secondCommand;
    };
    const std::vector<Case> cases = {
        {"setup not finished", [](StatusFacts& f) { f.firstRunSetup = true; }, "Ready", MenuCommand::statusAction,
            "Continue Setup…", MenuCommand::showWindowAction},
        {"pairing screen while paired", [](StatusFacts& f) { f.screen = Screen::pairing; }, "Ready",
            MenuCommand::statusAction, "Continue Setup…", MenuCommand::showWindowAction},
        {"running with a title", [](StatusFacts& f) { f.core = CoreState::running("t1", "Fish & Chips"); },
            "Running Fish & Chips", MenuCommand::openQuillmere, "AI Subscriptions…", MenuCommand::subscriptionAction},
        {"running without a title", [](StatusFacts& f) { f.core = CoreState::running("t1", std::nullopt); },
            "Running a task", MenuCommand::openQuillmere, "AI Subscriptions…", MenuCommand::subscriptionAction},
        {"network lost while running",
            [](StatusFacts& f) {
                // The header names the task even while the network is missing, and takes the title
                // as it came. Markup in a title must reach the item unchanged, since these are
                // plain texts.
                f.core = CoreState::running("t1", "<img src=x>");
                f.networkAvailable = false;
            },
            "Running <img src=x>", MenuCommand::openQuillmere, "AI Subscriptions…", MenuCommand::subscriptionAction},
        {"needs attention", [](StatusFacts& f) { f.core = CoreState::needsAttention("Claude stopped."); },
            "Claude stopped.", MenuCommand::statusAction, "AI Subscriptions…", MenuCommand::subscriptionAction},
        {"below the minimum while asleep",
            [](StatusFacts& f) {
                // With nothing running the header is the status line, so the order of those rules
                // shows through here.
                f.belowMinVersion = true;
                f.asleep = true;
            },
            "Update Quillmere to keep running tasks", MenuCommand::statusAction, "AI Subscriptions…",
            MenuCommand::subscriptionAction},
        {"checks still coming in", [](StatusFacts& f) { f.workingProviders.clear(); }, "Checking connections…",
            MenuCommand::statusAction, "AI Subscriptions…", MenuCommand::subscriptionAction},
        {"all three reported, none works",
            [](StatusFacts& f) {
                // The second item changes its wording but keeps its command; it differs from the
                // header in capitals and the closing ellipsis.
                f.workingProviders.clear();
                f.needsSubscription = true;
            },
            "Connect an AI subscription", MenuCommand::statusAction, "Connect an AI Subscription…",
            MenuCommand::subscriptionAction},
    };
    for (const auto& c : cases) {
        auto f = readyFacts();
        c.change(f);
        const auto items = StatusMenu::items(f, usEnglish, newYork);
        EXPECT_EQ(items[0].title, c.header) << c.name;
        EXPECT_EQ(items[0].command, c.headerCommand) << c.name;
        EXPECT_EQ(items[1].title, c.second) << c.name;
        EXPECT_EQ(items[1].command, c.secondCommand) << c.name;
        // No case sets a sync time, so the subtitle must be the same throughout, whatever the
        // header says.
        EXPECT_EQ(items[0].subtitle, "Not synced yet") << c.name;
    }
    // The same facts through the other function: statusLine puts the missing network before the
    // running task, while the header above shows "Running" for them. The two orders differ on
    // purpose and must not be merged into one.
    auto lost = readyFacts();
    lost.core = CoreState::running("t1", "x");
    lost.networkAvailable = false;
    EXPECT_EQ(StatusRules::statusLine(lost), "Waiting for a network") << "the header checks running first";
}

TEST(StatusMenuTest, TheActionsShowOutsideTextsAsPlainTextWithTheHeaderInSemibold) {
    // Qt needs its application object before a widget such as the menu below can be made.
    testing_::application();
    auto f = readyFacts();
    f.core = CoreState::running("t1", "<img src=x> Fish & Chips");
    f.lastSync = fivepast2();
    QMenu menu;
    std::vector<MenuCommand> performed;
    // The callback records commands instead of performing them, so the triggers further down can
    // be checked in order.
    StatusMenu::fill(menu, StatusMenu::items(f, usEnglish, newYork), [&](MenuCommand c) { performed.push_back(c); });
    const auto actions = menu.actions();
    // The next lines index the first three actions, so a shorter menu has to stop the test here.
    ASSERT_GE(actions.size(), 3);
    // Qt reads a single ampersand in an action's text as the marker of a mnemonic and would
    // swallow it, so the title's "&" has to be doubled. The angle brackets stay as they are.
    EXPECT_EQ(actions[0]->text(), "Running <img src=x> Fish && Chips");
    EXPECT_EQ(actions[0]->font().weight(), QFont::DemiBold);
    // The header differs from the other lines in weight alone; its size has to match the menu's
    // own font.
    EXPECT_EQ(actions[0]->font().pointSizeF(), menu.font().pointSizeF());
    // One item with a subtitle becomes two actions, which moves the second item from index 1 to
    // index 2.
    EXPECT_EQ(actions[1]->text(), "Synced 2:05 PM") << "the subtitle is a line of its own";
    // The subtitle is for reading; disabled, it cannot be chosen.
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_EQ(actions[2]->text(), "AI Subscriptions…");
    // What the menu draws is the text with the mnemonic marker removed: the title exactly.
    EXPECT_EQ(actions[0]->iconText(), "Running <img src=x> Fish & Chips");
    QAction* clip = nullptr;
    QAction* reload = nullptr;
    // Looked up by text, because the positions of the actions shift with the subtitle and the
    // separators.
    for (auto* a : actions) {
        if (a->text() == "Add This Window") clip = a;
        if (a->text() == "Reload") reload = a;
    }
    ASSERT_TRUE(clip && reload);
    EXPECT_EQ(clip->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    // A comma also separates the chords in the text form of a key sequence, so "Ctrl+Alt+," is the
    // case where parsing could go wrong. It has to arrive as the comma key with both modifiers.
    EXPECT_EQ(reload->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Comma));
    // The header is an ordinary action that can be triggered, and with a task running its command
    // is openQuillmere.
    actions[0]->trigger();
    reload->trigger();
    EXPECT_EQ(performed, (std::vector<MenuCommand>{MenuCommand::openQuillmere, MenuCommand::reloadAction}));
    // Saving a picture does not create missing folders, so the path is made first.
    QDir().mkpath(QUILLMERE_BINARY_DIR "/test-artefacts/menu");
    // The menu was never shown, so it is given its proper size before it is drawn into the
    // picture.
    menu.adjustSize();
    // The picture is for looking at; whether the save succeeded is not checked.
    menu.grab().save(QUILLMERE_BINARY_DIR "/test-artefacts/menu/plain-text-title.png");
    // Rebuilt from nothing at each opening.
    StatusMenu::fill(menu, StatusMenu::items(StatusFacts{}, usEnglish, newYork), [](MenuCommand) {});
    // Seven is the length of the unpaired list: no subtitle adds a line, and nothing of the
    // earlier, longer menu may remain.
    EXPECT_EQ(menu.actions().size(), 7);
}
