// The paired start against a real runtime process (node running a small stand-in script).
#include "host/shell/tests/ModelFixture.h"

#include "testing/cloud/LoopbackCloud.h"

#include <QStandardPaths>

#include <csignal>
#include <set>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

namespace {

// Runs the model against a real child process and checks what crosses between them: the launch
// line, the events coming back, the logs and how many processes are alive. SetUp points the config
// at node and the echo script and passes two file paths through the environment; the tests read
// those files back to learn the launch line and the pids. Config and environment have to be set
// before the model starts, because the child sees them only from its own start. Tests seed a
// pairing, start the model and spin until the core is idle before they look at results.
class RuntimeTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        const QString found = QStandardPaths::findExecutable("node");
        // The skip returns from SetUp here, yet TearDown still runs; pidFile is then empty, so
        // pids() finds no file and there is nothing to kill.
        if (found.isEmpty()) GTEST_SKIP() << "node is not installed";
        realProcesses = true;
        config.nodeOverride = found.toStdString();
        config.coreOverride = std::string(QUILLMERE_SOURCE_DIR) + "/host/core-link/tests/runtimes/echo-runtime.mjs";
        launchFile = dir.filePath("launch.json").toStdString();
        pidFile = dir.filePath("pids").toStdString();
        ::setenv("QUILLMERE_TEST_LAUNCH_FILE", launchFile.c_str(), 1);
        ::setenv("QUILLMERE_TEST_PID_FILE", pidFile.c_str(), 1);
        ::unsetenv("QUILLMERE_TEST_STUBBORN");
    }
    void TearDown() override {
        ModelTest::TearDown();
        // SIGKILL because it cannot be ignored, which matters after the test that sets
        // QUILLMERE_TEST_STUBBORN. The pids come from the file, so runtimes that the model has
        // already let go of are covered too.
        for (auto pid : pids()) ::kill(pid, SIGKILL);
        ::unsetenv("QUILLMERE_TEST_STUBBORN");
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        QFile f(QString::fromStdString(pidFile));
        // No file yet means that no runtime has written its pid, which counts as zero processes
        // rather than as an error.
        if (!f.open(QIODevice::ReadOnly)) return out;
        // Splitting "12\n34\n" gives "12", "34" and an empty last piece; without the check below,
        // that piece would become pid 0.
        for (const auto& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out.push_back(line.toInt());
        return out;
    }
    static bool alive(pid_t pid) {
        // In /proc the state letter follows the command name's closing parenthesis. An exited
        // child that its parent has not reaped yet still has this file, with state Z, so it is
        // counted as dead; a file that cannot be opened counts as dead as well.
        QFile stat(QString("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    }
    int aliveCount() const {
        int n = 0;
        for (auto pid : pids()) n += alive(pid) ? 1 : 0;
        return n;
    }
    std::string coreLog() const {
        QFile f(QString::fromStdString((config.logsFolder() / "core.log").string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    std::string launchFile, pidFile;
};

}  // namespace

TEST_F(RuntimeTest, APairedStartHandsTheRuntimeItsLaunchLineAndFollowsItsEvents) {
    seedPaired();
    makeModel().start();
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();

    QFile f(QString::fromStdString(launchFile));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto launch = nlohmann::json::parse(f.readAll().toStdString());
    // The key sets are compared for equality, so a key added to the launch line fails this test
    // just as a missing one does, and the list below has to change along with it.
    std::set<std::string> keys;
    for (const auto& [key, value] : launch.items()) keys.insert(key);
    const std::set<std::string> expected = {"protocol", "uid", "hostId", "email", "refreshToken", "accountSecret",
        "apiBase", "firebase", "catalogPath", "workRoot", "hostProtocol", "appVersion", "cli", "logPath", "claiming",
        "messagesAvailable"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(launch["protocol"], 1);
    EXPECT_EQ(launch["uid"], "uid-1");
    EXPECT_EQ(launch["accountSecret"], "KioqKioqKioqKioqKioqKg");
    EXPECT_EQ(launch["refreshToken"], "refresh-1");
    EXPECT_EQ(launch["claiming"], true);
    EXPECT_EQ(launch["cli"]["codex"], (nlohmann::json{{"ok", false}}));

    const auto log = hostLog();
    EXPECT_NE(log.find("core started (pid "), std::string::npos) << log;
    EXPECT_NE(log.find(", echo-runtime.mjs)"), std::string::npos) << log;
    EXPECT_NE(log.find("<- core ready core=stub protocol=1\n"), std::string::npos) << log;
    EXPECT_EQ(model->coreKind(), std::optional<std::string>("stub"));

    model->coreProcess().send(CoreCommand(CoreCommand::FakeRun{30}));
    // Waiting for the running state first keeps the next wait honest: the core is idle before the
    // run, so a lone wait for idle could pass before the run had begun.
    ASSERT_TRUE(spinUntil([&] { return model->core().isRunning(); })) << hostLog();
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog() << coreLog();
    EXPECT_TRUE(model->lastRunAt());

    const auto coreLog = config.logsFolder() / "core.log";
    QFile errors(QString::fromStdString(coreLog.string()));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_TRUE(errors.readAll().contains("stand-in runtime started"));
    struct stat st { };
    ASSERT_EQ(::stat(coreLog.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 lets only the owner read
    // and write the log, and 0700 below keeps the work folder to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config.workFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The environment variable is set before the start so that the child inherits it. The reload then
// has to get rid of a runtime that does not leave when asked, and the process count is checked
// after each step of the clock, not just at the end.
TEST_F(RuntimeTest, ReloadingARuntimeThatIgnoresTerminateLeavesAtMostOneAlive) {
    ::setenv("QUILLMERE_TEST_STUBBORN", "1", 1);
    seedPaired();
    makeModel().start();
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();
    model->reloadNow();
    // At most 300 steps of 100 ms, which is 30 s on the model's clock; the loop ends early once
    // the reload is done.
    for (int i = 0; i < 300 && !std::holds_alternative<ReloadState::Done>(model->reload().value); ++i) {
        advance(100ms);
        // The runtime is a real process: its exit after a kill is awaited as a condition.
        spinUntil([&] { return std::holds_alternative<ReloadState::Done>(model->reload().value); }, 20);
        ASSERT_LE(aliveCount(), 1) << "two runtimes alive at step " << i;
    }
    ASSERT_TRUE(std::holds_alternative<ReloadState::Done>(model->reload().value));
    // Two recorded pids prove that a second runtime really started; an idle core alone could still
    // be the first one. With one process alive and the first pid dead, the survivor is the new
    // runtime.
    ASSERT_TRUE(spinUntil([&] { return pids().size() == 2 && model->core() == CoreState::idle(); })) << hostLog();
    EXPECT_EQ(aliveCount(), 1);
    EXPECT_FALSE(alive(pids().front()));
    EXPECT_NE(hostLog().find("(asked to)"), std::string::npos);
}

TEST_F(RuntimeTest, TheScriptedRuntimeAcceptsTheLaunchLineAndABelowFloorCopyStartsWithoutClaiming) {
    quillmere::testing::LoopbackCloud cloud;
    // A minimum host version of 99.0 puts this copy below the floor, while the protocol floor of 1
    // is met, so the version alone is what turns claiming off.
    cloud.setFloors(
        {{"protocol", 1}, {"min_protocol", 1}, {"min_host_version", "99.0"}, {"cli_floors", nlohmann::json::object()}});
    config.apiBase = QUrl(QString::fromStdString(cloud.origin()));
    // The test runtime takes node's place and is given the script as its core. The script records
    // its input, emits ready and idle, and then keeps serving.
    config.nodeOverride = std::string(QUILLMERE_TEST_RUNTIME);
    const std::string recorded = dir.filePath("recorded").toStdString();
    const std::string scriptPath = dir.filePath("runtime.script").toStdString();
    std::ofstream(scriptPath) << "record " << recorded << "\n"
                              << "emit {\"event\":\"ready\",\"core\":\"test-runtime\"}\n"
                              << "emit {\"event\":\"idle\"}\n"
                              << "serve\n";
    config.coreOverride = scriptPath;
    seedPaired();
    makeModel().start();
    // The scripted runtime refuses a launch line without exactly the expected keys (status 78).
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();
    EXPECT_TRUE(model->belowMinVersion());
    EXPECT_TRUE(model->supervisor().drainReasons().contains("min-version"));
    QFile f(QString::fromStdString(recorded));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Only the first line is parsed, since the launch line comes first and commands sent later may
    // follow it in the same file.
    const auto launch = nlohmann::json::parse(f.readLine().toStdString());
    EXPECT_EQ(launch["claiming"], false);
    const auto log = hostLog();
    EXPECT_NE(log.find("<- core ready core=test-runtime\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("core exited"), std::string::npos) << log;
}

TEST_F(RuntimeTest, APlantedRuntimeInTheStartingFolderNeverRunsWhenTheLoginPathStartsWithDot) {
    // The folder the host is started from holds a "node" that would write a marker.
    const auto here = std::filesystem::path(dir.filePath("here").toStdString());
    const auto marker = dir.filePath("planted-ran").toStdString();
    std::filesystem::create_directories(here);
    std::ofstream(here / "node") << "#!/bin/sh\necho ran > " << marker << "\n";
    ::chmod((here / "node").c_str(), 0755);
    // The real node's path has to be copied before the override is cleared; clearing it is what
    // makes the model look node up through the login path.
    const auto realNode = std::filesystem::path(*config.nodeOverride);
    config.nodeOverride.reset();
    // The path begins with "." and then an empty entry, which by Unix convention also means the
    // current folder, so both spellings come before the real node's folder.
    shell->path = ".::" + realNode.parent_path().string() + ":/usr/bin:/bin";
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(here);
    seedPaired();
    makeModel().start();
    // The result is kept instead of asserted at once: the working folder belongs to the whole
    // process, and a failed ASSERT would return before it is put back.
    const bool idle = spinUntil([&] { return model->core() == CoreState::idle(); });
    std::filesystem::current_path(before);
    ASSERT_TRUE(idle) << hostLog();
    EXPECT_NE(hostLog().find(", echo-runtime.mjs)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted runtime ran";
}
