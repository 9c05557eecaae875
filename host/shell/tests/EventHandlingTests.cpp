/*
 * Feeds the model JSON event lines as if the core process had written them, then checks what they
 * changed: model state, supervisor state, the host log, the keychain or the child itself. A test
 * starts a paired model over a fake child, sends lines through say, and reads the result back from
 * the model the fixture owns. Time moves only by advance, so timestamps can be compared exactly.
 * Three tests are tables of cases: one sends all its lines to a single model, where earlier lines
 * set up later ones, and the other two start a new child for each case.
 */
#include "host/shell/tests/ModelFixture.h"

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

TEST_F(ModelTest, RunningThenIdleHoldsAndReleasesThePowerAssertion) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // Read after startup, so that heartbeats requested while starting do not count. If this is 1,
    // the count after both events has to be 3.
    const int beats = model->heartbeatsRequested();
    say(child,
        R"({"event":"running","taskId":"t1","runId":"r1","title":"Write the report"})"
        "\n");
    EXPECT_EQ(model->core(), CoreState::running("t1", std::string("Write the report")));
    EXPECT_TRUE(model->power().held());
    EXPECT_EQ(model->power().name(), "Quillmere is running a task");
    advance(90s);
    say(child,
        R"({"event":"idle"})"
        "\n");
    EXPECT_EQ(model->core(), CoreState::idle());
    EXPECT_FALSE(model->power().held());
    // The clock has not moved since the idle line was sent, so exact equality holds. The value is
    // the end of the run, 90 s after the running event.
    EXPECT_EQ(model->lastRunAt(), std::optional<Date>(clock.now()));
    EXPECT_EQ(model->heartbeatsRequested(), beats + 2);
    const auto log = hostLog();
    // The newline in the search text shows that the log line ends right after the run id, with no
    // room for a title behind it.
    EXPECT_NE(log.find("<- core running taskId=t1 runId=r1\n"), std::string::npos);
    EXPECT_EQ(log.find("Write the report"), std::string::npos) << "task titles stay out of the log";
}

// One model takes these lines in order, and each check runs before the next line is sent. Order
// matters: idle expects no last run because no running line came before it, the rejected policy
// values follow an accepted one that they must clear, and online needs the offline line before it
// to count as a return.
TEST_F(ModelTest, EventsChangeTheModelAsTheHandlerTableSays) {
    struct Case {
        // Kept without its newline so that a failure message stays on one line; the loop adds the
        // newline that ends the event.
        const char* line;
        std::function<bool(AppModel&)> holds;
    };
    const std::vector<Case> cases = {
        {R"({"event":"ready","core":"stub"})",
            [](AppModel& m) { return m.coreKind() == std::optional<std::string>("stub"); }},
        {R"({"event":"needs-attention","reason":"Sign in again."})",
            [](AppModel& m) { return m.core() == CoreState::needsAttention("Sign in again."); }},
        {R"({"event":"idle"})", [](AppModel& m) { return m.core() == CoreState::idle() && !m.lastRunAt(); }},
        {R"({"event":"policy","policy":"auto"})",
            [](AppModel& m) { return m.permission() == PermissionSetting::automatic; }},
        {R"({"event":"policy","policy":"Bypass"})", [](AppModel& m) { return !m.permission(); }},
        {R"({"event":"policy","policy":""})", [](AppModel& m) { return !m.permission(); }},
        {R"({"event":"account","hosting":"device","readable":true,"googleBeta":true})",
            [](AppModel& m) { return m.runsOnMac() && m.boardReadable() && m.googleBeta(); }},
        {R"({"event":"devices","missing":["d1","d2"]})",
            [](AppModel& m) {
                return m.devicesWithoutKey() == std::vector<std::string>{"d1", "d2"};
            }},
        {R"({"event":"board-move","phase":"failed","reason":"x"})",
            [](AppModel& m) {
                // The line names no target, yet the expected flag is true, the same value a move
                // to sealed has in the later table. A failed move must also leave the reload idle,
                // whereas a finished one asks for it.
                return m.boardMove() == BoardMoveState(BoardMoveStates::Failed{true, "x"}) &&
                    m.reload() == ReloadState::idle();
            }},
        {R"({"event":"offline","since":1700000000000})",
            [](AppModel& m) { return m.offlineSince() && m.supervisor().proofTimerActive(); }},
        {R"({"event":"online"})",
            [](AppModel& m) {
                // Recovery undoes what offline did: the outage time is gone, the proof timer is no
                // longer set, and a time of last proof is recorded.
                return !m.offlineSince() && !m.supervisor().proofTimerSet() && m.supervisor().lastProvenAt();
            }},
        {R"({"event":"wiped"})", [](AppModel& m) { return m.core() == CoreState::idle(); }},
        {R"({"event":"something-new"})", [](AppModel& m) { return m.core() == CoreState::idle(); }},
    };
    auto* child = startPaired();
    ASSERT_TRUE(child);
    for (const auto& c : cases) {
        say(child, std::string(c.line) + "\n");
        EXPECT_TRUE(c.holds(*model)) << c.line;
    }
    // These two log lines come from the offline and online cases. Without a preceding outage,
    // online logs a different text, which a later test checks.
    const auto log = hostLog();
    EXPECT_NE(log.find("core: the connection is not answering"), std::string::npos);
    EXPECT_NE(log.find("core: the connection is back"), std::string::npos);
}

