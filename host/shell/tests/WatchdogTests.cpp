// The connection watchdog, network changes and sleep in the supervision of the agent runtime, with
// fake runtime children on the manual clock.

#include "host/shell/tests/ModelFixture.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;

// Gives each fake runtime a way to end by itself and keeps what it was told, so a test can follow
// a replacement from the old child to the new one.
class WatchdogTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // Set before a test starts its model, so that the first child is covered as well as the
        // later ones.
        launcher.configure = [this](platform::FakeChildProcess& c) {
            c.exitsOnStdinClose = true;
            // What a replaced runtime was told stays readable after it is gone.
            QObject::connect(&c, &platform::ChildProcess::exited, &c, [this, &c](int) { lastWords = linesWritten(c); });
        };
    }
    // The commands a runtime received, as "cmd [mode] [reason]".
    static std::vector<std::string> commands(const platform::FakeChildProcess& child) {
        return commands(linesWritten(child));
    }
    // Lines without "cmd" are skipped before the key is read, because reading a missing key from a
    // const json is undefined. A drain with mode "now" and reason "sleep" becomes "drain now
    // sleep".
    static std::vector<std::string> commands(const std::vector<nlohmann::json>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (!line.contains("cmd")) continue;
            std::string text = line["cmd"].get<std::string>();
            if (line.contains("mode")) text += " " + line["mode"].get<std::string>();
            if (line.contains("reason")) text += " " + line["reason"].get<std::string>();
            out.push_back(text);
        }
        return out;
    }
    // Drops the times and keeps the texts, oldest first, so back() is the latest entry.
    std::vector<std::string> journal() const {
        std::vector<std::string> out;
        for (const auto& [when, what] : model->connectionEvents()) out.push_back(what);
        return out;
    }
    // Overwritten at each exit, so it holds the lines of the child that ended last.
    std::vector<nlohmann::json> lastWords;
    // Moves the clock in steps of 500 ms and lets the event loop settle after each, so work set
    // off by one timer is handled before the next is due. 59 s takes 118 steps; a span that is no
    // multiple of 500 ms is rounded up.
    void run(std::chrono::milliseconds by) {
        for (auto step = 0ms; step < by; step += 500ms) {
            advance(500ms);
            settle();
        }
    }
};

TEST_F(WatchdogTest, TheJournalKeepsTheLast24Entries) {
    makeModel();
    // Writes e0 to e24, one more than the journal holds, so e0 must be the entry that falls out.
    for (int i = 0; i < 25; ++i) model->noteConnectionEvent("e" + std::to_string(i));
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 24u);
    EXPECT_EQ(entries.front(), "e1");
    EXPECT_EQ(entries.back(), "e24");
}

TEST_F(WatchdogTest, NoProofReplacesTheRuntimeAndASecondTryWithinTheHoldIsHeld) {
    auto* first = startPaired();
    ASSERT_TRUE(first);
    model->startProofTimer(60s);
    // One second short of the 60 s timer nothing may happen; the next two seconds carry the clock
    // past it.
    run(59s);
    EXPECT_EQ(launcher.children.size(), 1u);
    run(2s);
    ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 2; })) << "no fresh runtime";
    ASSERT_FALSE(commands(lastWords).empty());
    EXPECT_EQ(commands(lastWords).back(), "drain now reconnect");
    EXPECT_EQ(model->reconnects(), 1);
    EXPECT_EQ(journal().back(), "restart:no-proof");
    EXPECT_EQ(model->reload(), ReloadState::idle());
    EXPECT_NE(hostLog().find("no proof of the connection within 60 s; starting a fresh core\n"), std::string::npos);
    EXPECT_NE(hostLog().find("fresh core started (no-proof)"), std::string::npos);

    // The fresh core armed the timer for 60 s: the next check falls inside the 120 s hold.
    run(61s);
    EXPECT_EQ(launcher.children.size(), 2u);
    EXPECT_EQ(journal().back(), "restart-held");
    // A held try is noted in the journal but does not count as a reconnect.
    EXPECT_EQ(model->reconnects(), 1);
    // The held restart re-armed for 120 s, which lies past the hold: now it goes ahead.
    run(121s);
    EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 3; }));
    EXPECT_EQ(model->reconnects(), 2);
}

