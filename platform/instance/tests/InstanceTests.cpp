/*
 * Tests the single-instance guard across real processes, and the termination signals inside the
 * test process itself. The fixture starts probe programs that share one temporary folder for their
 * lock, reads their answers line by line, and ends them by closing their standard input or killing
 * them. A test waits for the holder's "primary" before it starts a rival for the same name, since
 * until then either copy could take the lock.
 */
#include "platform/instance/SingleInstance.h"
#include "platform/instance/TerminationSignals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <vector>

using namespace quillmere::platform;

namespace {

// QCoreApplication keeps references to argc and argv, so both are static. The application is made
// on first use, shared by later tests and not deleted.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "platform_instance_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        // A failed assertion can leave probes running; they are killed and waited for before their
        // QProcess objects and the folder go.
        for (auto& p : probes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QProcess& start(
        const std::string& name = "org.quillmere.host.instance", bool wait = false, const QString& socketFolder = {}) {
        // Held by pointer, so the references a test already has stay valid when a later start
        // grows the vector.
        probes.push_back(std::make_unique<QProcess>());
        auto& p = *probes.back();
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{
            dir.path(), socketFolder.isEmpty() ? dir.path() : socketFolder, QString::fromStdString(name)};
        if (wait) arguments << "wait";
        p.start(QUILLMERE_INSTANCE_PROBE, arguments);
        EXPECT_TRUE(p.waitForStarted(10000));
        return p;
    }
    // The next line the probe prints (waits for it, up to a generous limit).
    static QByteArray line(QProcess& p) {
        while (!p.canReadLine()) {
            // On a time-out or an ended probe, the marked text matches no expected line and shows
            // the partial output in the failed comparison.
            if (!p.waitForReadyRead(20000)) return "<nothing: " + p.readAll() + ">";
        }
        return p.readLine().trimmed();
    }
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> probes;
};

}  // namespace

TEST_F(InstanceTest, ASecondCopyHandsTheFirstItsReopenRequestAndLeaves) {
    auto& first = start();
    ASSERT_EQ(line(first), "primary");
    // The second round shows that the first copy still listens after it has served one request.
    for (int i = 0; i < 2; ++i) {
        auto& second = start();
        EXPECT_EQ(line(second), "secondary");
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), 3);
        EXPECT_EQ(line(first), "reopen") << "each later copy asks once";
    }
    // Another profile has its own guard.
    auto& other = start("org.quillmere.host.dev.instance");
    EXPECT_EQ(line(other), "primary");
    // End of input makes the probe leave its event loop and return from main, so the guard's
    // destructor runs, unlike after a kill.
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.filePath("org.quillmere.host.instance.socket").toStdString()));
    auto& next = start();
    EXPECT_EQ(line(next), "primary") << "a copy that ended frees the guard";
}

TEST_F(InstanceTest, ASuccessorWaitsForTheCopyItReplacesInsteadOfHandingItsRequestOver) {
    auto& first = start();
    ASSERT_EQ(line(first), "primary");
    auto& successor = start("org.quillmere.host.instance", /*wait=*/true);
    // While the first copy still runs, the successor neither leaves nor asks it to reopen.
    EXPECT_FALSE(successor.waitForReadyRead(300));
    // The first copy has to end within the successor's 20 s wait; the freed lock then makes the
    // successor primary.
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(20000));
    // The "primary" line was read above, so any output left here would be a reopen request.
    EXPECT_EQ(first.readAll(), "") << "the first copy was asked to reopen";
    EXPECT_EQ(line(successor), "primary");
}

TEST_F(InstanceTest, ACrashedCopyLeavesNoGuardBehind) {
    auto& first = start();
    ASSERT_EQ(line(first), "primary");
    // A kill runs no destructor: the kernel drops the lock, but the socket file stays.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_TRUE(std::filesystem::exists(dir.filePath("org.quillmere.host.instance.socket").toStdString()))
        << "a killed copy leaves its socket file";
    auto& next = start();
    ASSERT_EQ(line(next), "primary");
    // Becoming primary proves only that the lock was free; it takes another copy's request to
    // prove that the new socket listens.
    auto& later = start();
    EXPECT_EQ(line(later), "secondary");
    EXPECT_EQ(line(next), "reopen") << "the stale socket was replaced by a live one";
}

TEST_F(InstanceTest, CopiesStartedFromDifferentRuntimeFoldersStillMakeOne) {
    // A desktop session and a shell of the same user each have their own runtime folder.
    QTemporaryDir session, shell;
    auto& first = start("org.quillmere.host.instance", false, session.path());
    ASSERT_EQ(line(first), "primary");
    // The lock folder is the same, so this copy is secondary, but its own socket folder has no
    // listener. Only its role and exit code are checked, not that a reopen arrived.
    auto& second = start("org.quillmere.host.instance", false, shell.path());
    EXPECT_EQ(line(second), "secondary");
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 3);
}

TEST_F(InstanceTest, AFolderThatCannotHoldTheGuardIsReported) {
    SingleInstance guard(dir.filePath("missing/folder").toStdString(), "x");
    EXPECT_EQ(guard.acquire(), SingleInstance::Role::failed);
    EXPECT_NE(guard.failure().find(dir.filePath("missing/folder/x.lock").toStdString()), std::string::npos)
        << guard.failure();
    // Something planted at the lock's name that is not a file cannot hold it either.
    std::filesystem::create_directory(dir.filePath("x.lock").toStdString());
    SingleInstance planted(dir.path().toStdString(), "x");
    EXPECT_EQ(planted.acquire(), SingleInstance::Role::failed);
}

TEST(TerminationSignalsTest, EachEndingSignalArrivesOnTheEventLoop) {
    application();
    std::vector<int> seen;
    {
        TerminationSignals router;
        QObject::connect(&router, &TerminationSignals::received, [&](int s) { seen.push_back(s); });
        // Each raise returns after the handler has run, so the bytes are in the pipe in this order
        // before the event loop reads it. Without the router's handlers the first raise would end
        // the test process.
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::raise(s);
        // Stops once three signals were seen and gives up after ten passes, so a lost signal fails
        // the comparison instead of hanging the test.
        for (int i = 0; i < 10 && seen.size() < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    struct sigaction now = {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default comes back when the router goes";
}
