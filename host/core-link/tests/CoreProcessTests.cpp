/*
 * Exercises the runtime's supervision with a manual clock and a fake launcher, so no runtime is
 * really launched and the grace periods pass at once. A typical test starts a child through
 * CoreProcess, feeds output or an exit into it, pumps the Qt event queue and then looks at the
 * delivered events, the reported exits, the child's own counters or the log. Pumping matters
 * because output and exits are handled from that queue. The tests on planted links and pipes, and
 * on file modes, use the real file system inside a temporary folder.
 */
#include "host/core-link/CoreProcess.h"

#include "platform/clock/ManualClock.h"
#include "platform/process/FakeChildProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace quillmere::host;
using namespace quillmere::platform;
using namespace std::chrono_literals;
namespace core = quillmere::core;
using quillmere::test::ThrowsCode;
using ::testing::Property;

namespace {

// The log, clock and launcher are handed to the CoreProcess, so `core` is declared after them and
// goes first. The callbacks set in SetUp gather what it reports in `events` and `exits`.
class CoreProcessTest : public ::testing::Test {
protected:
    // One test runs this a second time, so it sets both overrides afresh and keeps an application
    // object that already exists.
    void SetUp() override {
        // QCoreApplication holds a reference to argc, so the variable has to outlive this call.
        static int argc = 0;
        if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);
        // The data and state homes are pointed into this folder, which keeps code that reads them
        // out of the user's own.
        ASSERT_TRUE(dir.isValid());
        ::setenv("XDG_DATA_HOME", dir.filePath("data").toUtf8().constData(), 1);
        ::setenv("XDG_STATE_HOME", dir.filePath("state").toUtf8().constData(), 1);
        const std::string node = dir.filePath("node").toStdString();
        // The fake launcher does not run the file, so an executable with a bare first line is
        // enough to be found.
        std::ofstream(node) << "#!/bin/sh\n";
        ::chmod(node.c_str(), 0755);
        const std::string script = dir.filePath("core.mjs").toStdString();
        std::ofstream(script) << "\n";
        config.nodeOverride = node;
        config.coreOverride = script;
        launch.uid = "uid-1";
        launch.hostId = "host-1";
        launch.logPath = dir.filePath("core.log").toStdString();
        log = std::make_unique<HostLog>(dir.filePath("logs").toStdString());
        core = std::make_unique<CoreProcess>(*log, clock, launcher);
        core->onEvent = [this](const CoreEvent& e) { events.push_back(e); };
        core->onExit = [this](int status) { exits.push_back(status); };
    }
    void TearDown() override {
        // Destroys the CoreProcess while the clock, log and launcher still live, then carries out
        // the deferred deletions still queued before those members go.
        core.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Starts a runtime; one still running before is given the second it has to leave on its own.
    FakeChildProcess* start() {
        core->start(launch, config, "/usr/bin:/bin");
        if (core->startPending()) {
            clock.advance(1s);
            pump();
        }
        // While a start is still pending this is the previous child, not a new one.
        return launcher.last();
    }
    // Handling one event can queue another, hence several rounds. Deferred deletions are sent by
    // hand, because processEvents does not carry them out without a running event loop.
    static void pump() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void say(FakeChildProcess* child, const QByteArray& bytes) {
        child->emitOutput(bytes);
        pump();
    }
    // Empty when the log cannot be opened. A piece of 21 characters or fewer has no text behind
    // its time stamp and is dropped, such as the empty one after the last line feed.
    std::vector<std::string> logLines() {
        log->flush();
        QFile f(QString::fromStdString(log->url().string()));
        std::vector<std::string> lines;
        if (!f.open(QIODevice::ReadOnly)) return lines;
        for (const auto& l : f.readAll().split('\n'))
            if (l.size() > 21) lines.push_back(l.mid(21).toStdString());  // after the time stamp
        return lines;
    }
    // Compares whole lines, so "core exited with status 2" is not found in a line that goes on
    // with "(asked to)".
    bool logged(const std::string& text) {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    QTemporaryDir dir;
    HostConfig config;
    CoreLaunch launch;
    ManualClock clock;
    FakeProcessLauncher launcher;
    std::unique_ptr<HostLog> log;
    std::unique_ptr<CoreProcess> core;
    std::vector<CoreEvent> events;
    std::vector<int> exits;
};

}  // namespace

TEST_F(CoreProcessTest, StartWritesTheLaunchLineFirstWithTheEditedEnvironment) {
    ::setenv("ANTHROPIC_API_KEY", "sk-test", 1);
    ::setenv("NODE_OPTIONS", "--inspect", 1);
    ::setenv("QUILLMERE_GOOGLE_OPT_IN", "1", 1);
    struct Case {
        bool messages, orvo;
        QString orvoHost;
        bool optInKept;
    };
    // QUILLMERE_ORVO_HOST is "1" when either flag is on, while the opt-in variable is taken out
    // just for orvo.
    const std::vector<Case> cases = {{false, false, "0", true}, {true, false, "1", true}, {false, true, "1", false}};
    for (const auto& c : cases) {
        launch.messagesAvailable = c.messages;
        launch.orvoEnabled = c.orvo;
        // From the second round on, this replaces the child of the round before.
        auto* child = start();
        ASSERT_TRUE(child);
        const auto& env = child->spec.environment;
        EXPECT_EQ(env.value("PATH"), "/usr/bin:/bin");
        EXPECT_EQ(env.value("QUILLMERE_ORVO_HOST"), c.orvoHost);
        EXPECT_EQ(env.contains("QUILLMERE_GOOGLE_OPT_IN"), c.optInKept);
        // value() gives an empty text for a missing variable, so the "" side covers both unset and
        // empty.
        EXPECT_EQ(env.value("QUILLMERE_ORVO_ONLY"), c.orvo ? "1" : "");
        EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
        EXPECT_FALSE(env.contains("NODE_OPTIONS"));
        EXPECT_EQ(child->spec.arguments, QStringList{QString::fromStdString(config.coreOverride->string())});
        EXPECT_EQ(child->spec.workingDirectory.toStdString(), config.workFolder().string());
        EXPECT_TRUE(child->spec.errorsToCaller) << "the host writes core.log itself";
        ASSERT_TRUE(child->written.endsWith('\n'));
        // The launch line has to come first, so just the bytes up to the first line feed are
        // parsed.
        const auto first = nlohmann::json::parse(child->written.left(child->written.indexOf('\n')).toStdString());
        EXPECT_EQ(first["uid"], "uid-1");
        EXPECT_FALSE(first.contains("orvoEnabled"));
    }
    ::unsetenv("ANTHROPIC_API_KEY");
    ::unsetenv("NODE_OPTIONS");
    ::unsetenv("QUILLMERE_GOOGLE_OPT_IN");
    struct stat st { };
    ASSERT_EQ(::stat(config.workFolder().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may enter.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The log names the script by its file name, without the folder.
    EXPECT_TRUE(logged("core started (pid " + std::to_string(launcher.last()->pid()) + ", core.mjs)"));
}

TEST_F(CoreProcessTest, AMissingAgentFailsTheStartWithItsSentence) {
    for (auto broken : {std::function<void()>([&] { config.nodeOverride = dir.filePath("none").toStdString(); }),
             std::function<void()>([&] { config.coreOverride = dir.filePath("none.mjs").toStdString(); })}) {
        // Runs the setup again, so the path broken in the first round is whole in the second and
        // each round tests one missing file.
        SetUp();
        broken();
        EXPECT_THAT([&] { start(); },
            ThrowsCode(HostError::Code::coreStartFailed,
                Property(&HostError::message, "This copy of Quillmere is missing its agent. Reinstall it.")));
        // The failure has to come before a child is started.
        EXPECT_TRUE(launcher.children.empty() || !launcher.last()->started);
        EXPECT_FALSE(core->process());
    }
}

TEST_F(CoreProcessTest, TheRuntimeIsFoundOnlyInAbsoluteEntriesOfTheLoginPath) {
    // A folder the host was started from holds planted runtimes, at "." and at a relative "tools".
    const auto here = std::filesystem::path(dir.filePath("here").toStdString());
    const auto real = std::filesystem::path(dir.filePath("bin").toStdString());
    // All three folders get a runnable node, so a wrong choice finds something and shows.
    for (const auto& folder : {here, here / "tools", real}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "node") << "#!/bin/sh\n";
        ::chmod((folder / "node").c_str(), 0755);
    }
    // The working directory belongs to the whole process; it is kept here to be put back on the
    // last line.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    // Without the override, the runtime is looked up in the path that is passed in.
    config.nodeOverride.reset();
    struct Case {
        std::string path;
        bool found;
    };
    // An empty entry, as before the first colon of the second path, traditionally means the
    // current folder and has to be passed over like "." and "tools". The entry with "/../" is
    // absolute, so it counts.
    const std::vector<Case> cases = {
        {".:" + real.string(), true},
        {":" + real.string(), true},
        {"tools:" + real.string(), true},
        {real.string() + "/../bin", true},
        {".:tools:", false},
    };
    for (const auto& c : cases) {
        const auto agent = CoreProcess::agentPaths(config, c.path);
        ASSERT_EQ(agent.has_value(), c.found) << c.path;
        if (agent) {
            // Compared in canonical form, since the fourth path still holds its "/../".
            EXPECT_EQ(std::filesystem::weakly_canonical(agent->executable), real / "node") << c.path;
        }
    }
    // The start itself refuses when only relative entries hold one, and launches the absolute one.
    EXPECT_THAT([&] { core->start(launch, config, ".:tools"); },
        ThrowsCode(HostError::Code::coreStartFailed,
            Property(&HostError::message, "This copy of Quillmere is missing its agent. Reinstall it.")));
    EXPECT_TRUE(launcher.children.empty() || !launcher.last()->started);
    core->start(launch, config, ".:tools:" + real.string());
    ASSERT_TRUE(launcher.last() && launcher.last()->started);
    EXPECT_EQ(std::filesystem::weakly_canonical(launcher.last()->spec.program.toStdString()), real / "node");
    std::filesystem::current_path(before);
}

TEST_F(CoreProcessTest, FramingDeliversEveryEventOnceInOrder) {
    auto* child = start();
    say(child, "{\"event\":\"ready\",\"core\":\"stub\"}\n{\"event\":\"idle\"}\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], CoreEvent(CoreEvent::Ready{"stub"}));
    EXPECT_EQ(events[1], CoreEvent(CoreEvent::Idle{}));

    // One event in three pieces: nothing is delivered until the line feed arrives.
    say(child, "{\"event\":\"runn");
    say(child, "ing\",\"taskId\":\"t");
    EXPECT_EQ(events.size(), 2u);
    say(child, "1\"}\n");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], CoreEvent(CoreEvent::Running{"t1", std::nullopt, std::nullopt}));

    // The reader replaces the bad byte before the line is parsed, so the event gets through,
    // although CoreEvent::fromLine refuses a line with a raw ff byte.
    say(child, "{\"event\":\"needs-attention\",\"reason\":\"bad \xff byte\"}\n");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], CoreEvent(CoreEvent::NeedsAttention{"bad \xEF\xBF\xBD byte"}));
}

