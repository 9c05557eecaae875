/*
 * Checks the host's application model without its window: what construction alone does, how
 * start() picks pairing or a paired start, and how reloads, rechecks and the share box behave
 * afterwards. The fixture's store, keychain, shell, launcher and config surround the model, so a
 * test arranges them first and then calls makeModel() or builds a model from setup(). Results are
 * read from the model's state, the host log, the keychain, the files on disk and the lines written
 * to the runtime's child. Table tests that need a new model per row drop the old one at the end of
 * the row.
 */
#include "host/shell/tests/ModelFixture.h"

#include "host/shares/MacShareBoxService.h"

#include <QDir>

#include <filesystem>
#include <fstream>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

TEST_F(ModelTest, AFreshModelStartsNothingAndHoldsTheInitialState) {
    auto& m = makeModel();
    EXPECT_EQ(m.screen(), Screen::pairing);
    EXPECT_EQ(m.core(), CoreState::stopped());
    EXPECT_EQ(m.reload(), ReloadState::idle());
    EXPECT_EQ(m.update(), UpdateState{});
    // Until a check has reported, its state is checking and not failed, so a new model shows no
    // false problem.
    for (const auto* check : {&m.claudeCheck(), &m.codexCheck(), &m.antigravityCheck(), &m.catalogCheck()})
        EXPECT_EQ(*check, CheckState::checking());
    EXPECT_TRUE(m.networkAvailable());
    EXPECT_EQ(m.providers().recheckDelay(), 30);
    EXPECT_FALSE(m.identity());
    EXPECT_TRUE(launcher.children.empty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // An empty log passes too. What matters is that construction writes nothing and reads no other
    // item.
    for (const auto& op : store->log())
        EXPECT_EQ(op, "read refresh-token") << "the initializer only reads the cloud session's token";
    // Both calls must return the same object; a new one per call would lose whatever it had
    // stored.
    EXPECT_EQ(&m.programs(), &m.programs());
    EXPECT_FALSE(m.launchAtLogin());
    // The old model goes first, so that the next one looks at the changed environment from its own
    // start.
    model.reset();
    ::setenv("XDG_CONFIG_HOME", dir.filePath("config-home").toUtf8().constData(), 1);
    QDir().mkpath(dir.filePath("config-home/autostart"));
    // A file of this name in the autostart folder is enough for launchAtLogin() to be true; it
    // holds nothing but a group header.
    std::ofstream(dir.filePath("config-home/autostart/quillmere-host.desktop").toStdString()) << "[Desktop Entry]\n";
    EXPECT_TRUE(makeModel().launchAtLogin());
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ModelTest, StartUpLineNamesKeychainGroupEmulatorAndProfile) {
    struct Case {
        const char* name;
        std::optional<std::string> profile;
        std::optional<std::string> emulator;
        bool ignored;
        std::string tail;
    };
    // The tail grows by parts: the keychain group is named in each row, then EMULATOR if an
    // emulator host is set, then the profile. Ignored overrides add their own note in place of
    // those two.
    const std::vector<Case> cases = {
        {"plain", std::nullopt, std::nullopt, false, "starting; keychain group none: login keychain\n"},
        {"profile and emulator", "dev", "127.0.0.1:9099", false,
            "starting; keychain group none: login keychain; EMULATOR; profile dev\n"},
        {"ignored overrides", std::nullopt, std::nullopt, true,
            "starting; keychain group none: login keychain; ignored a test environment that is not a loopback test "
            "set\n"},
    };
    for (const auto& c : cases) {
        config.profile = c.profile;
        config.authEmulatorHost = c.emulator;
        // Only the auth emulator is left to the row, so the EMULATOR mark in the second row comes
        // from that host alone.
        config.firestoreEmulatorHost.reset();
        config.ignoredOverrides = c.ignored;
        makeModel();
        const auto log = hostLog();
        // Head and tail are checked apart because version and build number vary with the build.
        // The tail must also be the last thing in the log, so construction may log nothing after
        // this line.
        const std::string head = "Quillmere Host " + HostConfig::appVersion() + " (" + HostConfig::buildNumber() + ") ";
        EXPECT_NE(log.find(head), std::string::npos) << c.name;
        EXPECT_TRUE(log.ends_with(c.tail)) << c.name << ": " << log;
        model.reset();
    }
}

TEST(AppModelDerived, CheckStateFromWhatTheCheckFound) {
    struct Case {
        CLIInfo info;
        CLIKind kind;
        CheckState expected;
    };
    // A given problem also sets needsSignIn, so the rows with and without a problem text differ in
    // both fields, as in a real sign-in failure.
    auto info = [](bool ok, std::optional<std::string> version, std::optional<std::string> account,
                    std::optional<std::string> problem = std::nullopt, std::optional<std::string> path = std::nullopt) {
        CLIInfo i;
        i.ok = ok;
        i.version = std::move(version);
        i.account = std::move(account);
        i.problem = std::move(problem);
        i.path = std::move(path);
        i.needsSignIn = i.problem.has_value();
        return i;
    };
    const std::vector<Case> cases = {
        {info(true, "2.1.0", std::nullopt), CLIKind::claude, CheckState::ok("2.1.0")},
        {info(true, "2.1.0", "ada@example.com"), CLIKind::claude, CheckState::ok("2.1.0 · ada@example.com")},
        {info(true, std::nullopt, "ada@example.com"), CLIKind::codex, CheckState::ok("ada@example.com")},
        {info(true, std::nullopt, std::nullopt), CLIKind::codex, CheckState::ok("")},
        {info(true, "", "ada@example.com"), CLIKind::claude, CheckState::ok(" · ada@example.com")},
        {info(true, "2.1.0", ""), CLIKind::claude, CheckState::ok("2.1.0 · ")},
        {info(false, "2.1.0", std::nullopt, "Sign in to Claude."), CLIKind::claude,
            CheckState::failed("Sign in to Claude.")},
        {info(false, std::nullopt, std::nullopt, std::nullopt, "/usr/bin/agy"), CLIKind::antigravity,
            CheckState::failed("Gemini is not working.")},
        {CLIInfo{}, CLIKind::codex, CheckState::failed("ChatGPT is not working.")},
    };
    for (const auto& c : cases) EXPECT_EQ(AppModel::checkState(c.info, c.kind), c.expected);
    // The table above relies on equality looking at the text as well as the kind of state. These
    // lines prove that it does, since otherwise a wrong text could pass there.
    EXPECT_NE(CheckState::ok("a"), CheckState::ok("b"));
    EXPECT_NE(CheckState::ok("a"), CheckState::failed("a"));
    EXPECT_NE(ReloadState::done(Date(1s)), ReloadState::done(Date(2s)));
    EXPECT_EQ(ReloadState::done(Date(1s)), ReloadState::done(Date(1s)));
}

TEST_F(ModelTest, ProgramsPathPutsTheHostsProgramsFirst) {
    auto& m = makeModel();
    const std::string bin = (config.programsFolder() / "bin").string();
    // Empty and relative entries never reach the programs: a "." would search their working
    // folder, where agents write files.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin:/bin", bin + ":/usr/bin:/bin"},
        {"", bin},
        {".:/usr/bin::relative/bin:", bin + ":/usr/bin"},
    };
    for (const auto& [login, want] : cases) {
        // The model is the same for all rows, so this also shows that the path is asked for again
        // on each call and not kept from the first one.
        shell->path = login;
        auto task = m.programsPATH();
        // The test shell answers at once, so the task must be finished already; waitFor() then
        // only takes out the value.
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(QCoro::waitFor(task), want) << login;
    }
}

