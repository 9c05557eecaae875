/*
 * Drives the application model through starts, crashes, restarts and reloads of its runtime, with
 * fake child processes, an in-memory keychain and a clock that moves when a test advances it. Most
 * tests seed a pairing, let the model launch a child, make something happen to it and then compare
 * the model's state with the number of launches. Exits and keychain answers arrive through the
 * event loop, so a test has to spin or settle before it reads a result, and has to advance the
 * clock for a delay to pass. Tables that build several models drop each one before the next case
 * starts.
 */
#include "host/shell/tests/ModelFixture.h"

#include "host/core-link/ICloudKeychain.h"
#include "host/settings/SetupRoot.h"
#include "host/shares/MacShareBoxService.h"

#include <QDir>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;
using Item = HostKeychain::Item;

namespace {
// The launcher's list also holds children that have exited, so its size counts launches while this
// counts the ones still alive.
int runningChildren(const platform::FakeProcessLauncher& launcher) {
    int n = 0;
    for (const auto& c : launcher.children)
        if (c && c->running()) ++n;
    return n;
}
}  // namespace

// The budget is five restarts: exits one to five are each followed by a new launch, and the sixth
// ends in the attention text.
TEST_F(ModelTest, ACrashingRuntimeIsRestartedAfterFiveSecondsUntilTheBudgetIsSpent) {
    ASSERT_TRUE(startPaired());
    for (int exitNo = 1; exitNo <= 6; ++exitNo) {
        auto* child = launcher.last();
        ASSERT_TRUE(child && child->running()) << "exit " << exitNo;
        child->exit(1);
        // The exit is handled on the event loop; until the model has let go of the process, its
        // state still belongs to the old child.
        ASSERT_TRUE(spinUntil([&] { return !model->coreProcess().process(); }));
        if (exitNo < 6) {
            EXPECT_EQ(model->core(), CoreState::starting()) << "exit " << exitNo;
            // Stops one millisecond short of the five seconds, so the two checks around the next
            // step pin the delay exactly. After exit 1 there is still one launch at 4999 ms and
            // there are two at 5000 ms.
            advance(4999ms);
            EXPECT_EQ(launcher.children.size(), static_cast<size_t>(exitNo)) << "restarted too early";
            advance(1ms);
            EXPECT_EQ(launcher.children.size(), static_cast<size_t>(exitNo + 1)) << "not restarted at 5 s";
        } else {
            EXPECT_EQ(model->core(), CoreState::needsAttention("The agent keeps stopping. Quit and reopen Quillmere."));
            // Far longer than the restart delay, so a restart still scheduled would show up as a
            // seventh launch.
            advance(60s);
            EXPECT_EQ(launcher.children.size(), 6u) << "restarted after the budget was spent";
        }
    }
    EXPECT_NE(hostLog().find("core exited with status 1\n"), std::string::npos);
}

// The finish step over the real model: a runtime that stops at every start is never called ready
// while it is restarted, and the step says it keeps stopping once the budget is spent; one that
// answers is.
TEST_F(ModelTest, TheFinishStepCallsTheComputerReadyOnlyOnceTheRuntimeAnswered) {
    const QString ready = "Quillmere is ready on this computer";
    ASSERT_TRUE(startPaired());
    // The finish step belongs to the first-run setup, so the model is put into that state after
    // the runtime has been launched.
    model->setFirstRunSetup(true);
    model->setScreen(Screen::ready);
    FinishStep finish(*model);
    for (int exitNo = 1; exitNo <= 6; ++exitNo) {
        auto* child = launcher.last();
        ASSERT_TRUE(child && child->running()) << "exit " << exitNo;
        // A running child is not enough for "ready": this one has been launched but has not
        // reported anything yet.
        EXPECT_NE(finish.title(), ready) << "before exit " << exitNo;
        child->exit(1);
        ASSERT_TRUE(spinUntil([&] { return !model->coreProcess().process(); }));
        EXPECT_NE(finish.title(), ready) << "after exit " << exitNo;
        // The sixth exit gets no restart, so there is no delay to let pass.
        if (exitNo < 6) advance(5s);
    }
    EXPECT_EQ(finish.title(), "The agent keeps stopping. Quit and reopen Quillmere.");

    settle();
    model.reset();
    settle();
    // The second half begins with a new model and an empty list of launches, so nothing of the six
    // exits counts towards it.
    launcher.children.clear();
    auto* answering = startPaired();
    ASSERT_TRUE(answering);
    model->setFirstRunSetup(true);
    model->setScreen(Screen::ready);
    FinishStep again(*model);
    // The process is running but has not answered, so the title says it is starting.
    EXPECT_EQ(again.title(), "Quillmere is starting on this computer\u2026");
    // The idle event is the runtime's first answer, and it alone turns the title to ready. The
    // newline ends the event.
    answering->emitOutput(R"({"event":"idle"})"
                          "\n");
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); }));
    EXPECT_EQ(again.title(), ready);
}