TEST_F(CoreProcessTest, LinesThatAreNotEventsAreLoggedOrDroppedButNeverDelivered) {
    auto* child = start();
    // Ten bytes over the limit; the log is to name this full length though the text is not kept.
    const std::string huge(kMaxChannelLineBytes + 10, 'x');
    // The first two lines, one empty and one of blanks, leave no trace. The third is a lone
    // carriage return, which counts as a one-byte line.
    say(child, "\n \t\n\r\n[1,2]\n{\"event\":42}\nplain words\n");
    say(child, QByteArray::fromStdString(huge + "\n{\"event\":\"idle\"}\n"));
    ASSERT_EQ(events.size(), 1u) << "only the idle after the long line";
    EXPECT_EQ(events[0], CoreEvent(CoreEvent::Idle{}));
    const auto lines = logLines();
    const std::vector<std::string> expected = {
        "core said something that is not an event (1 bytes)",
        "core said something that is not an event (5 bytes)",
        "core said something that is not an event (12 bytes)",
        "core said something that is not an event (11 bytes)",
        "core said something too long to read (" + std::to_string(huge.size()) + " bytes); dropped it",
        "<- core idle",
    };
    ASSERT_GE(lines.size(), expected.size());
    // Just the tail is compared, since the start has logged lines of its own before.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
}

