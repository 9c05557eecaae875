/*
 * Runs real /bin/sh children through SystemOneShotRunner and checks streams, exit status, time
 * limit, environment and output cap against the results the runner should return. Two tests also
 * look at what a run leaves behind, reading /proc for helper processes, children and descriptors
 * that should be gone. The upper time bounds lie far above the expected duration but below the
 * sleeps or limits a hanging run would wait for. The last test covers FakeOneShotRunner and starts
 * no process.
 */
#include "platform/process/OneShotRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <csignal>
#include <unistd.h>

using namespace quillmere::platform;
using namespace std::chrono_literals;

namespace quillmere::platform {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// OneShotResult; a failed comparison then shows the fields instead of raw bytes.
void PrintTo(const OneShotResult& r, std::ostream* os) {
    *os << "{" << r.status << ", \"" << r.out << "\", \"" << r.err << "\", " << r.timedOut << "}";
}
}  // namespace quillmere::platform

namespace {

OneShotSpec shell(
    const std::string& script, std::chrono::milliseconds timeout = 5000ms, std::chrono::milliseconds grace = 300ms) {
    OneShotSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"-c", script};
    spec.timeout = timeout;
    spec.grace = grace;
    return spec;
}

// The listing includes the descriptor opened for the listing itself. It takes the lowest free
// number, so two snapshots still match when nothing leaked in between.
std::set<std::string> openFds() {
    std::set<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(entry.path().filename());
    return fds;
}

// The kernel lists children under the thread that started them, so the files of all threads are
// joined. A file that cannot be opened adds nothing.
std::set<std::string> childPids() {
    std::set<std::string> pids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) pids.insert(pid);
    }
    return pids;
}

// A process counts as gone once it has no /proc entry or is a zombie (an adopting init may reap late).
bool gone(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    if (!in) return true;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may contain some itself, so the search runs from
    // the end: in "12 (a) b) Z 1" the state letter is two places after the last one.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Polls up to 2000 times with a pause of 1 ms, so a process gets at least two seconds to
// disappear.
bool becomesGone(const std::string& pid) {
    for (int i = 0; i < 2000; ++i) {
        if (gone(pid)) return true;
        std::this_thread::yield();
        usleep(1000);
    }
    return false;
}

TEST(OneShotRun, CollectsStreamsStatusAndTimeOut) {
    struct Case {
        const char* name;
        OneShotSpec spec;
        OneShotResult expected;
    };
    OneShotSpec missing;
    missing.program = "/nonexistent/program";
    // Twice the 30 s bound checked below, so a start failure that sat out its limit would fail the
    // test.
    missing.timeout = 60s;
    OneShotSpec badFolder = shell("echo no");
    badFolder.workingDirectory = "/nonexistent/folder";
    const Case cases[] = {
        {"streams and status", shell("printf abc; printf x >&2; exit 3"), {3, "abc", "x", false}},
        {"missing program", missing, {-1, "", "No such file or directory", false}},
        {"missing working folder", badFolder, {-1, "", "No such file or directory", false}},
        {"line then past the limit", shell("echo line; exec sleep 5", 300ms), {SIGTERM, "line\n", "", true}},
        {"stdin is empty", shell("cat; echo done"), {0, "done\n", "", false}},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(SystemOneShotRunner().run(c.spec), c.expected) << c.name;
        // A start failure does not wait for the limit.
        if (c.expected.status == -1) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
        }
    }
}

TEST(OneShotRun, EnvironmentAndFolderAreTheGivenOnes) {
    // HOME prints as nothing because the given map replaces the inherited environment instead of
    // adding to it.
    auto spec = shell("printf '%s|%s|' \"$ONLY\" \"$HOME\"; pwd");
    spec.environment = std::map<std::string, std::string>{{"ONLY", "this"}};
    spec.workingDirectory = "/tmp";
    EXPECT_EQ(SystemOneShotRunner().run(spec), (OneShotResult{0, "this||/tmp\n", "", false}));
}

