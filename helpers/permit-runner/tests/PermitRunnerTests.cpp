#include "helpers/tests/RunProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <thread>

using quillmere::helpers::testing::Child;
using quillmere::helpers::testing::Invocation;
using quillmere::helpers::testing::invocation;
using quillmere::helpers::testing::Outcome;
using quillmere::helpers::testing::runProgram;

namespace {

const std::string launcher = PERMIT_RUNNER;
const std::string probe = SIGNAL_PROBE;

struct StatusCase {
    const char* name;
    std::vector<std::string> args;  // after the launcher's own name
    std::string err;
    int code;
};

TEST(PermitRunner, CommandLineTable) {
    const auto plain = std::filesystem::temp_directory_path() / ("permit-runner-plain-" + std::to_string(getpid()));
    { std::ofstream(plain) << "echo never\n"; }
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const StatusCase cases[] = {
        {"no program", {}, "usage: " + launcher + " program [args...]\n", 64},
        {"not on PATH", {"nonexistent"}, "could not start nonexistent (2)\n", 127},
        {"not executable", {plain.string()}, "could not start " + plain.string() + " (13)\n", 127},
        {"exit status", {"sh", "-c", "exit 3"}, "", 3},
        {"exit status 255", {"sh", "-c", "exit 255"}, "", 255},
        {"killed by SIGKILL", {"sh", "-c", "kill -9 $$"}, "", 128 + 9},
        {"killed by SIGSEGV", {"sh", "-c", "kill -SEGV $$"}, "", 128 + 11},
    };
    for (const auto& c : cases) {
        Invocation run = invocation({launcher});
        run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
        run.input = "";
        const Outcome o = runProgram(run);
        EXPECT_TRUE(o.exited()) << c.name;
        EXPECT_EQ(o.exitCode(), c.code) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
    }
    std::filesystem::remove(plain);
}

TEST(PermitRunner, ProgramGetsArgumentsEnvironmentFolderAndStreamsUnchanged) {
    const auto folder = std::filesystem::temp_directory_path();
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // The program is named as given ("./x" stays "./x"); a name without a slash is searched on PATH.
    const auto dir = std::filesystem::path(probe).parent_path().string();
    const auto name = std::filesystem::path(probe).filename().string();
    Invocation run = invocation({launcher, name, "args", "two words", ""});
    run.env = {{"PATH", dir + ":/usr/bin:/bin"}, {"PROBE_VALUE", "a=b c"}};
    run.input = "";
    const Outcome o = runProgram(run);
    std::filesystem::current_path(previous);
    EXPECT_EQ(o.exitCode(), 0);
    EXPECT_EQ(o.out, name + "\nargs\ntwo words\n\na=b c\n" + std::filesystem::canonical(folder).string() + "\n");
    EXPECT_EQ(o.err, "");
}

TEST(PermitRunner, TermToTheLauncherEndsAChildThatDoesNotCatchIt) {
    Child child(invocation({launcher, "sh", "-c", "echo ready; exec cat"}), true);
    ASSERT_NE(child.readUntil("ready\n").find("ready"), std::string::npos);
    kill(child.pid(), SIGTERM);
    const Outcome o = child.finish();
    EXPECT_TRUE(o.exited());
    EXPECT_EQ(o.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(o.err, "");
}

TEST(PermitRunner, IntReachesTheProgramOnceAndTheLauncherKeepsWaiting) {
    Child child(invocation({launcher, probe, "hold"}), true);
    child.readUntil("ready\n");
    kill(child.pid(), SIGINT);
    EXPECT_EQ(child.readUntil("INT\n"), "ready\nINT\n");
    int status = 0;
    EXPECT_EQ(waitpid(child.pid(), &status, WNOHANG), 0) << "the launcher ended before its program";
    child.closeInput();
    const Outcome o = child.finish();
    EXPECT_EQ(o.out, "ready\nINT\n");
    EXPECT_EQ(o.exitCode(), 0);
}

TEST(PermitRunner, AFailedWaitEndsTheLauncherWithStatusOne) {
    // With SIGCHLD ignored (inherited from the caller) the program is reaped by the system and the
    // wait fails with ECHILD; the launcher must end instead of waiting again.
    const Outcome o = runProgram(invocation({probe, "ignore-chld", launcher, "sh", "-c", "exit 3"}));
    EXPECT_EQ(o.exitCode(), 1);
    EXPECT_EQ(o.err, "");
}

TEST(PermitRunner, TermSoonAfterStartNeverLeavesTheProgramRunning) {
    // As a subreaper this test inherits an orphaned program, so "no child left" is checkable.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The signals are spread from the spawn of the launcher to a little past the moment its program
    // is known to run (measured once here, since sanitizer builds start much slower), and at least
    // over 0 to 5 ms, so some land before, some inside and some after the launcher's spawn.
    std::chrono::microseconds startup;
    {
        const auto begin = std::chrono::steady_clock::now();
        Child child(invocation({launcher, probe, "hold"}), true);
        child.readUntil("ready\n");
        startup = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    }
    // Its killed program was handed to this process when the launcher ended: reap it too.
    while (waitpid(-1, nullptr, 0) > 0) { }
    const auto spread = std::max(std::chrono::microseconds(5000), startup * 5 / 4);
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        Child child(invocation({launcher, probe, "hold"}), true);
        std::this_thread::sleep_for(spread * round / rounds);
        kill(child.pid(), SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid(), &status, 0), child.pid());
        EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGTERM : WEXITSTATUS(status) == 128 + SIGTERM)
            << "round " << round << " status " << status;
        const pid_t left = waitpid(-1, &status, WNOHANG);
        EXPECT_TRUE(left == -1 && errno == ECHILD) << "round " << round << ": a program outlived its launcher";
        if (left == 0) kill(-child.pid(), SIGKILL);
        while (waitpid(-1, &status, 0) > 0) { }
        child.forget();
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