TEST_F(CoreProcessTest, OutputOfAStoppedRuntimeIsDroppedEvenWhenAlreadyRead) {
    auto* child = start();
    child->emitOutput("{\"event\":\"idle\"}\n");  // queued, not yet handled
    // Stopping before the queue is pumped leaves the output emitted but undelivered; it must not
    // reach onEvent afterwards.
    core->stop();
    pump();
    EXPECT_TRUE(events.empty());
    // Closing the input is the first request to leave; terminate and kill come later.
    EXPECT_TRUE(child->stdinClosed);
}

TEST_F(CoreProcessTest, SendingWritesOnlyToARunningRuntimeAndSurvivesAFailedWrite) {
    // With no runtime the command is dropped, and the log does not claim it was sent.
    core->send(CoreCommand(CoreCommand::Resume{}));
    EXPECT_TRUE(launcher.children.empty());
    EXPECT_FALSE(logged("-> core resume"));

    auto* child = start();
    // The launch line is already in `written`; the commands follow from this offset on.
    const auto launchBytes = child->written.size();
    core->send(
        CoreCommand(CoreCommand::Cli{{{"claude", CoreLaunch::CLI{"/usr/bin/claude", "1.0", std::nullopt, true}}}}));
    core->send(CoreCommand(CoreCommand::Drain{CoreCommand::DrainMode::now, "quit"}));
    const auto sent = child->written.mid(launchBytes).split('\n');
    ASSERT_GE(sent.size(), 2);
    EXPECT_TRUE(sent[0].contains("\"cmd\":\"cli\""));
    EXPECT_TRUE(sent[0].contains("\\/usr\\/bin\\/claude")) << "commands escape slashes";
    // Compared as parsed JSON, so key order does not matter here.
    EXPECT_EQ(nlohmann::json::parse(sent[1].toStdString()),
        (nlohmann::json{{"cmd", "drain"}, {"mode", "now"}, {"reason", "quit"}}));
    EXPECT_FALSE(logged("-> core cli"));
    EXPECT_TRUE(logged("-> core drain"));

    // A refused write is logged and does not throw; the command's own log line appears all the
    // same.
    child->refusesWrites = true;
    core->send(CoreCommand(CoreCommand::Resume{}));
    EXPECT_TRUE(logged("could not write to the core: the agent is not reading its input"));
    EXPECT_TRUE(logged("-> core resume"));
    // Unlike send, writeLine hands the failure back to its caller.
    EXPECT_FALSE(this->core->writeLine(quillmere::core::JSONObject{}));

    child->exit(0);
    pump();
    // Once the exit has been handled, commands are dropped as they were before the first start.
    core->send(CoreCommand(CoreCommand::Rekey{}));
    EXPECT_FALSE(logged("-> core rekey"));
}

