/*
 * Drives the host model through updates and reloads and checks that the agent runtime is drained
 * before either goes ahead. Most tests hand updateDownloaded a callback that counts installs, feed
 * runtime events in through say and move time with advance, then read back the update state, the
 * lines written to the child and the host log. The set of drain reasons ties these together:
 * "update" and "sleep" can stand in it side by side, and removing one sends a resume only when
 * none is left. The reload tests also need the event loop to turn, and the last test launches the
 * delegate with and without demo mode.
 */
#include "host/shell/tests/ModelFixture.h"

#include "host/shell/AppDelegate.h"

#include <QFile>
#include <QTimer>

#include <gmock/gmock.h>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

UpdateState waiting(std::string v) { return UpdateState{UpdateState::WaitingForDrain{std::move(v)}}; }
const UpdateState installing{UpdateState::Installing{}};

// The search goes on one character past the start of each match, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class DrainTest : public ModelTest {
protected:
    // Gives a null json when nothing was written, so a comparison with an expected command fails
    // cleanly instead of calling back() on an empty vector.
    json lastLine(const platform::FakeChildProcess& child) {
        auto lines = linesWritten(child);
        return lines.empty() ? json() : lines.back();
    }
};

TEST_F(DrainTest, AnUpdateWaitsForTheRunningReplyThenInstallsAndTheWatchdogGivesUpWhenTheHostStaysAlive) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // A reply is reported as running before the update arrives, so the install count has to stay
    // at zero until drain-complete comes in.
    say(child,
        R"({"event":"running","taskId":"t1","runId":"r1"})"
        "\n");
    int installs = 0;
    // Heartbeats may already have been asked for during startup, so the check below is against
    // this baseline: exactly one more.
    const int beats = model->heartbeatsRequested();
    model->updateDownloaded("1.2.0", [&] { ++installs; });

    EXPECT_EQ(model->update(), waiting("1.2.0"));
    EXPECT_EQ(model->updateStatusText(), "Updating after the current reply");
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(model->supervisor().drainReasons().contains("update"));
    EXPECT_EQ(lastLine(*child), (json{{"cmd", "drain"}, {"mode", "finish"}, {"reason", "update"}}));
    EXPECT_EQ(model->heartbeatsRequested(), beats + 1);

    // This event turns the wait into an install: the callback runs once and the watchdog is armed.
    // The callback only counts, so the host stays alive as it would after an install that never
    // took hold.
    say(child,
        R"({"event":"drain-complete"})"
        "\n");
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(model->update(), installing);
    EXPECT_EQ(model->updateStatusText(), "Installing the update…");
    EXPECT_TRUE(model->updateDrain().watchdogRunning());

    // The watchdog's delay is 120 s. At 119 s the state must still be installing, and the one
    // second after that makes it fail.
    advance(119s);
    EXPECT_EQ(model->update(), installing);
    advance(1s);
    EXPECT_EQ(model->update(), (UpdateState{UpdateState::Failed{"it did not install"}}));
    EXPECT_EQ(model->updateStatusText(), "Update failed: it did not install");
    EXPECT_FALSE(model->supervisor().drainReasons().contains("update"));
    // "update" was the only drain reason, so taking it out empties the set and the runtime is told
    // to claim again.
    EXPECT_EQ(lastLine(*child), (json{{"cmd", "resume"}}));
    const auto log = hostLog();
    EXPECT_NE(log.find("update 1.2.0 downloaded; draining before install\n"), std::string::npos) << log;
    EXPECT_NE(log.find("drained; installing the update\n"), std::string::npos) << log;
    EXPECT_NE(log.find("update abandoned; claiming again\n"), std::string::npos) << log;
}

TEST_F(DrainTest, TheWatchdogLeavesOtherReasonsAndStatesAlone) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    model->updateDownloaded("1.2.0", [] {});
    // Puts a second reason beside "update" by hand, so the set is not empty once the watchdog has
    // removed its own.
    model->supervisor().drainReasons().insert("sleep");
    say(child,
        R"({"event":"drain-complete"})"
        "\n");
    // Counted after drain-complete and before the clock moves, so a resume written by the watchdog
    // would show as one line more.
    const auto written = linesWritten(*child).size();
    advance(120s);
    EXPECT_EQ(model->update(), (UpdateState{UpdateState::Failed{"it did not install"}}));
    EXPECT_EQ(model->supervisor().drainReasons(), std::set<std::string>{"sleep"});
    EXPECT_EQ(linesWritten(*child).size(), written) << "no resume while the computer sleeps";

    // An install whose state moved on before the delay is not the watchdog's business.
    model->supervisor().drainReasons().clear();
    model->updateDownloaded("1.3.0", [] {});
    say(child,
        R"({"event":"drain-complete"})"
        "\n");
    // The install has begun and its watchdog is running when the state is set to Idle. A watchdog
    // that fired without looking at the state would leave Failed here after 120 s.
    model->setUpdate(UpdateState{UpdateState::Idle{}});
    advance(120s);
    EXPECT_EQ(model->update(), UpdateState{UpdateState::Idle{}});
}