TEST_F(ModelTest, RestartBudgetForgetsExitsOlderThanTenMinutes) {
    ASSERT_TRUE(startPaired());
    std::vector<int> statuses;
    // Taking over the exit callback lets the test see the status that supervision passes on. It
    // also means that restarting is up to the test, which launches by hand in the loop below.
    model->coreProcess().onExit = [&](int status) { statuses.push_back(status); };
    // Exits at 0, 100, 200, 300, 400 and 500 s, then one after 600 quiet seconds.
    for (int i = 0; i < 7; ++i) {
        if (i > 0) {
            // The last step puts the seventh exit at 1200 s. The newest earlier exit, at 500 s, is
            // then 700 s old and past the ten-minute window.
            advance(i == 6 ? 700s : 100s);
            model->launchCoreIfReady();
            settle();
        }
        auto* child = launcher.last();
        ASSERT_TRUE(child && child->running());
        child->exit(3);
        ASSERT_TRUE(spinUntil([&] { return statuses.size() == static_cast<size_t>(i + 1); }));
    }
    // The sixth exit finds five others within 500 s, so the budget is spent and -1 is passed on in
    // place of the real status. By the seventh those have expired, and the real status 3 comes
    // through again.
    EXPECT_EQ(statuses, (std::vector<int>{3, 3, 3, 3, 3, -1, 3}));
}

TEST_F(ModelTest, ARestartThatCannotGoAheadShowsAttentionNotStartingForever) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // The running child is not affected; it is the next start that will find no account secret.
    keychain->items().remove(Item::accountSecret);
    // Brings the model to idle first, so that "starting" below is known to come from the exit.
    say(child, "{\"event\":\"idle\"}\n");
    child->exit(1);
    ASSERT_TRUE(spinUntil([&] { return !model->coreProcess().process(); }));
    EXPECT_EQ(model->core(), CoreState::starting());
    // The restart is attempted when the delay is over and fails for want of the secret. The state
    // has to move on from "starting", since no child will ever report and change it.
    advance(5s);
    EXPECT_EQ(launcher.children.size(), 1u);
    EXPECT_EQ(model->core(), CoreState::needsAttention("The agent could not start. Quit and reopen Quillmere."));
}