TEST_F(ModelTest, SameManagedSettingsTwiceBeatOnce) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    const int beats = model->heartbeatsRequested();
    const std::string line = R"({"event":"managed","managed":{"bypass_disabled":true,"source":"mdm"}})"
                             "\n";
    say(child, line);
    say(child, line);
    // The first line changes the settings and requests a heartbeat; the second carries equal
    // settings and must add none. Two lines therefore raise the count by one.
    EXPECT_EQ(model->heartbeatsRequested(), beats + 1);
    ASSERT_TRUE(model->managed());
    EXPECT_TRUE(model->managed()->bypassDisabled);
}

TEST_F(ModelTest, OnlineWithoutAnOutageIsAProofAndReconnectFailedWithoutNetworkOnlyNotes) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    say(child, "{\"event\":\"online\"}\n");
    EXPECT_NE(hostLog().find("core: the connection is proven"), std::string::npos);
    // Has to come before reconnect-failed. With the network up, the same event closes the child's
    // stdin and counts a reconnect, as the last table in these tests shows.
    model->setNetworkAvailable(false);
    say(child, "{\"event\":\"reconnect-failed\"}\n");
    // Stops the test here if nothing was noted, since back() on an empty container is undefined.
    ASSERT_FALSE(model->supervisor().connectionEvents().empty());
    EXPECT_EQ(model->supervisor().connectionEvents().back().second, "core-asks-no-network");
    // Still one child, and it still runs: without a network the request is noted but no
    // replacement core is started.
    EXPECT_EQ(launcher.children.size(), 1u);
    EXPECT_TRUE(child->running());
}

// A single drain serves one purpose. The install takes the first drain-complete and the reload
// keeps waiting; the second drain-complete then moves the reload on and closes the child's stdin.
TEST_F(ModelTest, DrainCompleteRunsAPendingInstallBeforeAWaitingReload) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    model->requestReload();
    int installs = 0;
    model->supervisor().pendingInstall = [&] { ++installs; };
    say(child, "{\"event\":\"drain-complete\"}\n");
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(model->reload(), ReloadState::waiting()) << "the reload waits for the next drain";
    EXPECT_TRUE(child->running());
    say(child, "{\"event\":\"drain-complete\"}\n");
    EXPECT_EQ(model->reload(), ReloadState::reloading());
    EXPECT_TRUE(child->stdinClosed);
}

