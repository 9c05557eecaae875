// The status menu's commands through the delegate, launch at login, the small model actions and
// the start's handling of a pairing record that cannot be read.
#include "host/shell/tests/DelegateFixture.h"

#include "host/shell/AppDelegate.h"

#include "core/sync/DurableFile.h"
#include "platform/autostart/FakeLoginItem.h"
#include "platform/system-info/SystemInfo.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

// Font lookups keep caches for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// This fixture turns the delegate's two outward effects, ending the program and opening an
// address, into things a test can count. Quitting raises `terminations` instead of ending the test
// process, and opened addresses collect in `opened` in the order they were asked for.
class SurfaceTest : public DelegateTest {
protected:
    // Both callbacks capture the fixture and write into its members, so they are only valid while
    // the fixture lives.
    void prepare(AppDelegate& d) override {
        d.terminateApplication = [this] { ++terminations; };
        d.openURL = [this](const QUrl& url) { opened.push_back(url); };
    }
    // Rebuilds the menu before reading it, so the texts reflect the model as it is at this call.
    // Separators become "---", which lets a test compare the whole layout, grouping included, as
    // one list.
    QStringList menuTexts() {
        delegate->buildMenu();
        QStringList out;
        for (auto* a : delegate->menu()->actions()) out << (a->isSeparator() ? QString("---") : a->text());
        return out;
    }
    int terminations = 0;
    std::vector<QUrl> opened;
};

}  // namespace

// The quit is followed by a fixed wait of half a second even though there is no runtime to drain.
// At 499 ms the count is still 0, and the one millisecond that completes 500 brings the single
// termination.
TEST_F(SurfaceTest, QuitWithNoRuntimeStillEndsHalfASecondLater) {
    auto& d = launch();
    ASSERT_FALSE(d.model().coreProcess().isRunning());
    d.perform(MenuCommand::quit);
    // The drain reason is recorded by the command itself, before any time has passed.
    EXPECT_TRUE(d.model().supervisor().drainReasons().contains("quit"));
    advance(499ms);
    EXPECT_EQ(terminations, 0);
    advance(1ms);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(d.model().supervisor().drainReasons().contains("quit")) << "the reason stays";
}

// The desktop's prompt holds the start's keychain read when the person quits: the call is given
// up, what waited for it unwinds, and the host ends half a second after the quit instead of once
// the bound on that unwinding has passed.
TEST_F(SurfaceTest, QuitWhileTheKeyringHoldsACallEndsWithoutWaitingForIt) {
    seedPaired();
    // The hold has to be in place before the launch, or the start's read could be answered before
    // the quit arrives.
    store->hold();
    auto& d = launch();
    // Exactly one call must be held before quitting; otherwise the test could pass without ever
    // meeting a pending read.
    ASSERT_TRUE(spinUntil([&] { return store->held() == 1; })) << "the start never asked the keyring";
    d.perform(MenuCommand::quit);
    advance(500ms);
    EXPECT_TRUE(spinUntil([&] { return terminations == 1; })) << "the quit waited for the held call";
    // The store is never released in this test, so the empty task count and the zero held calls
    // can only come from the call being given up.
    EXPECT_EQ(d.model().runningTasks(), 0u);
    EXPECT_EQ(store->held(), 0);
}

// Quitting tells a running child to drain at once, then ends on the same half second as without a
// child. The child is left running throughout, so a quit that waited for its exit would never
// reach the termination.
TEST_F(SurfaceTest, QuitAsksARunningRuntimeToDrainNowWithoutWaitingForIt) {
    seedPaired();
    auto& d = launch();
    ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1; }));
    auto* child = launcher.last();
    d.perform(MenuCommand::fakeRun);
    d.perform(MenuCommand::quit);
    const auto lines = linesWritten(*child);
    // The start writes at least one line of its own before these two commands, so the lines are
    // compared from the end and not by a fixed index.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], nlohmann::json::parse(R"({"cmd":"fake-run","seconds":30})"));
    EXPECT_EQ(lines.back(), nlohmann::json::parse(R"({"cmd":"drain","mode":"now","reason":"quit"})"));
    advance(500ms);
    // The model's work unwinds from the event loop first; the runtime is not waited for.
    EXPECT_TRUE(spinUntil([&] { return terminations == 1; }));
    // The termination was asked for while the child still ran. It is the later
    // `applicationWillTerminate` call, made by hand here, after which the child's input is found
    // closed.
    EXPECT_TRUE(d.model().coreProcess().isRunning());
    d.applicationWillTerminate();
    EXPECT_TRUE(child->stdinClosed);
}