TEST_F(CoreProcessTest, AStoppedRuntimeThatIgnoresTerminateIsKilledAfterTheGracePeriod) {
    launcher.configure = [](FakeChildProcess& c) { c.ignoresTerminate = true; };
    auto* child = start();
    // Stopping closes the input at once, sends terminate after 3 s and kills 2 s later, 5 s in
    // all. The exit is logged as asked for and does not reach onExit.
    core->stop();
    EXPECT_TRUE(child->stdinClosed);
    clock.advance(2999ms);
    EXPECT_EQ(child->terminateCalls, 0);
    clock.advance(1ms);
    EXPECT_EQ(child->terminateCalls, 1);
    EXPECT_TRUE(child->running());
    clock.advance(2s);
    EXPECT_EQ(child->killCalls, 1);
    EXPECT_FALSE(child->running());
    pump();
    EXPECT_TRUE(logged("core exited with status 9 (asked to)"));
    EXPECT_TRUE(exits.empty());
    core->stop();  // nothing runs: nothing happens
    EXPECT_TRUE(exits.empty());
}

TEST_F(CoreProcessTest, WaitForExitTerminatesThenKillsAChildThatWillNotLeave) {
    launcher.configure = [](FakeChildProcess& c) { c.ignoresTerminate = true; };
    auto* child = start();
    const auto pid = child->pid();
    QPointer<ChildProcess> handle(child);
    bool done = false;
    // The lambda takes its data as parameters, because a coroutine copies those into its frame,
    // whereas captures would die with the temporary closure at the end of this statement. The
    // references point at objects that outlive the wait.
    auto waiting = [](CoreProcess& core, QPointer<ChildProcess> h, bool& flag) -> QCoro::Task<> {
        co_await core.waitForExit(h);
        flag = true;
    }(*core, handle, done);
    // The terminate falls between 4.9 s and 5.1 s after the wait began, and the kill within the
    // next 2 s.
    clock.advance(4900ms);
    EXPECT_EQ(child->terminateCalls, 0);
    clock.advance(200ms);
    EXPECT_EQ(child->terminateCalls, 1);
    EXPECT_FALSE(done) << "terminate was ignored; the wait goes on";
    clock.advance(2s);
    EXPECT_EQ(child->killCalls, 1);
    // Lets the child's exit reach the waiting coroutine.
    pump();
    EXPECT_TRUE(done);
    EXPECT_TRUE(logged("core ignored the request to stop (pid " + std::to_string(pid) + "); ending it"));

    bool goneDone = false;
    // An empty pointer finishes without suspending, so the flag is set before any pumping.
    auto second = [](CoreProcess& core, bool& flag) -> QCoro::Task<> {
        co_await core.waitForExit(QPointer<ChildProcess>());
        flag = true;
    }(*core, goneDone);
    EXPECT_TRUE(goneDone) << "a child that is gone needs no wait";
}

