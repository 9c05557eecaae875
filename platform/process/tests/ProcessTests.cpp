/*
 * Drives QtChildProcess with real shell scripts in a temporary folder, and checks FakeChildProcess
 * separately for the behaviour other tests rely on. Output and exit arrive as signals, so a test
 * connects its handlers before start() and then pumps the Qt event loop with spinUntil() until the
 * expected state is reached. Scripts that must be caught in a certain state first print a word or
 * write a pid file, and the test waits for that before it acts. Process ends are confirmed through
 * the exited signal or through /proc.
 */
#include "platform/process/FakeChildProcess.h"
#include "platform/process/QtChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmere::platform;

namespace {

class QtChildProcessTest : public ::testing::Test {
protected:
    // QProcess needs an application object for its events. It is created once and left alive for
    // the rest of the program; argc is static because QCoreApplication keeps a reference to it.
    static void SetUpTestSuite() {
        static int argc = 0;
        if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);
    }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The child inherits the test's environment, so the shell finds sleep and similar tools
    // through PATH.
    ProcessSpec shell(const QString& script) {
        ProcessSpec spec;
        spec.program = "/bin/sh";
        spec.arguments = {"-c", script};
        spec.workingDirectory = dir.path();
        spec.environment = QProcessEnvironment::systemEnvironment();
        return spec;
    }
    // Each round handles events for up to 20 ms. The condition is evaluated once more at the end,
    // so an event handled in the last round before the deadline still counts.
    template <class Pred> bool spinUntil(Pred pred, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return pred();
    }
    // Removes the folder when the fixture is destroyed, which is after the children local to a
    // test body are gone.
    QTemporaryDir dir;
};

}  // namespace

// The log already exists with mode 0640, which differs from the 0600 of a newly created one, so
// both a truncated file and a changed mode would be noticed.
TEST_F(QtChildProcessTest, ChannelsEnvironmentFolderAndErrorLogReachTheChild) {
    const QString log = dir.filePath("core.log");
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\n");
    }
    ::chmod(QFile::encodeName(log).constData(), 0640);

    // The script blocks in read until the test writes a line, so its output proves that standard
    // input is connected.
    auto spec = shell("read line; echo \"got $line in $(pwd) with $GREETING\"; echo oops >&2; exit 3");
    spec.environment.insert("GREETING", "hello");
    spec.stderrFile = log;
    QtChildProcess child;
    QByteArray out;
    // Exit codes and signal numbers are not negative, so -100 means that exited has not been
    // emitted yet.
    int status = -100;
    QObject::connect(&child, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
    QObject::connect(&child, &ChildProcess::exited, [&](int s) { status = s; });
    child.start(spec);
    EXPECT_GT(child.pid(), 0);
    // start() returns only once the child is running, so write() can be called at once without
    // spinning the event loop.
    ASSERT_TRUE(child.write("first\n"));
    ASSERT_TRUE(spinUntil([&] { return status != -100; }));
    EXPECT_EQ(status, 3);
    // The shell reports the resolved folder, which differs from dir.path() when the temporary
    // folder is reached through a link.
    EXPECT_EQ(out, QByteArray("got first in " + QDir(dir.path()).canonicalPath().toUtf8() + " with hello\n"));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old line\noops\n"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing log keeps its mode";
}

