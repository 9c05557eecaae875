/*
 * Runs Shell against real programs and small scripts to check what a run reports, how the login
 * PATH is put together, which login shell is chosen and what environment is passed on. Each test
 * starts from a Setup and builds a Shell from it. The scripts stand in for a user's login shell
 * through the SHELL variable, so the results do not depend on the machine's own shell settings.
 */
#include "host/providers/tests/ProvidersFixture.h"

#include <csignal>

namespace quillmere::host {
// Sits in the namespace of Shell::Result because GoogleTest finds a printer by argument-dependent
// lookup.
void PrintTo(const Shell::Result& r, std::ostream* os) {
    *os << "{" << r.status << ", \"" << r.out << "\", \"" << r.err << "\", " << r.timedOut << "}";
}
}  // namespace quillmere::host

namespace quillmere::host::testing {
namespace {

using ShellTest = ProvidersFixture;

TEST_F(ShellTest, RunGivesStatusTextsAndTimeOut) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> arguments;
        double timeout;
        Shell::Result expected;
    };
    // The status is the exit code, the signal's number when a signal ended the program, or -1 when
    // it never started. The byte 0xFF is not valid UTF-8 and comes out as U+FFFD. In the last case
    // the background sleep inherits the output pipe, so waiting for the pipe to close would take
    // 30 s.
    const Case cases[] = {
        {"streams and status", "/bin/sh", {"-c", "printf abc; printf x >&2; exit 3"}, 5, {3, "abc", "x", false}},
        {"missing file", root + "/missing", {}, 60, {-1, "", "No such file or directory", false}},
        {"line then past the limit", "/bin/sh", {"-c", "echo line; exec sleep 5"}, 0.3, {SIGTERM, "line\n", "", true}},
        {"invalid UTF-8", "/bin/sh", {"-c", "printf 'a\\377b'"}, 5,
            {0,
                "a\xEF\xBF\xBD"
                "b",
                "", false}},
        {"ignores TERM", "/bin/sh", {"-c", "trap '' TERM; sleep 30"}, 1.5, {SIGKILL, "", "", true}},
        {"grandchild holds the pipe", "/bin/sh", {"-c", "sleep 30 & echo hi"}, 5, {0, "hi\n", "", false}},
    };
    const Shell shell(shellSetup());
    for (const auto& c : cases) {
        // The bound of 20 s lies below the 30 s sleeps and the 60 s limit of the missing file.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(wait(shell.run(c.path, c.arguments, std::nullopt, std::nullopt, c.timeout)), c.expected) << c.name;
        // Nothing waits for the sleeping children or for the limit of a start failure.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    }
}

TEST_F(ShellTest, LoginPATHKeepsAbsoluteEntriesThenTheProgramFolders) {
    const std::string tail = "/h/.local/bin:/h/.claude/local:/h/.npm-global/bin:/h/.bun/bin:/h/.volta/bin:"
                             "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // "/a::/b:rel:/usr/bin" keeps /a, /b and /usr/bin in that order. As /usr/bin is then already
    // present, it is left out of the fixed folders that follow.
    const Case cases[] = {
        {"empty, relative and repeated entries dropped", "printf '%s' '/a::/b:rel:/usr/bin'",
            "/a:/b:/usr/bin:/h/.local/bin:/h/.claude/local:/h/.npm-global/bin:/h/.bun/bin:/h/.volta/bin:"
            "/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin"},
        {"failing shell", "echo /x; exit 1", tail},
        {"shell printing nothing", "", tail},
    };
    for (const auto& c : cases) {
        const std::string fake = root + "/login-shell";
        write(fake, "#!/bin/sh\n" + c.script + "\n");
        ::chmod(fake.c_str(), 0755);
        auto setup = shellSetup();
        setup.environment["SHELL"] = fake;
        setup.environment["HOME"] = "/h";
        setup.home = "/h";
        Shell shell(setup);
        EXPECT_EQ(wait(shell.loginPATH()), c.expected) << c.name;
    }
    // A login shell that does not answer in time gives the folders alone.
    const std::string slow = root + "/slow-shell";
    // With exec the sleep replaces the shell process, so stopping it leaves no child behind.
    write(slow, "#!/bin/sh\nexec sleep 30\n");
    ::chmod(slow.c_str(), 0755);
    auto setup = shellSetup();
    setup.environment["SHELL"] = slow;
    // HOME is not set here, so the /h folders come from home alone.
    setup.home = "/h";
    setup.loginTimeout = 0.2;
    Shell shell(setup);
    EXPECT_EQ(wait(shell.loginPATH()), tail);
}

TEST_F(ShellTest, LoginShellIsAnAbsoluteSHELLElseTheUsersOwn) {
    for (const std::string value : {"", "zsh"}) {
        auto setup = shellSetup();
        setup.environment["SHELL"] = value;
        // Only the leading slash is checked, because the user's own shell differs between
        // machines.
        const auto chosen = Shell(setup).loginShell();
        EXPECT_TRUE(chosen.starts_with("/")) << value << " gave " << chosen;
    }
    auto setup = shellSetup();
    setup.environment["SHELL"] = "/usr/bin/fish";
    EXPECT_EQ(Shell(setup).loginShell(), "/usr/bin/fish");
}

TEST_F(ShellTest, EnvironmentSetsPATHAndDropsKeys) {
    Shell::Setup setup;
    setup.environment = {{"OPENAI_API_KEY", "k"}, {"ANTHROPIC_API_KEY", "k"}, {"CLAUDECODE", "1"},
        {"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"GEMINI_API_KEY", "k"}, {"NODE_OPTIONS", "-r x"}, {"LANG", "C"}};
    // Equality is exact: NODE_OPTIONS and LANG stay, PATH comes from the argument, and nothing
    // else may be added.
    EXPECT_EQ(Shell(setup).environment("/p:/q"),
        (Shell::Environment{{"PATH", "/p:/q"}, {"NODE_OPTIONS", "-r x"}, {"LANG", "C"}}));
}

}  // namespace
}  // namespace quillmere::host::testing