TEST_F(CoreProcessTest, EachRuntimeKeepsItsOwnStoppedOnPurposeMark) {
    // A child that stays when its input closes has to be terminated, which gives the status 15
    // seen below.
    launcher.configure = [](FakeChildProcess& c) { c.exitsOnStdinClose = false; };
    auto* first = start();
    start();  // replaces the first: it was asked to go, and the second starts once it has
    clock.advance(1s);
    pump();
    auto* second = launcher.last();
    ASSERT_NE(first, second);
    pump();
    EXPECT_TRUE(logged("core exited with status 15 (asked to)"));
    EXPECT_TRUE(exits.empty());
    // Nobody asked the second child to leave, so its exit is reported; the mark on the first must
    // not carry over.
    second->exit(2);
    pump();
    EXPECT_EQ(exits, std::vector<int>{2});
    EXPECT_TRUE(logged("core exited with status 2"));
    EXPECT_FALSE(core->process());
}

TEST_F(CoreProcessTest, TheSixthUnaskedExitWithinTenMinutesReportsMinusOne) {
    for (int i = 0; i < 7; ++i) {
        // Exits fall at 0, 100, 200, 300, 400 and 500 s, and the sixth is the one reported as -1.
        // The seventh comes at 1200 s, when the other six are more than ten minutes old, so its
        // real status is reported again.
        clock.advance(i == 6 ? 700s : (i == 0 ? 0s : 100s));
        auto* child = start();
        child->exit(4);
        pump();
    }
    EXPECT_EQ(exits, (std::vector<int>{4, 4, 4, 4, 4, -1, 4}));
}