TEST_F(ModelTest, StartDecidesBetweenPairingAndAPairedStartWithoutLosingItemsToReadErrors) {
    using Item = HostKeychain::Item;
    using Op = platform::MemoryKeychain::Op;
    struct Case {
        const char* name;
        bool pairing, secret, token;
        std::optional<std::string> failingRead;  // account whose read fails
        Screen screen;
        bool itemsDeleted;
    };
    // A missing item and an unreadable one both end at the pairing screen but differ in what
    // happens to the rest. Without a refresh token the pairing is known to be incomplete, so the
    // old items are deleted. With a failed read nothing is known, so they must survive until the
    // keychain can be read. With nothing stored there is no old pairing to clear, and the lone
    // device key stays.
    const std::vector<Case> cases = {
        {"all three present", true, true, true, std::nullopt, Screen::ready, false},
        {"no refresh token", true, true, false, std::nullopt, Screen::pairing, true},
        {"nothing stored", false, false, false, std::nullopt, Screen::pairing, false},
        {"pairing unreadable (locked)", true, true, true, "pairing", Screen::pairing, false},
        {"secret unreadable (locked)", true, true, true, "account-secret", Screen::pairing, false},
        {"token unreadable (locked)", true, true, true, "refresh-token", Screen::pairing, false},
    };
    for (const auto& c : cases) {
        // A fresh store for each row keeps items and injected failures from leaking into the next.
        // The keychain wraps the store, so it has to be rebuilt with it.
        store = std::make_shared<platform::MemoryKeychain>();
        keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
        PairingIdentity who{"uid-1", "host-1", std::nullopt, PairingIdentity::referenceDate()};
        if (c.secret) keychain->items().write(Item::accountSecret, platform::Bytes(16, 1));
        if (c.token) keychain->items().write(Item::refreshToken, bytes("refresh-1"));
        if (c.pairing) keychain->items().write(Item::pairing, bytes(who.toJSON()));
        // 32 bytes of 7 mark the old device key. If they can still be read at the end, the items
        // were not deleted.
        keychain->items().write(Item::deviceKey, platform::Bytes(32, 7));
        if (c.failingRead) store->fail(Op::read, -25308, *c.failingRead);
        auto& m = makeModel();
        m.start();
        // start() leaves keychain work under way, and the screen and the stored items are final
        // only when that is done.
        keychainSettled();
        // A paired start may already have moved on to the subscriptions step.
        EXPECT_EQ(m.screen() == Screen::checks ? Screen::ready : m.screen(), c.screen) << c.name;
        // The window is asked for exactly when the user has something to do, which here means each
        // row that ends at pairing.
        EXPECT_EQ(m.windowWanted(), c.screen == Screen::pairing) << c.name;
        EXPECT_EQ(m.identity().has_value(), c.screen == Screen::ready) << c.name;
        // A locked keychain shares the pairing screen with a host that was never paired; this flag
        // is what tells them apart.
        EXPECT_EQ(m.keysLocked(), c.failingRead.has_value()) << c.name;
        store->clearFailures();
        // Pairing makes a device key of its own once the old items are gone.
        EXPECT_EQ(keychain->items().read(Item::deviceKey) != platform::Bytes(32, 7), c.itemsDeleted) << c.name;
        model.reset();
    }
}