TEST_F(SurfaceTest, TheMenuIsRebuiltFromTheModelAtEachOpening) {
    auto& d = launch();
    EXPECT_EQ(menuTexts(),
        (QStringList{
            "Not paired yet", "Pair This Computer…", "---", "Open Quillmere", "---", "Settings…", "Quit Quillmere"}));
    // Identity, screen and core state are all set before the next look at the menu, because its
    // header and items depend on the model as a whole.
    d.model().setIdentity(PairingIdentity{"u", "h", std::nullopt, PairingIdentity::referenceDate()});
    d.model().setScreen(Screen::ready);
    d.model().setCore(CoreState::running("t1", "Fish & Chips"));
    const auto texts = menuTexts();
    // Guards the indexing below: a shorter menu fails here instead of being read out of range.
    ASSERT_GE(texts.size(), 3);
    // Qt reads a single ampersand in an action's text as a shortcut marker, so the task title
    // "Fish & Chips" has to be doubled to "Fish && Chips" to show one.
    EXPECT_EQ(texts[0], "Running Fish && Chips");
    EXPECT_EQ(texts[1], "Not synced yet");
    EXPECT_TRUE(texts.contains("Reload"));
    EXPECT_TRUE(texts.contains("Add This Window"));
}

// The three-provider rule, read off the model: "Checking connections…" until the third check has
// reported, then the call to connect a subscription.
TEST_F(SurfaceTest, TheSubscriptionCallWaitsForTheThirdProviderCheck) {
    auto& d = launch();
    auto& m = d.model();
    m.setIdentity(PairingIdentity{"u", "h", std::nullopt, PairingIdentity::referenceDate()});
    m.setScreen(Screen::ready);
    m.setCore(CoreState::idle());
    // A path without `ok` set stands for a program that was found but does not work.
    CLIInfo broken;
    broken.path = "/usr/bin/claude";
    m.setClaude(broken);
    // An empty result still counts as a check that has reported. Two of three are in now, so the
    // status line keeps saying that it is checking.
    m.setCodex(CLIInfo{});
    EXPECT_EQ(m.statusLine(), "Checking connections…");
    auto texts = menuTexts();
    EXPECT_EQ(texts[0], "Checking connections…");
    EXPECT_TRUE(texts.contains("AI Subscriptions…"));
    // The third report is also empty. With all three in and none working, the line turns from
    // checking to the call to connect, and the menu item changes its wording with it.
    m.setAntigravity(CLIInfo{});
    EXPECT_TRUE(m.needsSubscription());
    EXPECT_EQ(m.statusLine(), "Connect an AI subscription");
    texts = menuTexts();
    EXPECT_EQ(texts[0], "Connect an AI subscription");
    EXPECT_TRUE(texts.contains("Connect an AI Subscription…"));
    CLIInfo working = broken;
    working.ok = true;
    // One working provider is enough: the line becomes "Ready" while the first is still broken and
    // the third still empty.
    m.setCodex(working);
    EXPECT_EQ(m.statusLine(), "Ready");
}

TEST_F(SurfaceTest, MenuCommandsOpenTheRightPlace) {
    auto& d = launch();
    // The window is closed first so that the visibility check below proves the command opened it.
    d.window()->close();
    // The stored setting and the live navigation both say tools, so the pane expected below does
    // not depend on which of them is consulted.
    QSettings().setValue("settingsPane", "tools");
    d.nav().setPane(HostPane::tools);
    // Not paired: the header and the second item open the window where it was.
    d.perform(MenuCommand::statusAction);
    EXPECT_EQ(d.nav().pane(), HostPane::tools);
    EXPECT_TRUE(d.window()->isVisible());
    d.perform(MenuCommand::openQuillmere);
    // A count of one also shows that the status command before it opened no address while
    // unpaired.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], d.model().config().webBase);
    // Paired and ready: the header lands on the subscriptions pane.
    d.model().setIdentity(PairingIdentity{"u", "h", std::nullopt, PairingIdentity::referenceDate()});
    d.model().setScreen(Screen::ready);
    d.model().setCore(CoreState::needsAttention("Claude stopped."));
    d.perform(MenuCommand::statusAction);
    EXPECT_EQ(d.nav().pane(), HostPane::subscriptions);
    // The board differs from the pane the previous command chose, so the next two checks can tell
    // a command that keeps the pane from one that moves it.
    d.nav().setPane(HostPane::board);
    d.perform(MenuCommand::openSettings);
    EXPECT_EQ(d.nav().pane(), HostPane::board) << "Settings… keeps the selected pane";
    d.perform(MenuCommand::subscriptionAction);
    EXPECT_EQ(d.nav().pane(), HostPane::subscriptions);
}