// The gate has to stay closed whenever it cannot be sure that the key change is finished, which
// includes keychain items that exist but cannot be read. The last case has nothing pending and
// shows that the same setup does start otherwise.
TEST_F(ModelTest, TheLaunchGateKeepsTheRuntimeStoppedWhileAKeyChangeIsUnfinished) {
    const std::string unconfirmed = "The phrase change is unconfirmed. Keep this computer paired. "
                                    "Retry once on this computer. "
                                    "If it still stops, contact support.";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // When set, the case calls startCore with this rotation itself, after the ordinary start
        // has run.
        std::optional<CoreLaunch::Rotation> rotation;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"profile copy with a pending recovery",
            [&] {
                config.profile = "dev";
                // The keychain's service name comes from the configuration, so the keychain has to
                // be made again after the profile is changed and before anything is seeded.
                keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
                seedPaired();
                keychain->items().write(Item::orvoPendingRecovery, bytes("checkpoint"));
            },
            std::nullopt, false},
        {"profile copy whose pending recovery cannot be read",
            [&] {
                config.profile = "dev";
                keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
                seedPaired();
                // The failure is set after seeding and affects the read of this one item. An
                // unreadable recovery must be treated as pending, not as absent.
                store->fail(platform::MemoryKeychain::Op::read, -25308, "orvo-pending-recovery");
            },
            std::nullopt, false},
        {"previous secret unreadable",
            [&] {
                seedPaired();
                store->fail(platform::MemoryKeychain::Op::read, -25308, "previous-account-secret");
            },
            std::nullopt, false},
        {"rotation whose previous secret equals the current one",
            [&] {
                seedPaired();
                // Sixteen bytes of 0x2a are the account secret that seedPaired stores, so previous
                // and current secret are equal and the rotation has nothing to change between.
                keychain->items().write(Item::previousAccountSecret, platform::Bytes(16, 0x2a));
            },
            CoreLaunch::Rotation{"rot-1", "pair-1", "prev-1", std::nullopt}, false},
        {"nothing pending", [&] { seedPaired(); }, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Undoes the profile set by an earlier case; the store, the keychain and the list of
        // launches are renewed for the same reason.
        config.profile.reset();
        store = std::make_shared<platform::MemoryKeychain>();
        keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
        launcher.children.clear();
        c.arrange();
        auto& m = makeModel();
        m.start();
        // Waits until the start has its login PATH and its provider checks. Without this a closed
        // gate could not be told from a start that had not got that far.
        ASSERT_TRUE(spinUntil([&] { return m.loginPATH().has_value() && m.providers().lastChecksAt().has_value(); }))
            << c.name;
        settle();
        bool started = std::any_of(
            launcher.children.begin(), launcher.children.end(), [](const auto& p) { return p && p->started; });
        if (c.rotation) {
            // Counts from here, so a child launched by the ordinary start is not taken for one
            // launched by the rotation.
            const auto before = launcher.children.size();
            m.startCore(c.rotation, std::nullopt);
            settle();
            started = launcher.children.size() > before;
        }
        EXPECT_EQ(started, c.starts) << c.name;
        if (!c.starts) {
            // A refused start has to be explained to the user, not just left out.
            EXPECT_EQ(m.phraseChange(), PhraseChangeState(PhraseChangeStates::Failed{unconfirmed})) << c.name;
        }
        store->clearFailures();
        // The model goes before the next case replaces the store and the launches it worked with.
        model.reset();
        settle();
    }
}

TEST_F(ModelTest, WithoutAPairingTheRuntimeIsNotStartedAndTheStateIsKept) {
    config.authEmulatorHost.reset();  // the share box is stopped only where no emulator is set
    config.firestoreEmulatorHost.reset();
    auto& m = makeModel();
    // Published files of an earlier run: stopping the share box withdraws them.
    const auto box = config.dataFolder() / "group" / "release";
    // Stands in for what an earlier run left behind, so that there is something to withdraw.
    std::filesystem::create_directories(box);
    std::ofstream(box / "active") << R"(["uid-1","host-1"])";
    std::ofstream(box / "tasks") << "sealed";
    // Called directly, without a full start, and with no pairing seeded.
    m.launchCoreIfReady();
    EXPECT_TRUE(launcher.children.empty());
    // The missing pairing is not an error: the state stays as it was, with no attention text.
    EXPECT_EQ(m.core(), CoreState::stopped());
    EXPECT_FALSE(std::filesystem::exists(box / "active"));
    EXPECT_FALSE(std::filesystem::exists(box / "tasks"));
}