// errorsToCaller takes precedence over stderrFile: start() tests it first and then never prepares
// the file, which is why unused.log must not appear.
TEST_F(QtChildProcessTest, ErrorsCanComeBackToTheCallerApartFromTheOutput) {
    auto spec = shell("echo out; echo err >&2; echo more-err >&2");
    spec.errorsToCaller = true;
    spec.stderrFile = dir.filePath("unused.log");
    QtChildProcess child;
    QByteArray out, err;
    bool done = false;
    QObject::connect(&child, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
    QObject::connect(&child, &ChildProcess::errorOutput, [&](const QByteArray& c) { err += c; });
    QObject::connect(&child, &ChildProcess::exited, [&](int) { done = true; });
    child.start(spec);
    // Both streams are complete at this point, because the finished handler drains the two pipes
    // before it emits exited.
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, "err\nmore-err\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("unused.log")));
}

TEST_F(QtChildProcessTest, MissingErrorLogIsCreatedPrivateAndUnopenableOneFallsBackToNullDevice) {
    const QString log = dir.filePath("fresh.log");
    auto spec = shell("echo to-log >&2");
    spec.stderrFile = log;
    QtChildProcess child;
    bool done = false;
    QObject::connect(&child, &ChildProcess::exited, [&](int) { done = true; });
    child.start(spec);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The parent folder is missing, so the log cannot be created. start() then sends the errors to
    // the null device and the child still runs normally.
    auto nowhere = shell("echo lost >&2; echo fine");
    nowhere.stderrFile = dir.filePath("no/such/folder/core.log");
    QtChildProcess second;
    QByteArray out;
    bool secondDone = false;
    QObject::connect(&second, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
    QObject::connect(&second, &ChildProcess::exited, [&](int) { secondDone = true; });
    second.start(nowhere);
    ASSERT_TRUE(spinUntil([&] { return secondDone; }));
    EXPECT_EQ(out, QByteArray("fine\n"));
}

// start() waits for the program to be launched and turns a failure into an exception, so the
// caller learns of it without listening for a signal.
TEST_F(QtChildProcessTest, AProgramThatCannotRunThrows) {
    ProcessSpec spec;
    spec.program = dir.filePath("not-there");
    spec.workingDirectory = dir.path();
    QtChildProcess child;
    EXPECT_THROW(child.start(spec), ProcessError);
    EXPECT_FALSE(child.running());
}

TEST_F(QtChildProcessTest, TerminateIgnoredButKillEndsTheChild) {
    QtChildProcess child;
    int status = -100;
    QObject::connect(&child, &ChildProcess::exited, [&](int s) { status = s; });
    QByteArray out;
    QObject::connect(&child, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
    // "armed" is printed after the trap is set; a SIGTERM sent earlier would end the shell and the
    // test would prove nothing.
    child.start(shell("trap '' TERM; echo armed; while :; do sleep 0.05; done"));
    ASSERT_TRUE(spinUntil([&] { return out == "armed\n"; }));
    child.terminate();
    EXPECT_FALSE(child.waitForExited(300));
    EXPECT_TRUE(child.running());
    child.kill();
    ASSERT_TRUE(spinUntil([&] { return status != -100; }));
    // For a child ended by a signal, the exited signal carries the signal number, here 9.
    EXPECT_EQ(status, SIGKILL);
}

// Opening the log fails on the link, so the errors go to the null device. The file behind the link
// must keep its text and also its mode: 0644 would have become 0600 had it been treated as a fresh
// log.
TEST_F(QtChildProcessTest, ALinkPlantedAtTheErrorLogIsNotFollowed) {
    const QString target = dir.filePath("theirs.txt");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("theirs\n");
    }
    ::chmod(QFile::encodeName(target).constData(), 0644);
    const QString log = dir.filePath("core.log");
    ASSERT_TRUE(QFile::link(target, log));
    auto spec = shell("echo lost >&2");
    spec.stderrFile = log;
    QtChildProcess child;
    bool done = false;
    QObject::connect(&child, &ChildProcess::exited, [&](int) { done = true; });
    child.start(spec);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("theirs\n"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// sleep never reads its input. Of the 4 MiB written, a default pipe takes 64 KiB and the rest
// stays in QProcess's buffer, so more than 3 MiB must be counted as pending while each write()
// still returns true.
TEST_F(QtChildProcessTest, AChildThatStopsReadingNeverBlocksTheWriterAndItsInputIsCounted) {
    QtChildProcess child;
    child.start(shell("sleep 30"));
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(child.write(chunk));
    EXPECT_GT(child.pendingInput(), 3 * 1024 * 1024) << "what the pipe did not take waits, counted";
    child.kill();
    child.waitForExited(5000);
}

// This changes the whole test process. Only the dumpable flag is set back at the end; the core
// limit stays at zero for the tests that follow, as the hard limit was lowered too.
TEST(CoreDumps, TheProcessCanBeKeptOutOfCoreDumps) {
    ASSERT_TRUE(keepOutOfCoreDumps());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, 0u);
    // The sanitizers' leak check at exit needs to trace this process again.
    ::prctl(PR_SET_DUMPABLE, 1);
}

TEST_F(QtChildProcessTest, WritingToAChildThatClosedItsInputFailsWithoutKillingTheHost) {
    QtChildProcess child;
    QByteArray out;
    QObject::connect(&child, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
    // exec without a command closes standard input in the shell itself, so the pipe has no reader
    // left once "closed" arrives.
    child.start(shell("exec 0<&-; echo closed; sleep 5"));
    ASSERT_TRUE(spinUntil([&] { return out == "closed\n"; }));
    // A pipe with no reader: the write must fail (EPIPE), not raise a fatal SIGPIPE.
    EXPECT_FALSE(child.write(QByteArray(256 * 1024, 'x')));
    child.kill();
    child.waitForExited(5000);
    // Now write() refuses at its first check, because the child is no longer running.
    EXPECT_FALSE(child.write("late\n"));
}

// The death signal can only be seen when a host really dies, so a forked copy of the test plays
// the host. It exits with 0 once the child has written its pid, 2 when the start failed and 3 when
// the pid did not appear within about five seconds.
TEST_F(QtChildProcessTest, ChildDiesWhenTheHostDies) {
    const QString pidFile = dir.filePath("child.pid");
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // A stand-in host: starts the child, then dies abruptly.
        QtChildProcess child;
        // exec keeps the process id, so the pid the shell wrote is also that of the sleep.
        ProcessSpec spec = shell("echo $$ > '" + pidFile + "'; exec sleep 60");
        try {
            child.start(spec);
        } catch (...) {
            ::_exit(2);
        }
        // The shell creates the file before it writes the pid: wait for the whole line.
        for (int i = 0; i < 500; ++i) {
            QFile f(pidFile);
            // _exit() runs no destructors. A normal return would let ~QtChildProcess kill the
            // child, and the test would pass without the death signal.
            if (f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n')) ::_exit(0);
            ::usleep(10000);
        }
        ::_exit(3);
    }
    int status = 0;
    // Once waitpid() returns the host is dead, so from here on the child has to disappear by
    // itself.
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // toInt() gives 0 for text that is not a number, which the next check rejects.
    const pid_t grandchild = f.readAll().trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    // Polls for about five seconds, far less than the 60 s sleep, so the child cannot have ended
    // by itself in that time.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Gone, or a zombie waiting for its new parent to reap it.
        QFile stat(QString("/proc/%1/stat").arg(grandchild));
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the child outlived its host";
}

// The fake works without an event loop: the exit status is expected as soon as kill() returns. A
// terminate() that the child ignores is still counted, and a write after the exit is refused and
// not recorded.
TEST(FakeChildProcess, RecordsWritesAndPlaysTheChildsSide) {
    FakeProcessLauncher launcher;
    launcher.configure = [](FakeChildProcess& c) { c.ignoresTerminate = true; };
    auto child = launcher.create();
    auto* fake = launcher.last();
    ASSERT_EQ(fake, child.get());
    int status = -100;
    QObject::connect(child.get(), &ChildProcess::exited, [&](int s) { status = s; });
    child->start({});
    EXPECT_TRUE(child->write("a\n"));
    child->terminate();
    EXPECT_TRUE(child->running());
    child->kill();
    EXPECT_EQ(status, 9);
    EXPECT_FALSE(child->write("b\n"));
    EXPECT_EQ(fake->written, QByteArray("a\n"));
    EXPECT_EQ(fake->terminateCalls, 1);
}

// The order can be checked because both streams share one pipe; two pipes would carry no order
// between them. Merging also takes precedence over stderrFile, so the log is not created.
TEST_F(QtChildProcessTest, MergedOutputCarriesBothStreamsInTheOrderWritten) {
    QtChildProcess child;
    QByteArray out;
    int status = -100;
    QObject::connect(&child, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
    QObject::connect(&child, &ChildProcess::exited, [&](int s) { status = s; });
    auto spec = shell("echo one; echo two >&2; echo three");
    spec.mergedOutput = true;
    spec.stderrFile = dir.filePath("unused.log");
    child.start(spec);
    ASSERT_TRUE(spinUntil([&] { return status != -100; }));
    EXPECT_EQ(out, QByteArray("one\ntwo\nthree\n"));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(child.endedBySignal());
    EXPECT_FALSE(QFile::exists(dir.filePath("unused.log")));
}

namespace {

// Whether the process is gone or only a zombie waiting for its parent.
bool ended(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    // Searched from the end because the command name may contain parentheses. No parenthesis at
    // all means the read came back without a stat line, which counts as ended.
    const auto close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

}  // namespace

// Covers both ways a group stop can finish. A child that obeys SIGTERM exits with 15, and the exit
// handler kills the remaining helper at once. A child that ignores it lives until the timer sends
// SIGKILL to the whole group after 100 ms, and exits with 9.
TEST_F(QtChildProcessTest, AGroupStopEndsAChildThatIgnoresTermAndTheHelperItLeft) {
    const QString helperPid = dir.filePath("helper.pid");
    for (const bool ignoresTerm : {false, true}) {
        // The script waits until this file is not empty, so a pid left from the first pass would
        // let the second go on before its helper is ready.
        QFile::remove(helperPid);
        QtChildProcess child;
        QByteArray out;
        int status = -100;
        QObject::connect(&child, &ChildProcess::output, [&](const QByteArray& c) { out += c; });
        QObject::connect(&child, &ChildProcess::exited, [&](int s) { status = s; });
        // The helper ignores TERM as well and keeps the output pipe open.
        auto spec = shell(QString("%1 sh -c 'trap \"\" TERM; echo $$ > %2; exec sleep 30' & "
                                  "while [ ! -s %2 ]; do sleep 0.01; done; echo ready; "
                                  "while :; do sleep 0.05; done")
                              .arg(ignoresTerm ? "trap '' TERM;" : "", helperPid));
        spec.ownProcessGroup = true;
        spec.mergedOutput = true;
        child.start(spec);
        // The helper sets its trap before it writes its pid, and "ready" follows the pid, so from
        // here on the helper is known to ignore SIGTERM.
        ASSERT_TRUE(spinUntil([&] { return out.contains("ready"); })) << ignoresTerm;
        QFile f(helperPid);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const pid_t helper = f.readAll().trimmed().toInt();
        ASSERT_GT(helper, 0);
        // The child made itself leader of a new group, so the group id equals its pid. The host
        // must be outside that group, or the signals sent to it would hit the test as well.
        EXPECT_EQ(::getpgid(helper), static_cast<pid_t>(child.pid())) << "the helper is in the child's group";
        EXPECT_NE(::getpgid(0), static_cast<pid_t>(child.pid())) << "the host is not";

        child.stopGroup(std::chrono::milliseconds(100));
        ASSERT_TRUE(spinUntil([&] { return status != -100; })) << ignoresTerm;
        EXPECT_EQ(status, ignoresTerm ? SIGKILL : SIGTERM) << ignoresTerm;
        EXPECT_TRUE(child.endedBySignal());
        // The helper is not a child of the test and its end raises no signal here, so it is polled
        // through /proc.
        EXPECT_TRUE(spinUntil([&] { return ended(helper); })) << "the helper lingers; ignoresTerm " << ignoresTerm;
    }
}

// The fake only records the grace and does not act on it: a child that ignores the stop is still
// running right after the call, and one that obeys has already ended and counts as ended by a
// signal.
TEST(FakeChildProcess, AGroupStopIsCountedAndEndsTheChildUnlessItIgnoresTerm) {
    for (const bool ignores : {false, true}) {
        FakeProcessLauncher launcher;
        auto child = launcher.create();
        auto* fake = launcher.last();
        fake->ignoresTerminate = ignores;
        child->start(ProcessSpec{});
        child->stopGroup(std::chrono::milliseconds(250));
        EXPECT_EQ(fake->stopGroupCalls, 1);
        EXPECT_EQ(fake->stopGrace, std::chrono::milliseconds(250));
        EXPECT_EQ(child->running(), ignores);
        EXPECT_EQ(child->endedBySignal(), !ignores);
    }
}