TEST_F(DrainTest, WithoutARunningRuntimeOrAPairingTheUpdateInstallsAtOnce) {
    struct Case {
        const char* name;
        bool paired;
        bool forgetIdentity;
    };
    for (const auto& c : {Case{"no runtime", false, false}, Case{"runtime but unpaired", true, true}}) {
        // Each round builds its own model, so the children and the model of the round before are
        // dropped first.
        launcher.children.clear();
        model.reset();
        if (c.paired) {
            ASSERT_TRUE(startPaired()) << c.name;
        } else {
            makeModel();
        }
        // Taking the identity away after startPaired leaves a launched runtime without a pairing,
        // which is what the second case needs.
        if (c.forgetIdentity) model->setIdentity(std::nullopt);
        int installs = 0;
        model->updateDownloaded("2.0", [&] { ++installs; });
        EXPECT_EQ(installs, 1) << c.name;
        EXPECT_EQ(model->update(), installing) << c.name;
        EXPECT_TRUE(model->supervisor().drainReasons().empty()) << c.name;
        // The state says installing, yet nothing is pending and no watchdog runs: on this path the
        // callback is called inside updateDownloaded, without the wait for drain-complete that
        // arms the watchdog in the first test.
        EXPECT_FALSE(model->updateDrain().installPending()) << c.name;
        EXPECT_FALSE(model->updateDrain().watchdogRunning()) << c.name;
    }
}

TEST_F(DrainTest, InstallNowPausesTheReplyOnlyWhileAnUpdateWaitsAndARuntimeRuns) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    const auto before = linesWritten(*child).size();
    model->installNow();  // idle: nothing
    EXPECT_EQ(linesWritten(*child).size(), before);

    model->updateDownloaded("1.2.0", [] {});
    model->installNow();
    // updateDownloaded has already sent a drain with mode "finish". Asking to install now sends a
    // second one for the same reason with mode "now", which pauses the reply.
    EXPECT_EQ(lastLine(*child), (json{{"cmd", "drain"}, {"mode", "now"}, {"reason", "update"}}));
    EXPECT_NE(hostLog().find("install now asked: pausing the current reply\n"), std::string::npos);

    child->exit(0);
    settle();
    ASSERT_FALSE(model->coreProcess().isRunning());
    model->installNow();
    // With the runtime gone, the third call adds nothing. The log keeps one ask, from the second
    // call, and two drains, "finish" and then "now".
    EXPECT_EQ(count(hostLog(), "install now asked"), 1u);
    EXPECT_EQ(count(hostLog(), "-> core drain"), 2u);
}

TEST_F(DrainTest, StatusTextsFollowTheUpdateAndReloadStates) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    struct Case {
        UpdateState update;
        bool running;
        std::string text;
    };
    // The running flag decides the text of a waiting update: waiting("1.2") reads as updating
    // after the reply while a task runs, and as installing once the core is idle.
    const std::vector<Case> cases = {
        {UpdateState{UpdateState::Idle{}}, false, "Up to date"},
        {UpdateState{UpdateState::Checking{}}, false, "Checking for updates…"},
        {UpdateState{UpdateState::Downloading{}}, false, "Downloading an update…"},
        {installing, true, "Installing the update…"},
        {waiting("1.2"), true, "Updating after the current reply"},
        {waiting("1.2"), false, "Installing the update…"},
        {UpdateState{UpdateState::Failed{"the update's signature is not valid"}}, false,
            "Update failed: the update's signature is not valid"},
    };
    for (const auto& c : cases) {
        model->setCore(c.running ? CoreState::running("t", std::nullopt) : CoreState::idle());
        model->setUpdate(c.update);
        EXPECT_EQ(model->updateStatusText(), c.text);
    }
    struct ReloadCase {
        ReloadState reload;
        bool running;
        // An idle reload has no status text at all, which is nullopt and not an empty string.
        std::optional<std::string> text;
    };
    for (const auto& c : std::vector<ReloadCase>{{ReloadState::idle(), true, std::nullopt},
             {ReloadState::waiting(), true, "Reload waiting for the current task"},
             {ReloadState::waiting(), false, "Reloading…"}, {ReloadState::reloading(), true, "Reloading…"}}) {
        model->setCore(c.running ? CoreState::running("t", std::nullopt) : CoreState::idle());
        model->setReload(c.reload);
        EXPECT_EQ(model->reloadStatusText(), c.text);
    }
}