TEST_F(ModelTest, AMissingAgentOrALaunchWriteFailureEndsInAttention) {
    {
        // Points at a file that does not exist, so there is nothing to launch.
        config.nodeOverride = dir.filePath("no-node").toStdString();
        seedPaired();
        makeModel().start();
        // Not starting is also true before the start has begun, so the finished provider checks
        // are waited for as well.
        ASSERT_TRUE(
            spinUntil([&] { return !model->core().isStarting() && model->providers().lastChecksAt().has_value(); }));
        settle();
        // Quitting and reopening would not bring a runtime this copy lacks: the tray says what is wrong.
        EXPECT_EQ(
            model->core(), CoreState::needsAttention("This copy of Quillmere is missing its agent. Reinstall it."));
        EXPECT_EQ(model->statusLine(), "This copy of Quillmere is missing its agent. Reinstall it.");
        EXPECT_NE(hostLog().find("core would not start: This copy of Quillmere is missing its agent. Reinstall it."),
            std::string::npos);
        EXPECT_TRUE(launcher.children.empty());
        model.reset();
    }
    // The pairing seeded above stays in the keychain, so the second model needs just the working
    // path.
    config.nodeOverride = node;
    // The child launches but takes no input, so what the model writes to it at launch fails. That
    // is a failure after the launch, unlike the missing file above.
    launcher.configure = [](platform::FakeChildProcess& c) { c.refusesWrites = true; };
    makeModel().start();
    ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1 && !model->core().isStarting(); }));
    EXPECT_EQ(model->core(), CoreState::needsAttention("The agent could not start. Quit and reopen Quillmere."));
    EXPECT_TRUE(model->coreProcess().process()) << "the launched child stays current";
}

TEST_F(ModelTest, AReloadOfARuntimeThatIgnoresTerminateNeverLeavesTwoRunning) {
    // Shared with the handlers connected to each child, so the list lives as long as any of them
    // does.
    auto statuses = std::make_shared<std::vector<int>>();
    // Set before the first start, so it applies to the first runtime and to its replacement alike.
    launcher.configure = [statuses](platform::FakeChildProcess& c) {
        c.ignoresTerminate = true;
        QObject::connect(&c, &platform::ChildProcess::exited, [statuses](int s) { statuses->push_back(s); });
    };
    auto* first = startPaired();
    ASSERT_TRUE(first);
    model->reloadNow();
    EXPECT_EQ(model->reload(), ReloadState::reloading());
    // Step the manual clock through the wait's deadline and the grace period that follows it.
    for (int i = 0; i < 100 && launcher.children.size() < 2; ++i) {
        advance(100ms);
        settle();
        EXPECT_LE(runningChildren(launcher), 1);
    }
    // The fresh runtime follows the reload's checks and version floors, which answer on the event loop.
    ASSERT_TRUE(spinUntil([&] {
        // Checked inside the wait too, because the replacement is launched while the event loop
        // turns here.
        EXPECT_LE(runningChildren(launcher), 1);
        return std::holds_alternative<ReloadState::Done>(model->reload().value);
    }));
    // The fresh runtime starts once the keychain has answered its start's reads.
    settle();
    ASSERT_EQ(launcher.children.size(), 2u) << "no fresh runtime after the reload";
    EXPECT_EQ(runningChildren(launcher), 1);
    // A single entry shows that the replacement has not exited.
    EXPECT_EQ(*statuses, std::vector<int>{9}) << "the first runtime had to be killed";
    EXPECT_TRUE(std::holds_alternative<ReloadState::Done>(model->reload().value));
    // The replaced runtime's exit was asked for: it neither counts nor restarts anything.
    EXPECT_TRUE(model->coreProcess().restarts().empty());
}