// A reload drains with mode "finish", where a quit uses "now". The model stays in the waiting
// state because the fake runtime has not finished its drain.
TEST_F(SurfaceTest, ReloadFromTheMenuDrainsTheRuntimeFirst) {
    seedPaired();
    auto& d = launch();
    ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1; }));
    d.perform(MenuCommand::reloadAction);
    EXPECT_EQ(d.model().reload(), ReloadState::waiting());
    EXPECT_EQ(linesWritten(*launcher.last()).back(),
        nlohmann::json::parse(R"({"cmd":"drain","mode":"finish","reason":"reload"})"));
}

TEST_F(SurfaceTest, LaunchAtLoginWritesTheAutostartEntryOfTheRunningProgram) {
    ::setenv("XDG_CONFIG_HOME", dir.filePath("config-home").toUtf8().constData(), 1);
    // The variable is set only around this call and is gone before the model is built. The entry
    // still lands under `config-home`, so the setup is where the folder is taken from the
    // environment.
    auto s = setup();
    ::unsetenv("XDG_CONFIG_HOME");
    const auto running = platform::SystemInfo::executablePath();
    ASSERT_TRUE(running);
    // The setup is given the path of the test program itself, so the entry can be checked against
    // a file that really exists.
    s.executablePath = *running;
    model = std::make_unique<AppModel>(std::move(s));
    auto& m = *model;
    const auto entry =
        std::filesystem::path(dir.filePath("config-home/autostart/quillmere-host.desktop").toStdString());
    // Nothing has been written yet, so the switch starts off.
    EXPECT_FALSE(m.launchAtLogin());
    m.setLaunchAtLogin(true);
    EXPECT_TRUE(m.launchAtLogin());
    const auto text = quillmere::core::readWholeFile(entry);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n")) << *text;
    EXPECT_TRUE(text->ends_with("X-GNOME-Autostart-enabled=true\n")) << "the file is whole";
    // The line breaks on both sides make the match a complete line, so a longer key ending in the
    // same text, or extra arguments after the path, would not satisfy it.
    const std::string exec = "\nExec=" + platform::AutostartEntry::execValue(*running) + "\n";
    EXPECT_NE(text->find(exec), std::string::npos) << *text;
    EXPECT_TRUE(std::filesystem::equivalent(*running, "/proc/self/exe")) << "the running program";
    EXPECT_NE(
        hostLog().find("launch at login: status 1 (0 not registered, 1 enabled, 2 needs approval, 3 not found)\n"),
        std::string::npos);
    // Switching off deletes the entry instead of marking it disabled, which is why the file's
    // absence is checked as well as the model's answer.
    m.setLaunchAtLogin(false);
    EXPECT_FALSE(m.launchAtLogin());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_NE(hostLog().find("launch at login: status 0 (0 not registered"), std::string::npos);

    // Removed behind the model's back: a refresh reads the desktop again.
    m.setLaunchAtLogin(true);
    // Deleting the file directly leaves the model with its earlier answer until the refresh below
    // makes it look again.
    std::filesystem::remove(entry);
    m.refreshLaunchAtLogin();
    EXPECT_FALSE(m.launchAtLogin());
}