TEST_F(CoreProcessTest, APreviousRuntimeThatIgnoresItsStopNeverBlocksTheStart) {
    launcher.configure = [](FakeChildProcess& c) { c.ignoresTerminate = true; };
    auto* first = start();
    // Called directly, because the start() helper would advance the clock by the very second under
    // test.
    core->start(launch, config, "/usr/bin:/bin");
    EXPECT_EQ(launcher.last(), first) << "the successor waits for the previous runtime";
    EXPECT_EQ(first->terminateCalls, 0);
    EXPECT_EQ(first->killCalls, 0) << "start returned without waiting on the previous runtime";
    EXPECT_TRUE(core->startPending());
    // The previous child gets 1 s to leave by itself, then a terminate, then the kill once
    // killGrace has passed.
    clock.advance(1s);
    EXPECT_EQ(first->terminateCalls, 1);
    clock.advance(CoreProcess::killGrace);
    EXPECT_EQ(first->killCalls, 1);
    // Handling the exit of the first child is what sets off the waiting start.
    pump();
    ASSERT_NE(launcher.last(), first);
    EXPECT_TRUE(launcher.last()->running());
    EXPECT_FALSE(core->startPending());
    EXPECT_EQ(core->process(), launcher.last());
}

TEST_F(CoreProcessTest, ADeferredStartThatFailsIsReported) {
    auto* first = start();
    first->ignoresTerminate = true;
    std::vector<std::string> failures;
    core->onStartFailed = [&](const HostError& e) { failures.push_back(e.message()); };
    config.coreOverride = dir.filePath("gone.mjs").toStdString();
    // This call does not throw although the script is missing. With the first child still leaving,
    // the error comes through onStartFailed once the postponed start is tried.
    core->start(launch, config, "/usr/bin:/bin");
    clock.advance(1s + CoreProcess::killGrace);
    pump();
    EXPECT_EQ(failures, std::vector<std::string>{"This copy of Quillmere is missing its agent. Reinstall it."});
}

TEST_F(CoreProcessTest, ARuntimeThatStopsReadingIsTreatedAsDead) {
    launcher.configure = [](FakeChildProcess& c) { c.stopsReading = true; };
    auto* child = start();
    const auto pid = child->pid();
    // Each line is a little over 3 MiB, so ten would queue more than 30 MiB; the bound has to end
    // the loop earlier.
    const core::JSONObject big{{"fill", std::string(3 * 1024 * 1024, 'x')}};
    int written = 0;
    while (written < 10 && core->writeLine(big)) ++written;
    EXPECT_LT(written, 10) << "the queue grew without bound";
    EXPECT_LE(static_cast<std::size_t>(child->unread), kMaxQueuedChannelBytes);
    // The kill comes with no grace period, as the clock has not moved since the start.
    EXPECT_EQ(child->killCalls, 1);
    pump();
    EXPECT_TRUE(logged("core stopped reading its input (pid " + std::to_string(pid) + "); ending it"));
    EXPECT_EQ(exits, std::vector<int>{9}) << "an unasked exit: the supervision restarts it";
}