TEST_F(ModelTest, PlacementOutsideAnInstallFolderIsOnlyReported) {
    auto& m = makeModel();
    m.start();
    // The report names the full path of the executable. The screen check below shows that start()
    // went on as usual after logging it.
    const std::string expected =
        "installed outside Applications: " + dir.filePath("Downloads/quillmere-host").toStdString() +
        " (reported, not yet enforced)";
    EXPECT_NE(hostLog().find(expected), std::string::npos);
    EXPECT_EQ(m.screen(), Screen::pairing);
}

TEST_F(ModelTest, ReloadAskedTwiceDrainsOnce) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // A paired start has already written lines to the runtime, so only the difference counts.
    const auto before = linesWritten(*child).size();
    model->requestReload();
    model->requestReload();
    const auto lines = linesWritten(*child);
    // One new line for two requests: the second finds the reload waiting and must not send another
    // drain.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), (nlohmann::json{{"cmd", "drain"}, {"mode", "finish"}, {"reason", "reload"}}));
    EXPECT_EQ(model->reload(), ReloadState::waiting());
    EXPECT_TRUE(model->supervisor().drainReasons().contains("reload"));
    const auto log = hostLog();
    size_t count = 0;
    // Each search starts one character after the last match, so the loop counts the matches in the
    // whole log. The second request must not even be logged.
    for (size_t at = log.find("reload asked; draining first"); at != std::string::npos;
         at = log.find("reload asked; draining first", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
}

TEST_F(ModelTest, RecheckRunsOnlyWhenTheLastChecksAreOldEnough) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // No provider program is on the test PATH, so a subscription is needed and rechecks are due.
    ASSERT_TRUE(model->needsSubscription());
    const int generation = model->providers().checksGeneration();
    // At 30 s the last checks are still fresh enough and the generation stays. The further 31 s
    // make them 61 s old, which starts exactly one new round.
    advance(30s);
    model->recheckIfStale();
    EXPECT_EQ(model->providers().checksGeneration(), generation);
    advance(31s);
    model->recheckIfStale();
    EXPECT_EQ(model->providers().checksGeneration(), generation + 1);
}