TEST_F(SurfaceTest, AnAutostartFolderThatCannotBeWrittenIsLoggedAndShownAsOff) {
    const auto configHome = std::filesystem::path(dir.filePath("config-home").toStdString());
    // The parent folder exists and is writable, so the only step that can fail is creating the
    // folder `autostart`, whose name is taken by a plain file.
    std::filesystem::create_directories(configHome);
    std::ofstream(configHome / "autostart") << "a file where the folder belongs";
    auto s = setup();
    s.configHome = configHome;
    model = std::make_unique<AppModel>(std::move(s));
    model->setLaunchAtLogin(true);
    // The switch shows what the desktop reports after the attempt, not what was asked for, so a
    // failed write reads as off.
    EXPECT_FALSE(model->launchAtLogin());
    const auto log = hostLog();
    EXPECT_NE(log.find("launch at login: could not write " + (configHome / "autostart").string()), std::string::npos)
        << log;
    EXPECT_NE(log.find("launch at login: status 0 "), std::string::npos) << log;
}

// Registering can succeed and still leave the item not enabled. The model reports on only for the
// enabled status, so an item that waits for approval, logged as status 2, reads as off.
TEST_F(SurfaceTest, ALoginItemAwaitingApprovalStaysOff) {
    auto item = std::make_shared<platform::FakeLoginItem>();
    item->afterRegister = platform::LoginItem::Status::requiresApproval;
    auto s = setup();
    s.loginItem = item;
    model = std::make_unique<AppModel>(std::move(s));
    model->setLaunchAtLogin(true);
    EXPECT_EQ(item->registers, 1);
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_NE(hostLog().find("launch at login: status 2 "), std::string::npos);
    // The failure is set before switching off. The item is asked to unregister even though the
    // model already reads as off, and the refusal's own text goes into the log.
    item->failure = "the session refused";
    model->setLaunchAtLogin(false);
    EXPECT_EQ(item->unregisters, 1);
    EXPECT_NE(hostLog().find("launch at login: the session refused\n"), std::string::npos);
    EXPECT_FALSE(model->launchAtLogin());
}

// Three different situations give no path: no check has reported yet, a check reported without
// finding a path, and a provider whose check never reported. Only a result that carries a path
// returns one.
TEST_F(SurfaceTest, CliPathIsThePathOfWhatTheCheckFound) {
    auto& m = makeModel();
    EXPECT_EQ(m.cliPath(CLIKind::claude), std::nullopt);
    CLIInfo found;
    found.path = "/usr/local/bin/claude";
    m.setClaude(found);
    m.setCodex(CLIInfo{});
    EXPECT_EQ(m.cliPath(CLIKind::claude), "/usr/local/bin/claude");
    EXPECT_EQ(m.cliPath(CLIKind::codex), std::nullopt);
    EXPECT_EQ(m.cliPath(CLIKind::antigravity), std::nullopt);
}

TEST_F(SurfaceTest, PairAgainLeavesTheUnpairedScreenForPairing) {
    auto& m = makeModel();
    m.setScreen(Screen::unpaired);
    m.setFirstRunSetup(true);
    // An old offer is put in place so that the test can see it dropped; a code left from the
    // earlier pairing must not stay on the pairing screen.
    m.setOffer(PairingOffer{"OLDCODE1", "https://x/pair/OLDCODE1", {"a", "b", "c", "d"}, clock.now()});
    std::vector<QString> order;
    QObject listening;  // ends the connection with the test, before `order` goes
    // Connected only after the starting state is set, so the list holds nothing but the changes
    // that `pairAgain` causes.
    QObject::connect(&m, &AppModel::changed, &listening, [&](const QString& field) { order.push_back(field); });
    m.pairAgain();
    EXPECT_FALSE(m.firstRunSetup());
    EXPECT_EQ(m.screen(), Screen::pairing);
    EXPECT_FALSE(m.offer());
    ASSERT_GE(order.size(), 3u);
    // Only the first three notices are compared, because the pairing flow may announce more of its
    // own after them.
    EXPECT_EQ(std::vector<QString>(order.begin(), order.begin() + 3),
        (std::vector<QString>{"firstRunSetup", "screen", "offer"}));
    // The device key is made by work that finishes later, so it is looked for only once pending
    // work has run.
    settle();
    EXPECT_TRUE(keychain->items().read(HostKeychain::Item::deviceKey)) << "the pairing flow made its device key";
}