// A rekey that is done and retired deletes the previous account secret only when it carries no
// rotation. With a rotation, the cases here all end as unconfirmed and keep the secret, whether
// the pending recovery is absent, present or unreadable.
TEST_F(ModelTest, ARetiredKeyChangeIsFinishedOnlyWhereThisComputerCanConfirmIt) {
    const std::string unconfirmed = "The phrase change is unconfirmed. Keep this computer paired. "
                                    "Retry once on this computer. "
                                    "If it still stops, contact support.";
    const std::string retiredLine = "recovery phrase changed; the old key is deleted from this Mac";
    struct Case {
        const char* name;
        std::string line;
        bool pendingRecovery;
        bool failPendingRead;
        bool previousDeleted;
        PhraseChangeState state;
    };
    const std::vector<Case> cases = {
        {"retired without a rotation", R"({"event":"rekey","phase":"done","retire":true})", false, false, true,
            PhraseChangeStates::Done{}},
        {"done without retiring", R"({"event":"rekey","phase":"done","retire":false})", false, false, false,
            PhraseChangeStates::Failed{"A few items still need the new key. Try again to finish."}},
        {"rotation without a pending recovery", R"({"event":"rekey","phase":"done","retire":true,"rotation":"rot-1"})",
            false, false, false, PhraseChangeStates::Failed{unconfirmed}},
        {"rotation with a pending recovery outside production",
            R"({"event":"rekey","phase":"done","retire":true,"rotation":"rot-1"})", true, false, false,
            PhraseChangeStates::Failed{unconfirmed}},
        {"pending recovery unreadable", R"({"event":"rekey","phase":"done","retire":true,"rotation":"rot-1"})", false,
            true, false, PhraseChangeStates::Failed{unconfirmed}},
    };
    for (const auto& c : cases) {
        launcher.children.clear();
        // Written anew for each case because the first case ends with this secret deleted; the
        // later ones must show that it survives.
        keychain->items().write(HostKeychain::Item::previousAccountSecret, platform::Bytes(16, 9));
        auto* child = startPaired();
        ASSERT_TRUE(child) << c.name;
        if (c.pendingRecovery) keychain->items().write(HostKeychain::Item::orvoPendingRecovery, bytes("checkpoint"));
        // Set after startup, so the failure meets the reads that follow the event rather than
        // those made while starting. It applies to reads of this one item.
        if (c.failPendingRead) store->fail(platform::MemoryKeychain::Op::read, -25308, "orvo-pending-recovery");
        // Remembers how long the log was, so that only text added by this event is searched.
        // Otherwise a retired line from an earlier case could count for a later one.
        const auto logBefore = hostLog();
        say(child, c.line + "\n");
        settle();
        store->clearFailures();
        EXPECT_EQ(model->phraseChange(), c.state) << c.name;
        // An empty read means the secret was deleted, hence the negation. The log line must agree
        // with it: it appears exactly when the secret is gone.
        EXPECT_EQ(!keychain->items().read(HostKeychain::Item::previousAccountSecret), c.previousDeleted) << c.name;
        EXPECT_EQ(hostLog().substr(logBefore.size()).find(retiredLine) != std::string::npos, c.previousDeleted)
            << c.name;
        // An unconfirmed change must leave the recovery checkpoint in place.
        if (c.pendingRecovery) {
            EXPECT_TRUE(keychain->items().read(HostKeychain::Item::orvoPendingRecovery)) << c.name;
        }
        // The next case expects no stored checkpoint, so this one must not carry over.
        keychain->items().remove(HostKeychain::Item::orvoPendingRecovery);
        // Ends this case's model before the next start. The test framework calls TearDown once
        // more after the body, so it has to tolerate being repeated.
        TearDown();
    }
}

TEST_F(ModelTest, ClipAnswersReachTheClipCallbackOnly) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    int clips = 0;
    model->supervisor().onClipEvent = [&](const CoreEvent&) { ++clips; };
    // Three events arrive in one write and have to be split at the newlines. The two clip answers
    // reach the callback; idle does not, which leaves the count at 2.
    say(child,
        "{\"event\":\"clipped\",\"id\":\"c1\",\"taskId\":\"t\",\"title\":\"x\"}\n"
        "{\"event\":\"clip-failed\",\"id\":\"c2\"}\n{\"event\":\"idle\"}\n");
    EXPECT_EQ(clips, 2);
}