TEST_F(ModelTest, OnlyTheBootstrapOfAStartMovesToTheSubscriptionStep) {
    for (const bool afterPairing : {false, true}) {
        // The count of children at the end must be 1 for each round, so those of the round before
        // are dropped.
        launcher.children.clear();
        seedPaired();
        auto& m = makeModel();
        // bootstrap() is called directly and not through start(), so the identity and the screen
        // that start() would have set are put in place by hand.
        m.setIdentity(
            PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()});
        m.setScreen(Screen::ready);
        EXPECT_FALSE(m.needsSubscription()) << "no provider check has reported yet";
        auto task = m.bootstrap(afterPairing);
        ASSERT_TRUE(spinUntil([&] { return task.isReady(); })) << afterPairing;
        settle();
        EXPECT_TRUE(m.needsSubscription()) << "no provider program is on the test PATH";
        // Both rounds find that a subscription is needed, but only the bootstrap of a start moves
        // to the checks step. After a pairing the screen is left where it was.
        EXPECT_EQ(m.screen(), afterPairing ? Screen::ready : Screen::checks) << afterPairing;
        EXPECT_TRUE(m.loginPATH()) << afterPairing;
        EXPECT_TRUE(m.providers().lastChecksAt()) << afterPairing;
        EXPECT_EQ(launcher.children.size(), 1u) << afterPairing;
        EXPECT_FALSE(m.belowMinVersion()) << "an unanswered floors request passes";
        // Called by hand so the second round begins without the first round's model. The test
        // framework calls it once more at the end, so TearDown() has to bear being run repeatedly
        // without a SetUp() between.
        TearDown();
    }
}