TEST_F(CoreProcessTest, PlantedLinksAtTheWorkFolderAndCoreLogAreNotFollowed) {
    const auto target = std::filesystem::path(dir.filePath("target").toStdString());
    std::filesystem::create_directories(target);
    std::filesystem::permissions(target, std::filesystem::perms(0755));

    // The work folder: the runtime does not start in the link's target.
    std::filesystem::create_directories(config.workFolder().parent_path());
    std::filesystem::create_directory_symlink(target, config.workFolder());
    EXPECT_THAT([&] { start(); }, ThrowsCode(HostError::Code::coreStartFailed)) << "started in a linked work folder";
    EXPECT_TRUE(!launcher.last() || !launcher.last()->started);
    // Removes the link itself, not the folder it leads to.
    std::filesystem::remove(config.workFolder());

    // A deleted logs folder comes back private.
    const auto logs = std::filesystem::path(dir.filePath("state/logs").toStdString());
    launch.logPath = (logs / "core.log").string();
    ASSERT_TRUE(start());
    struct stat st { };
    ASSERT_EQ(::stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(::stat(config.workFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing was written through the link, neither by the refused start nor by the one that
    // succeeded.
    EXPECT_EQ(std::filesystem::is_empty(target), true);
}

// A pipe nobody reads, or a link, planted at core.log: the start goes on at once without writing
// through it, and says so in the host's log.
TEST_F(CoreProcessTest, APlantedPipeOrLinkAtCoreLogIsNotOpenedAndIsLogged) {
    const auto coreLog = std::filesystem::path(launch.logPath);
    const auto theirs = std::filesystem::path(dir.filePath("theirs").toStdString());
    // Opening a pipe for writing normally waits until someone reads from it, so a start that
    // simply opened it would hang here.
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        std::filesystem::remove(coreLog);
        // Rewritten each round, so the size checked at the end is that of these 7 bytes.
        std::ofstream(theirs) << "theirs\n";
        if (pipe)
            ASSERT_EQ(::mkfifo(coreLog.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(theirs, coreLog);
        // The start still succeeds; what is given up is the record of the core's errors.
        ASSERT_TRUE(start());
        EXPECT_TRUE(logged("core.log cannot be opened as a regular file of ours, so the core's errors are not kept: " +
            launch.logPath));
        EXPECT_EQ(std::filesystem::file_size(theirs), 7u);
    }
}

// What the runtime writes on standard error is appended to core.log after what was there, and
// past 4 MiB core.log becomes core.log.1 (replacing the one before), as host.log does.
TEST_F(CoreProcessTest, CoreLogKeepsTheRuntimesErrorsAndRotatesPastItsBound) {
    std::ofstream(launch.logPath) << "before\n";
    auto* child = start();
    ASSERT_TRUE(child);
    child->emitErrorOutput("first words\n");
    QFile log(QString::fromStdString(launch.logPath));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Read straight after the write, without pumping, so the text has to be in the file by then.
    EXPECT_EQ(log.readAll(), "before\nfirst words\n");
    log.close();

    const QByteArray chunk(64 * 1024, 'e');
    // 12 MiB in pieces of 64 KiB is enough to rotate more than once, so an older core.log.1 gets
    // replaced too.
    const std::size_t total = 3 * CoreLog::maxFileBytes;
    for (std::size_t sent = 0; sent < total; sent += static_cast<std::size_t>(chunk.size()))
        child->emitErrorOutput(chunk);
    const auto previous = std::filesystem::path(launch.logPath + ".1");
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_LE(std::filesystem::file_size(launch.logPath), CoreLog::maxFileBytes);
    // A file is set aside once it has passed 4 MiB, so the previous one is larger than the bound,
    // but by no more than the chunk that took it over.
    EXPECT_LE(std::filesystem::file_size(previous), CoreLog::maxFileBytes + static_cast<std::size_t>(chunk.size()));
    EXPECT_GT(std::filesystem::file_size(previous), CoreLog::maxFileBytes);
}

// A pipe planted where the work folder belongs fails the start at once; nothing waits on it.
TEST_F(CoreProcessTest, APipeAtTheWorkFolderFailsTheStartAtOnce) {
    std::filesystem::create_directories(config.workFolder().parent_path());
    // Opening a pipe can block until its other end is opened, so a start that simply opened this
    // path could hang.
    ASSERT_EQ(::mkfifo(config.workFolder().c_str(), 0600), 0);
    EXPECT_THAT([&] { start(); },
        ThrowsCode(HostError::Code::coreStartFailed,
            Property(
                &HostError::message, "The work folder could not be made private: " + config.workFolder().string())));
    // last() is null when no child was made, which counts as not started.
    EXPECT_TRUE(!launcher.last() || !launcher.last()->started);
}