TEST_F(ModelTest, TheBoardKeyCopyIsWrittenOnlyWhenItIsNotOffAndDiffers) {
    struct Case {
        const char* name;
        std::optional<platform::Bytes> stored;  // the copy's stored bytes (format tag first)
        bool written;
        bool logged;
    };
    // The stored form of the account secret: the tag 0x01 followed by the 16 bytes of 0x2a, 17
    // bytes in all.
    platform::Bytes same{0x01};
    same.insert(same.end(), 16, 0x2a);
    const std::vector<Case> cases = {
        {"marked off", platform::Bytes{0x00}, false, false},
        {"holds this secret", same, false, true},
        {"no copy", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        auto sync = std::make_shared<platform::MemoryKeychain>();
        if (c.stored) {
            // Both cases with a stored copy begin from the "off" mark; the one holding a secret is
            // overwritten further down.
            ICloudKeychainCopy::write(*sync, ICloudKeychainCopy::Value::off(), "uid-1", std::nullopt);
            ASSERT_EQ(sync->size(), 1u);
        }
        auto s = setup();
        // The model gets a plain pointer, so the keychain has to outlive it. The reset at the end
        // of the loop body drops the model before this case's keychain goes.
        s.synchronizing = sync.get();
        seedPaired();
        model = std::make_unique<AppModel>(std::move(s));
        if (c.stored && *c.stored != platform::Bytes{0x00})
            ICloudKeychainCopy::write(
                *sync, ICloudKeychainCopy::Value::ofSecret(platform::Bytes(16, 0x2a)), "uid-1", std::nullopt);
        model->setIdentity(PairingIdentity{"uid-1", "host-1", std::nullopt, PairingIdentity::referenceDate()});
        // Counts the writes in the keychain's log, which shows a rewrite of equal bytes that
        // comparing the contents would miss.
        auto writeCount = [&] {
            const auto ops = sync->log();
            return std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.starts_with("write"); });
        };
        // Taken after the test's own writes, so that just those made by keepBoardKeyInICloud are
        // counted.
        const auto writesBefore = writeCount();
        model->keepBoardKeyInICloud();
        settle();
        const auto writes = writeCount();
        EXPECT_EQ(writes > writesBefore, c.written) << c.name;
        // A copy that already holds the secret is logged as kept although nothing is written; the
        // one marked off is not logged.
        EXPECT_EQ(hostLog().find("board key kept in iCloud Keychain") != std::string::npos, c.logged) << c.name;
        // The user's "off" has to survive the call, while the other two cases end with the secret
        // stored.
        EXPECT_EQ(ICloudKeychainCopy::read(*sync, "uid-1").kind,
            c.stored && *c.stored == platform::Bytes{0x00} ? ICloudKeychainCopy::Value::Kind::off
                                                           : ICloudKeychainCopy::Value::Kind::secret)
            << c.name;
        model.reset();
    }
}