TEST_F(ModelTest, TheShareBoxRunsOnlyWhileThisComputerMayServeTheAccountsShares) {
    using Item = HostKeychain::Item;
    enum class Box { stopped, started, kept };
    struct Row {
        const char* name;
        bool production;
        std::function<void(AppModel&)> arrange;  // after a pairing with its account secret is stored
        Box expected;
    };
    const PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
    // Builds an arrange step that stores an anchor. The returned function keeps the attempt and
    // the fill by value, since it runs long after this call has returned, but refers to `who`,
    // which therefore has to outlive the rows.
    auto anchor = [&](std::optional<std::string> attempt, std::uint8_t fill = 0x2a) {
        return [&who, attempt, fill](AppModel& m) {
            Anchor{who.uid, who.hostId, "12.3", quillmere::crypto::SecretBytes(quillmere::crypto::Bytes(16, fill)),
                attempt}
                .writeTo(m.keychain().items());
        };
    };
    // A test host needs an identity, its account secret and no key change in progress. Production
    // needs an anchor as well, one without an attempt, made for the same account secret, and no
    // pending recovery. A keychain that cannot answer counts as a no, so the box stays stopped
    // when in doubt.
    const Row rows[] = {
        {"a test host with the keys", false, [](AppModel&) {}, Box::started},
        {"unpaired", false, [](AppModel& m) { m.setIdentity(std::nullopt); }, Box::stopped},
        {"a key change still being finished", false,
            [](AppModel& m) { m.keychain().write(Item::previousAccountSecret, platform::Bytes(16, 9)); }, Box::stopped},
        {"no account secret", false, [](AppModel& m) { m.keychain().remove(Item::accountSecret); }, Box::stopped},
        {"production with a verified anchor", true, anchor(std::nullopt), Box::started},
        {"production without an anchor", true, [](AppModel&) {}, Box::stopped},
        {"production with an anchor that has an attempt", true, anchor("attempt-1"), Box::stopped},
        {"production with an anchor of another key", true, anchor(std::nullopt, 0x2b), Box::stopped},
        {"production with a pending recovery", true,
            [&](AppModel& m) {
                // A good anchor goes in first, so the pending recovery is the one thing left that
                // can stop the box.
                anchor(std::nullopt)(m);
                m.keychain().write(Item::orvoPendingRecovery, bytes("{}"));
            },
            Box::stopped},
        {"production whose keychain cannot be read", true,
            [&](AppModel& m) {
                anchor(std::nullopt)(m);
                // Only this account fails. The anchor can still be read, which shows that the
                // unanswered question about a recovery is enough to stop the box.
                store->fail(platform::MemoryKeychain::Op::read, -25308, "orvo-pending-recovery");
            },
            Box::stopped},
    };
    // The drain a start brings up asks this closed port for everything, so no test reaches the internet.
    auto endpoints = std::make_shared<ShareBoxEndpoints>();
    endpoints->documentOrigin = endpoints->apiBase = endpoints->storageBase = endpoints->secureTokenOrigin =
        "http://127.0.0.1:" + std::to_string(closedPort);
    endpoints->projectId = "p";
    const auto boxFolder = config.dataFolder() / "group" / "release";
    for (const Row& row : rows) {
        store = std::make_shared<platform::MemoryKeychain>();
        keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
        seedPaired(false);  // without a refresh token the cloud session signs in nowhere
        auto s = setup();
        if (row.production) {
            // With the API base and project of a default HostConfig the model counts as
            // production; the fixture's own values make it a test host.
            s.config.apiBase = HostConfig{}.apiBase;
            s.config.projectId = HostConfig{}.projectId;
        }
        s.config.authEmulatorHost.reset();
        s.config.firestoreEmulatorHost.reset();
        QDir().mkpath(dir.filePath(".local/bin"));
        s.executablePath = dir.filePath(".local/bin/quillmere-host").toStdString();
        s.shareEndpoints = endpoints;
        model = std::make_unique<AppModel>(std::move(s));
        auto& m = *model;
        // Guards the table: if the model took the wrong side here, the row's result would say
        // nothing about the rule it names.
        ASSERT_EQ(m.isProduction(), row.production) << row.name;
        ASSERT_EQ(m.isTestOrvoHost(), !row.production) << row.name;
        // The identity is set before the row's own step, because the unpaired row has to take it
        // away again.
        m.setIdentity(who);
        row.arrange(m);
        // Files an earlier drain published for another computer.
        std::filesystem::create_directories(boxFolder);
        // The file names host-0 while this computer is host-1. A stopped box has to clear such
        // leftovers away, or shares would still be offered for a computer that no longer serves
        // them.
        std::ofstream(boxFolder / "active") << R"(["uid-1","host-0"])";
        std::ofstream(boxFolder / "tasks") << "sealed";

        m.refreshShareBox();
        // The decision rests on keychain reads, so the box is looked at only after those are done.
        keychainSettled();
        EXPECT_EQ(m.shareBox().draining(), row.expected == Box::started) << row.name;
        if (row.expected == Box::stopped) {
            EXPECT_FALSE(std::filesystem::exists(boxFolder / "active")) << row.name;
            EXPECT_FALSE(std::filesystem::exists(boxFolder / "tasks")) << row.name;
        }
        // The box is stopped and the model dropped before the folder goes, and settle() runs what
        // they left queued, so that nothing writes into the next row's folder.
        m.shareBox().stop();
        model.reset();
        settle();
        std::filesystem::remove_all(boxFolder);
    }
}

TEST_F(ModelTest, DemoModeNeverStopsTheShareBox) {
    config.authEmulatorHost.reset();  // the rule that stops it is the one without emulators
    config.firestoreEmulatorHost.reset();
    auto& m = makeModel({"-DemoState"});
    m.seedDemoState();
    const auto boxFolder = config.dataFolder() / "group" / "release";
    std::filesystem::create_directories(boxFolder);
    std::ofstream(boxFolder / "active") << R"(["uid-1","host-0"])";
    std::ofstream(boxFolder / "tasks") << "sealed";
    // Without an identity a normal host would stop the box and delete both files, as the unpaired
    // row of the test above shows. In demo mode the refresh must leave them alone, and it must not
    // start a drain either.
    m.setIdentity(std::nullopt);
    m.refreshShareBox();
    EXPECT_TRUE(std::filesystem::exists(boxFolder / "active"));
    EXPECT_TRUE(std::filesystem::exists(boxFolder / "tasks"));
    EXPECT_FALSE(m.shareBox().draining());
}