TEST_F(SurfaceTest, AnUnreadablePairingRecordIsRemovedWithOneLogLine) {
    // The record is broken JSON with a recognisable uid inside. That uid is searched for in the
    // log below, so a message that quoted the record would be caught.
    keychain->items().write(HostKeychain::Item::pairing, bytes("{\"uid\":\"secret-uid-7\",broken"));
    keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
    auto& m = makeModel();
    m.start();
    keychainSettled();
    EXPECT_EQ(m.screen(), Screen::pairing);
    EXPECT_FALSE(keychain->items().read(HostKeychain::Item::pairing));
    // The account secret was intact, but it goes together with the record it belonged to.
    EXPECT_FALSE(keychain->items().read(HostKeychain::Item::accountSecret));
    const auto log = hostLog();
    EXPECT_NE(log.find(" pairing: the stored pairing could not be read and was removed\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-uid-7"), std::string::npos) << "never its content";
}

// A pairing that decodes but cannot be used is removed with a line saying why (never a value),
// and the secret of before a key change stays while that change may still need it.
TEST_F(SurfaceTest, AnUnusablePairingIsRemovedWithItsReasonAndKeepsThePreviousSecret) {
    // One stored state and the log text expected for it. `secret` and `previous` say whether those
    // items are written, and `token` holds the raw bytes of the refresh token.
    struct Case {
        std::string name;
        bool secret;
        std::optional<std::string> token;
        bool previous;
        std::string line;
    };
    const std::string noSecret = "pairing: the stored pairing was removed because its account secret is missing";
    const std::string badToken =
        "pairing: the stored pairing was removed because its refresh token is missing or not usable";
    const std::string kept = "; the previous account secret is kept for the key change";
    // The first two cases lack only the secret and the last two spoil only the token, so each
    // reason is met alone, once with and once without a previous secret. The bytes 0xFF and 0xFE
    // cannot occur in UTF-8, and "zq7" is the mark searched for in the log.
    const std::vector<Case> cases = {
        {"no account secret", false, "refresh-1", false, noSecret},
        {"no account secret, a change under way", false, "refresh-1", true, noSecret + kept},
        {"a token that is not UTF-8", true, std::string("zq7\xff\xfe-7"), false, badToken},
        {"a token that is not UTF-8, a change under way", true, std::string("zq7\xff\xfe-7"), true, badToken + kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest runs the setup and teardown once around the whole body. Running the pair by
        // hand gives each case its own start, and keeps them balanced: one setup is always open
        // when the body ends.
        TearDown();
        SetUp();
        PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        keychain->items().write(HostKeychain::Item::pairing, bytes(who.toJSON()));
        if (c.secret) keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x2a));
        if (c.token) keychain->items().write(HostKeychain::Item::refreshToken, bytes(*c.token));
        if (c.previous) keychain->items().write(HostKeychain::Item::previousAccountSecret, platform::Bytes(16, 0x5e));
        // Written in each case to show that the removal also takes this item, which plays no part
        // in the reason.
        keychain->items().write(HostKeychain::Item::orvoLocalEditKey, platform::Bytes(16, 0x11));
        auto& m = makeModel();
        m.start();
        keychainSettled();
        EXPECT_EQ(m.screen(), Screen::pairing);
        for (auto item : {HostKeychain::Item::pairing, HostKeychain::Item::accountSecret,
                 HostKeychain::Item::refreshToken, HostKeychain::Item::orvoLocalEditKey})
            EXPECT_FALSE(keychain->items().read(item));
        // The previous secret must be there afterwards exactly when the case stored one: in the
        // second and fourth cases, and not in the others.
        EXPECT_EQ(keychain->items().read(HostKeychain::Item::previousAccountSecret).has_value(), c.previous);
        const auto log = hostLog();
        // The closing line break matters. Without it, a case that expects only the reason would
        // also accept a line that goes on to say the previous secret was kept.
        EXPECT_NE(log.find(" " + c.line + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("zq7"), std::string::npos) << "never a value";
    }
}

// The record is removed here too, but the log line for an unreadable record must not appear, since
// that line is kept for a record that is there and cannot be decoded.
TEST_F(SurfaceTest, AMissingPairingPartRemovesTheItemsWithoutThatLine) {
    seedPaired(false);
    auto& m = makeModel();
    m.start();
    keychainSettled();
    EXPECT_FALSE(keychain->items().read(HostKeychain::Item::pairing));
    EXPECT_EQ(hostLog().find("could not be read and was removed"), std::string::npos);
}