TEST_F(ModelTest, AProductionCopyGatesTheRuntimeOnItsPendingRecoveryAndItsAnchor) {
    const std::string unconfirmed = "The phrase change is unconfirmed. Keep this computer paired. "
                                    "Retry once on this computer. "
                                    "If it still stops, contact support.";
    const platform::Bytes secret(16, 0x2a);  // what seedPaired stores as the account secret
    // Builds the stored form of an anchor for the seeded identity around a given key, so that
    // cases differ in the key alone.
    auto anchorFor = [](platform::Bytes key) {
        return bytes(
            Anchor{"uid-1", "host-1", "instance-1", quillmere::crypto::SecretBytes(std::move(key)), std::nullopt}
                .toJSON()
                .textView());
    };
    // The expectations are kept apart because they vary separately: a gate can stay closed without
    // the failure text, and the state it leaves depends on what the model showed before.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool restoring;  // a recovery task already runs
        bool afterExit;  // the model shows "starting", as a restart after an exit does
        bool starts;
        bool failed;     // the unconfirmed phrase change text is shown
        CoreState core;  // the state the gate leaves
    };
    // Expected when the gate refuses a restart: the model was showing "starting" and must not stay
    // there.
    const CoreState couldNotStart = CoreState::needsAttention("The agent could not start. Quit and reopen Quillmere.");
    const std::vector<Case> cases = {
        {"pending recovery while one is being restored",
            [&] { keychain->items().write(Item::orvoPendingRecovery, bytes("checkpoint")); }, true, false, false, false,
            CoreState::stopped()},
        {"pending recovery that cannot go on, after an exit",
            [&] { keychain->items().write(Item::orvoPendingRecovery, bytes("checkpoint")); }, false, true, false, true,
            couldNotStart},
        {"anchor holding this secret", [&] { keychain->items().write(Item::orvoVerifiedKey, anchorFor(secret)); },
            false, false, true, false, CoreState::starting()},
        {"anchor holding another secret",
            [&] { keychain->items().write(Item::orvoVerifiedKey, anchorFor(platform::Bytes(16, 1))); }, false, false,
            false, true, CoreState::stopped()},
        {"anchor while a previous secret is still kept",
            [&] {
                // The anchor by itself would open the gate, as the case with this secret shows.
                // The previous secret that is still kept is what closes it.
                keychain->items().write(Item::orvoVerifiedKey, anchorFor(secret));
                keychain->items().write(Item::previousAccountSecret, platform::Bytes(16, 9));
            },
            false, false, false, true, CoreState::stopped()},
    };
    for (const auto& c : cases) {
        store = std::make_shared<platform::MemoryKeychain>();
        keychain = std::make_shared<HostKeychain>(store, config.keychainService(), std::nullopt);
        launcher.children.clear();
        seedPaired();
        c.arrange();
        auto s = setup();
        // The default address and project together with no emulators make the model count as a
        // production copy.
        s.config.apiBase = HostConfig{}.apiBase;
        s.config.projectId = HostConfig{}.projectId;
        s.config.authEmulatorHost.reset();
        s.config.firestoreEmulatorHost.reset();
        // The cloud session keeps no refresh token, so the share box a start brings up asks the real
        // service for nothing.
        s.environment["XCTestConfigurationFilePath"] = "none";
        QDir().mkpath(dir.filePath(".local/bin"));
        s.executablePath = dir.filePath(".local/bin/quillmere-host").toStdString();
        model = std::make_unique<AppModel>(std::move(s));
        auto& m = *model;
        // The cases are about the gate of a production copy, so they mean nothing if the setup
        // falls short of one.
        ASSERT_TRUE(m.isProduction()) << c.name;
        // The bootstrap is left out: it would ask the real service for its floors.
        m.setIdentity(
            PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()});
        // Set by hand because the start that would find it is not run here.
        m.setLoginPATH("/usr/bin:/bin");
        // With a recovery marked as running the gate just waits: no launch, but no failure text
        // either.
        m.supervisor().setRestoringOrvo(c.restoring);
        // Decides what a refusal leaves behind: "starting" turns into the attention text, while an
        // untouched model stays stopped.
        if (c.afterExit) m.setCore(CoreState::starting());
        m.launchCoreIfReady();
        settle();
        EXPECT_EQ(!launcher.children.empty(), c.starts) << c.name;
        // Compared both ways, so the failure text must also be absent where it is not expected.
        EXPECT_EQ(m.phraseChange() == PhraseChangeState(PhraseChangeStates::Failed{unconfirmed}), c.failed) << c.name;
        EXPECT_EQ(m.core(), c.core) << c.name;
        EXPECT_EQ(m.supervisor().restoringOrvo(), c.restoring)
            << c.name << ": the recovery task clears its own mark only";
        // An open gate launches the runtime in its restricted form, which shows in the worker and
        // in the environment handed to the child.
        if (c.starts) {
            EXPECT_TRUE(m.orvoWorker()) << c.name;
            const auto& env = launcher.last()->spec.environment;
            EXPECT_EQ(env.value("QUILLMERE_ORVO_ONLY"), "1") << c.name;
            EXPECT_EQ(env.value("QUILLMERE_ORVO_HOST"), "1") << c.name;
        }
        // Dropped and settled before the next case replaces the keychain and clears the launches.
        model.reset();
        settle();
    }
}