// A drained reload with the scripted runtime, which answers every drain with drain-complete.
TEST_F(DrainTest, AReloadAskedTwiceDrainsOnceThenStartsAFreshRuntime) {
    realProcesses = true;
    config.nodeOverride = std::string(QUILLMERE_TEST_RUNTIME);
    const std::string recorded = dir.filePath("recorded").toStdString();
    const std::string scriptPath = dir.filePath("runtime.script").toStdString();
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before the runtime is started with it.
    std::ofstream(scriptPath) << "record " << recorded << "\n"
                              << "emit {\"event\":\"idle\"}\n"
                              << "on drain {\"event\":\"drain-complete\"}\n"
                              << "serve\n";
    config.coreOverride = scriptPath;
    seedPaired();
    makeModel().start();
    // Waits until the script's idle event has reached the model, so the reload starts from a
    // settled runtime.
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();
    // This reason outlives the reload. It is why no resume may be sent afterwards and why the
    // fresh runtime has to start without claiming.
    model->supervisor().drainReasons().insert("sleep");

    model->requestReload();
    // The second request comes while the first is still under way; the counts of one below show
    // that it starts no second drain.
    model->requestReload();
    // The stop waits for the old runtime on the manual clock, which moves only here.
    ASSERT_TRUE(spinUntil([&] {
        advance(100ms);
        return std::holds_alternative<ReloadState::Done>(model->reload().value);
    })) << hostLog();
    // One "core started" line belongs to the first launch and one to the fresh runtime, so two
    // means the replacement is up.
    ASSERT_TRUE(spinUntil([&] { return count(hostLog(), "core started") == 2; })) << hostLog();
    const auto log = hostLog();
    EXPECT_EQ(count(log, "reload asked; draining first"), 1u) << log;
    EXPECT_EQ(count(log, "-> core drain"), 1u) << log;
    EXPECT_NE(log.find("(asked to)"), std::string::npos) << "the old runtime was stopped";
    EXPECT_NE(log.find("reloaded\n"), std::string::npos) << log;
    EXPECT_EQ(model->supervisor().drainReasons(), std::set<std::string>{"sleep"});
    EXPECT_EQ(count(log, "-> core resume"), 0u) << "the remaining reason keeps the runtime from claiming";
    const auto text = model->reloadStatusText();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Reloaded at ")) << *text;
    // The fresh runtime was launched without claiming, since "sleep" is still pending.
    auto launches = [&] {
        std::vector<json> out;
        QFile f(QString::fromStdString(recorded));
        // The file may not exist yet when this is polled; an empty list makes spinUntil try again.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const auto& line : f.readAll().split('\n'))
            if (!line.isEmpty() && line.contains("\"claiming\"")) out.push_back(json::parse(line.toStdString()));
        return out;
    };
    // The recording holds the launches of both runtimes in order, so the last entry is the fresh
    // one only once there are two.
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 2; }));
    EXPECT_EQ(launches().back()["claiming"], false);
}

// The model goes while a drained reload's finish waits for its checks and floors, which answer
// through the event loop: the finish ends without its drain and writes nothing more.
TEST_F(DrainTest, AReloadsFinishLeftWaitingAtQuitEndsWithoutItsDrain) {
    seedPaired();
    makeModel().start();
    ASSERT_TRUE(spinUntil([&] { return model->identity().has_value(); })) << hostLog();
    // The state is set by hand and the finish called directly, which puts the model in the last
    // step of a reload without a drain before it.
    model->setReload(ReloadState::reloading());
    ASSERT_TRUE(model->supervisor().finishReload);
    model->supervisor().finishReload();
    ASSERT_EQ(model->reload(), ReloadState::reloading()) << "the finish waits for its checks";
    // The path is copied out now because the log is reached through the model, which is destroyed
    // on the next line.
    const std::string logFile = model->log().url().string();
    model.reset();
    bool later = false;
    // Keeps the event loop turning for 200 ms after the model is gone, so answers still under way
    // have time to arrive and a late write would be seen.
    QTimer::singleShot(200ms, [&later] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    QFile f(QString::fromStdString(logFile));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    // Finding the start line proves that the right log was read; without it, a count of zero could
    // just mean an empty file.
    EXPECT_NE(text.find(" starting; "), std::string::npos) << "the log of this run: " << text;
    EXPECT_EQ(count(text, "reloaded\n"), 0u) << text;
}

// The delegate creates the updater at launch and starts it only outside demo mode.
class UpdaterLaunchTest : public ModelTest {
protected:
    // The delegate goes before the fixture is torn down, because the model it owns was built from
    // the fixture's setup.
    void TearDown() override {
        delegate.reset();
        ModelTest::TearDown();
    }
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(UpdaterLaunchTest, TheDelegateCreatesTheUpdaterAndStartsItOutsideDemoMode) {
    for (const bool demo : {true, false}) {
        delegate.reset();
        std::vector<std::string> args;
        if (demo) args.push_back("-DemoState");
        delegate = std::make_unique<AppDelegate>(std::make_unique<AppModel>(setup(args)));
        delegate->applicationDidFinishLaunching(true);
        settle();
        EXPECT_TRUE(delegate->updater());
        model.reset();
        // The file is read through a separate handle, so buffered lines have to be written out
        // first. In the demo round a line still in the buffer would look like an updater that
        // never started.
        delegate->model().log().flush();
        QFile f(QString::fromStdString(delegate->model().log().url().string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // This build has no signing key, so a started updater says so; a demo never starts it.
        EXPECT_EQ(f.readAll().contains("updater would not start: this build has no update signing key"), !demo) << demo;
    }
}

}  // namespace