TEST_F(WatchdogTest, AFreshProofSleepOrANetworkDownKeepTheRuntime) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    model->startProofTimer(60s);
    say(child, "{\"event\":\"online\"}\n");
    EXPECT_FALSE(model->supervisor().proofTimerSet()) << "the online event disarms the timer";
    // The proof is now 59 s old, just inside the 60 s interval. The check is called directly
    // because the online event has disarmed the timer.
    advance(59s);
    model->supervisor().checkConnectionProof(60s);
    EXPECT_EQ(journal().back(), "proven") << "a proof inside the interval";
    // The proof is now 259 s old and far outside the interval, so from here only sleep, and then
    // the missing network, keeps the runtime from being replaced.
    advance(200s);
    model->setAsleep(true);
    model->supervisor().checkConnectionProof(60s);
    EXPECT_EQ(journal().back(), "proven") << "asleep: nothing, not even a journal entry";
    model->setAsleep(false);
    model->setNetworkAvailable(false);
    model->supervisor().checkConnectionProof(60s);
    EXPECT_EQ(journal().back(), "no-proof-no-network");
    settle();
    EXPECT_EQ(launcher.children.size(), 1u);
    EXPECT_EQ(model->reconnects(), 0);
}

TEST_F(WatchdogTest, AFinishedUserReloadDoesNotTurnTheWatchdogOff) {
    auto* first = startPaired();
    ASSERT_TRUE(first);
    model->setReload(ReloadState::done(clock.now()));  // a user reload finished earlier
    model->restartCore("no-proof");
    EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 2; })) << "a finished reload counts as idle";
    EXPECT_EQ(model->reconnects(), 1);

    model->setReload(ReloadState::waiting());
    // Moves past the 120 s hold left by the restart above, so that only the waiting reload can be
    // what stops this one.
    advance(200s);
    model->restartCore("no-proof");
    settle();
    EXPECT_EQ(launcher.children.size(), 2u) << "a reload still on its way holds the restart back";
}

TEST_F(WatchdogTest, NetworkChangesAreToldToTheRuntimeOnlyWhilePaired) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    const int beats = model->heartbeatsRequested();
    model->networkChanged("the network is back");
    EXPECT_EQ(commands(*child).back(), "network the network is back");
    EXPECT_EQ(journal().back(), "net-back");
    // A change of network calls for new proof of the connection, so it arms the timer; losing the
    // network disarms it again below.
    EXPECT_TRUE(model->supervisor().proofTimerActive());
    EXPECT_EQ(model->heartbeatsRequested(), beats + 1);
    EXPECT_NE(hostLog().find("network: the network is back\n"), std::string::npos);
    model->networkChanged("the network changed");
    EXPECT_EQ(journal().back(), "net-change");
    model->networkLost();
    EXPECT_EQ(journal().back(), "net-lost");
    EXPECT_FALSE(model->supervisor().proofTimerSet());

    // Taken while paired, after three network entries; the call without an identity must leave the
    // length as it is.
    const auto size = journal().size();
    model->setIdentity(std::nullopt);
    model->networkChanged("the network changed");
    EXPECT_EQ(journal().size(), size) << "unpaired: nothing at all";
    // The first and the last match at the same position mean a single line, the one written before
    // the identity was removed.
    const auto log = hostLog();
    EXPECT_EQ(log.find("network: the network changed"), log.rfind("network: the network changed"))
        << "logged once, while paired";
}

TEST_F(WatchdogTest, SleepDrainsNowAndWakeResumesOnlyWhenNothingElseWaits) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    model->startProofTimer(60s);
    model->willSleep();
    EXPECT_TRUE(model->asleep());
    EXPECT_FALSE(model->supervisor().proofTimerSet());
    EXPECT_EQ(commands(*child).back(), "drain now sleep");
    EXPECT_EQ(journal().back(), "sleep");
    // Waking takes "sleep" out of the reasons. Nothing else is waiting, so the runtime is resumed
    // and the proof timer armed again.
    model->didWake();
    EXPECT_FALSE(model->asleep());
    EXPECT_EQ(commands(*child).back(), "resume");
    EXPECT_EQ(journal().back(), "wake");
    EXPECT_TRUE(model->supervisor().proofTimerActive());

    model->willSleep();
    // Added during sleep, so waking removes only "sleep" and finds the set still filled. The last
    // command then stays the drain sent by the second willSleep.
    model->drainReasons().insert("update");
    model->didWake();
    EXPECT_EQ(commands(*child).back(), "drain now sleep") << "an update drain still waits: no resume";
    EXPECT_EQ(model->drainReasons(), std::set<std::string>{"update"});
    const auto log = hostLog();
    EXPECT_NE(log.find("sleeping: draining now\n"), std::string::npos);
    EXPECT_NE(log.find("awake: resuming\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::host::testing