TEST(OneShotRun, KeptOutputIsCappedPerStream) {
    // 100000 bytes are more than the cap plus a default 64 KiB pipe. A runner that stopped reading
    // at the cap would leave head blocked until the limit, and the status would not be 0. The 10
    // bytes on the other stream survive because the cap is not shared.
    auto spec = shell("head -c 100000 /dev/zero; head -c 10 /dev/zero >&2");
    spec.outputCap = 1000;
    const auto result = SystemOneShotRunner().run(spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.size(), 1000u);
    EXPECT_EQ(result.err.size(), 10u);
}

// An ignored signal stays ignored in the programs a shell starts, so in the first case both shell
// and sleep survive SIGTERM and need SIGKILL. In the second the shell exits at once with 0 while
// its sleep keeps the pipe open; that is a normal end, not a timeout.
TEST(OneShotRun, NoHangOnChildrenThatIgnoreTermOrLeaveHolders) {
    struct Case {
        const char* name;
        std::string script;
        int status;
        bool timedOut;
    };
    // Each prints the pid of the process that would outlive the run.
    const Case cases[] = {
        {"ignores TERM", "trap '' TERM; sleep 30 & echo $!; wait", SIGKILL, true},
        {"grandchild holds the pipe", "sleep 30 & echo $!", 0, false},
    };
    for (const auto& c : cases) {
        // The bound of 20 s is shorter than the 30 s sleep, so waiting for the sleep to end by
        // itself would show.
        const auto started = std::chrono::steady_clock::now();
        // The limit leaves the shell time to set its trap.
        const auto result = SystemOneShotRunner().run(shell(c.script, 1500ms, 200ms));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.timedOut, c.timedOut) << c.name;
        std::string pid = result.out;
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        // With an empty pid, gone() would open /proc/stat, which describes the whole system.
        ASSERT_FALSE(pid.empty()) << c.name;
        EXPECT_TRUE(becomesGone(pid)) << c.name << ": " << pid << " outlived the run";
    }
}

TEST(OneShotRun, ManyConcurrentRunsEachDeliverOneResultAndLeaveNothing) {
    const auto fdsBefore = openFds();
    const auto childrenBefore = childPids();
    constexpr int runs = 200;
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<OneShotResult> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i) {
        const std::string script = i % 3 == 0 ? "trap '' TERM; sleep 30"
            : i % 3 == 1                      ? "sleep 30 & echo hi"
                                              : "echo hi";
        // Only the TERM-ignoring children meet their limit; forks of a big test process queue up, so
        // the others get room enough to start.
        const auto limit = i % 3 == 0 ? 300ms : 60000ms;
        // The index, script and limit are copied because they change or go out of scope while the
        // thread is still running; only the results are shared by reference.
        threads.emplace_back(
            [&, i, script, limit] { results[i] = SystemOneShotRunner().run(shell(script, limit, 200ms)); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < runs; ++i) {
        if (i % 3 == 0) {
            // SIGTERM when the limit came before the shell had set its trap.
            EXPECT_TRUE(results[i] == (OneShotResult{SIGKILL, "", "", true}) ||
                results[i] == (OneShotResult{SIGTERM, "", "", true}))
                << i;
        } else {
            // Covers the plain echo and the one that leaves a sleep holding the pipe: both give
            // the same result.
            EXPECT_EQ(results[i], (OneShotResult{0, "hi\n", "", false})) << i;
        }
    }
    // Compared only after all threads are joined, since a run in progress has pipes and a child of
    // its own.
    EXPECT_EQ(openFds(), fdsBefore);
    EXPECT_EQ(childPids(), childrenBefore);
}

TEST(FakeOneShotRunner, RecordsCallsAndAnswers) {
    FakeOneShotRunner fake;
    fake.answer = [](const OneShotSpec& spec) { return OneShotResult{7, spec.program, "", false}; };
    const auto spec = shell("x");
    EXPECT_EQ(fake.run(spec), (OneShotResult{7, "/bin/sh", "", false}));
    EXPECT_EQ(fake.calls(), std::vector<OneShotSpec>{spec});
}

}  // namespace