TEST_F(ModelTest, EventsThatLogCheckReloadOrAnswerAWaiterDoSoAsTheHandlerTableSays) {
    using namespace BoardMoveStates;
    // The checks capture these locals by reference because their values are set only while the
    // loop runs, after the table is built.
    int generation = 0;
    int waiterCalls = 0;
    std::pair<bool, std::optional<std::string>> answered;
    struct Case {
        const char* name;
        std::function<void(AppModel&)> prepare;
        std::string line;
        std::string logged;  // empty: no particular line
        std::function<bool(AppModel&)> holds;
    };
    const std::vector<Case> cases = {
        {"sign-in-needed after the checks ran", [](AppModel& m) { m.setClaudeCheck(CheckState::ok("")); },
            R"({"event":"sign-in-needed","engine":"codex"})", "a run needs a codex sign-in; checking again",
            [&](AppModel& m) { return m.providers().checksGeneration() == generation + 1; }},
        {"sign-in-needed while a check runs", [](AppModel& m) { m.setClaudeCheck(CheckState::checking()); },
            R"({"event":"sign-in-needed","engine":"claude"})", "a run needs a claude sign-in; checking again",
            [&](AppModel& m) { return m.providers().checksGeneration() == generation; }},
        {"board move finished", [](AppModel&) {},
            R"({"event":"board-move","to":"sealed","phase":"done","flipped":true,"swapped":12})",
            "board move to sealed finished (12 fields); reloading so the new sign-in applies",
            [](AppModel& m) {
                // The flag is true for a move to sealed, and 12 comes from the swapped field. The
                // reload is only waiting, since no drain has completed yet.
                return m.boardMove() == BoardMoveState(Done{true, 12}) && m.reload() == ReloadState::waiting();
            }},
        {"board move back to readable finished", [](AppModel&) {},
            R"({"event":"board-move","to":"readable","phase":"done","flipped":true,"swapped":3})",
            "board move to readable finished (3 fields); reloading so the new sign-in applies",
            [](AppModel& m) { return m.reload() == ReloadState::waiting(); }},
        {"unreadable account after a move to sealed",
            [](AppModel& m) {
                // An unreadable account is what a move to sealed leads to, so it clears this
                // finished move back to idle. The next case differs in the flag, false for a move
                // to readable, and there the finished move must stay.
                m.setBoardMove(Done{true, 3});
            },
            R"({"event":"account","hosting":"cloud","readable":false,"googleBeta":false})", "",
            [](AppModel& m) { return m.boardMove() == BoardMoveState(Idle{}) && !m.runsOnMac(); }},
        {"unreadable account after a move to readable",
            [](AppModel& m) {
                m.setBoardMove(Done{false, 3});
            },
            R"({"event":"account","readable":false,"googleBeta":false})", "",
            [](AppModel& m) {
                return m.boardMove() == BoardMoveState(Done{false, 3});
            }},
        {"phrase check with a waiter",
            [&](AppModel& m) {
                m.supervisor().phraseCheckWaiter = [&](bool ready, std::optional<std::string> reason) {
                    ++waiterCalls;
                    answered = {ready, reason};
                };
            },
            R"({"event":"rekey-check","ready":false,"reason":"not yet"})", "",
            [&](AppModel& m) {
                // The waiter is good for one answer: it is called once with the result and its
                // reason, then cleared.
                return waiterCalls == 1 && answered == std::pair<bool, std::optional<std::string>>{false, "not yet"} &&
                    !m.supervisor().phraseCheckWaiter;
            }},
        {"phrase check without a waiter", [](AppModel&) {}, R"({"event":"rekey-check","ready":true})", "",
            [&](AppModel& m) {
                // With nobody waiting, the answer is dropped and does not start or alter a phrase
                // change.
                return waiterCalls == 0 && m.phraseChange() == PhraseChangeState(PhraseChangeStates::Idle{});
            }},
        {"claims changed", [](AppModel&) {}, R"({"event":"claims-changed"})",
            "the account changed; reloading so this Mac signs in with it",
            [](AppModel& m) {
                return m.reload() == ReloadState::waiting() && m.supervisor().drainReasons().contains("reload");
            }},
        {"reconnect failed with the network up", [](AppModel&) {}, R"({"event":"reconnect-failed"})",
            "core: the connection would not come back; starting a fresh core",
            [&](AppModel& m) { return m.supervisor().reconnects() == 1 && launcher.children.front()->stdinClosed; }},
    };
    for (const auto& c : cases) {
        // Lets front() mean this case's own child, even when the event makes the supervisor launch
        // another.
        launcher.children.clear();
        // The case without a waiter expects zero calls, while the case before it leaves the count
        // at 1.
        waiterCalls = 0;
        auto* child = startPaired();
        ASSERT_TRUE(child) << c.name;
        c.prepare(*model);
        // Read after prepare, so that only the event's effect is measured. If it is 4 here,
        // sign-in-needed must give 5 when the checks had finished, and still 4 when one was
        // already running.
        generation = model->providers().checksGeneration();
        say(child, c.line + "\n");
        EXPECT_TRUE(c.holds(*model)) << c.name;
        if (!c.logged.empty()) {
            EXPECT_NE(hostLog().find(c.logged + "\n"), std::string::npos) << c.name;
        }
        TearDown();
    }
}
