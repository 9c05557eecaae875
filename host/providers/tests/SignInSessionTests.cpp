/*
 * Checks how a sign-in command's output is read and how its process is run and ended. SignInOutput
 * is fed chunks and picks out the page address and the request for a code. SignInSession is then
 * tried against a real script, where the test and the script talk through files in a shared
 * folder: the script leaves its arguments, the code or a pid, and waits for the file "go". A last
 * test uses a fake launcher to look at the start parameters and the exact bytes written. Events
 * must be pumped between steps, since a session learns of output and exits through the Qt event
 * loop.
 */
#include "host/core-link/HostLog.h"
#include "host/providers/SignInOutput.h"
#include "host/providers/SignInSession.h"
#include "platform/process/FakeChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <csignal>
#include <unistd.h>

using namespace quillmere::host;

namespace {

// Whether the process is gone or only a zombie waiting for its parent.
bool ended(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    // A process that is gone has no stat file, so failing to open it counts as ended.
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the search runs from the end. In "12 (sleep) Z 1" the state letter is two characters after
    // the last parenthesis. An empty read, when the process vanished after the open, also counts
    // as ended.
    const auto close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// The cases are about where the chunks are cut: the same text has to give the same result however
// it arrives.
struct OutputCase {
    const char* name;
    std::vector<std::string> chunks;
    bool finished;
    std::optional<std::string> pageURL;
    bool asksForCode;
};

}  // namespace

TEST(SignInOutput, FindsTheFirstCompleteAddressAndTheCodePromptOverChunks) {
    const std::vector<OutputCase> cases = {
        {"address and prompt in one chunk", {"Open https://a.test/x?y=1 then paste the code\n"}, false,
            "https://a.test/x?y=1", true},
        {"address split in its scheme", {"go to https:/", "/a.test/p next"}, false, "https://a.test/p", false},
        {"address open at the end of what arrived waits", {"go to https://a.test/ab"}, false, std::nullopt, false},
        {"and is completed by the next chunk", {"go to https://a.test/ab", "cd", "ef\tmore"}, false,
            "https://a.test/abcdef", false},
        {"or by the end of the output", {"go to https://a.test/ab"}, true, "https://a.test/ab", false},
        {"the first of two addresses", {"https://one.test/ https://two.test/ "}, false, "https://one.test/", false},
        {"a scheme with nothing after it is passed over", {"https:// then https://b.test/q\n"}, false,
            "https://b.test/q", false},
        {"a first address that is none leaves it absent", {"https://[broken then https://c.test/ "}, false,
            std::nullopt, false},
        {"prompt in capitals", {"ENTER YOUR VERIFICATION CODE"}, false, std::nullopt, true},
        {"prompt without middle words", {"Paste code"}, false, std::nullopt, true},
        {"prompt split over chunks", {"Paste your", " authorization code"}, false, std::nullopt, true},
        {"prompt split inside a word", {"Enter the sig", "n-in co", "de"}, false, std::nullopt, true},
        {"enter a code is no prompt", {"Enter a code"}, false, std::nullopt, false},
        {"type the code is no prompt", {"Type the code"}, false, std::nullopt, false},
        {"a character split between chunks decodes once", {"https://a.test/caf\xC3", "\xA9 "}, false,
            "https://a.test/caf\xC3\xA9", false},
        {"invalid bytes end an address as replacement characters", {"https://a.test/\xFF\xFE", " x"}, false,
            "https://a.test/\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"a character cut short by the end", {"https://a.test/z\xE2\x82"}, true, "https://a.test/z\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        SignInOutput output;
        for (const auto& chunk : c.chunks) output.feed(chunk);
        // Finishing settles what was still open, namely an address at the very end or half a
        // character.
        if (c.finished) output.finish();
        EXPECT_EQ(output.pageURL(), c.pageURL) << c.name;
        EXPECT_EQ(output.asksForCode(), c.asksForCode) << c.name;
    }
}

TEST(SignInOutput, WorkStaysBoundedOverLongOutputWithoutAnAddress) {
    SignInOutput output;
    const std::string noise(4096, 'x');
    // 256 times 4096 bytes is 1 MiB with no white space, one unbroken run. The space that opens
    // the next chunk separates the address from it.
    for (int i = 0; i < 256; ++i) output.feed(noise);
    output.feed(" https://late.test/ok enter your code ");
    EXPECT_EQ(output.pageURL(), std::optional<std::string>("https://late.test/ok"));
    EXPECT_TRUE(output.asksForCode());
}

namespace {

// Each test starts a named play of the script through startPlay, then spins the event loop until
// the session reaches the state it wants. The callback only counts, so a test can tell no end from
// one end or a repeated one.
class SignInSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 0;
        if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        std::filesystem::create_directories(root + "/home");
        log = std::make_unique<HostLog>(root + "/logs");
    }
    void TearDown() override {
        // The session goes first, while the log and the counter that its callback uses still
        // exist; settling then lets pending deletions run.
        session.reset();
        settle();
    }

    std::unique_ptr<SignInSession> make(CLIKind kind = CLIKind::claude) {
        SignInSession::Setup setup;
        setup.home = root + "/home";
        // Short, so that a command which ignores SIGTERM is killed soon and the test does not drag
        // on.
        setup.grace = std::chrono::milliseconds(100);
        return std::make_unique<SignInSession>(kind, setup);
    }
    std::map<std::string, std::string> env(const std::string& play) {
        // The script finds its play and the shared folder in these variables.
        return {{"PATH", "/usr/bin:/bin"}, {"QUILLMERE_FAKE_SIGNIN", play}, {"QUILLMERE_FAKE_SIGNIN_DIR", root}};
    }
    void startPlay(const std::string& play, CLIKind kind = CLIKind::claude) {
        session = make(kind);
        session->start(script, env(play), *log, [this] { ++ends; });
    }
    static void settle() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // Without a running event loop, processEvents leaves deferred deletions waiting, so they
        // are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class Pred> bool spinUntil(Pred pred, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Asks once more after the loop, so a condition that came true right at the time limit
        // still counts.
        return pred();
    }
    // A missing file reads as an empty string; use exists() where the difference matters.
    std::string read(const std::string& name) {
        std::ifstream in(root + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) { return std::filesystem::exists(root + "/" + name); }
    // Creating "go" is the signal that lets a waiting script carry on.
    void touch(const std::string& name) { std::ofstream(root + "/" + name) << ""; }
    std::string logText() {
        log->flush();
        return read("logs/host.log");
    }

    const std::string script = QUILLMERE_SOURCE_DIR "/testing/agents/fake-sign-in.sh";
    QTemporaryDir dir;
    std::string root;
    std::unique_ptr<HostLog> log;
    std::unique_ptr<SignInSession> session;
    int ends = 0;
};

}  // namespace

TEST_F(SignInSessionTest, AddressThenASplitPromptThenACodeEndsFinished) {
    startPlay("code");
    ASSERT_TRUE(spinUntil([&] { return session->pageURL().has_value(); }));
    EXPECT_EQ(session->pageURL(), std::optional<std::string>("https://signin.example.test/oauth?code=1&state=2"));
    // The script holds back the rest of its prompt until "go" exists, so pumping events here
    // cannot make the session want a code.
    settle();
    EXPECT_FALSE(session->wantsCode()) << "only half of the prompt has arrived";
    EXPECT_TRUE(session->hasProcess());
    EXPECT_TRUE(session->hasInput());

    touch("go");
    ASSERT_TRUE(spinUntil([&] { return session->wantsCode(); }));
    // Codes are trimmed before use: blanks alone leave nothing and are ignored, while "  ABC\n" is
    // sent as "ABC" with a single newline, as the file shows further down.
    session->submit("   ");
    EXPECT_FALSE(session->submitted()) << "an empty code is ignored";
    session->submit("  ABC\n");
    EXPECT_TRUE(session->submitted());
    EXPECT_FALSE(session->wantsCode());
    ASSERT_TRUE(spinUntil([&] { return session->phase() == SignInSession::Phase::finished(); }));
    EXPECT_EQ(read("code"), "ABC\n");
    EXPECT_EQ(session->pageURL(), std::optional<std::string>("https://signin.example.test/oauth?code=1&state=2"))
        << "a later address never replaces the first";
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(session->hasProcess());
    EXPECT_FALSE(session->hasInput());
    // The script writes its arguments on one line and the home folder from make() on the next.
    EXPECT_EQ(read("args"), "auth login --claudeai\n" + root + "/home\n");
    const auto text = logText();
    EXPECT_NE(text.find(" sign-in claude started in the browser\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" sign-in claude ended (exit 0)\n"), std::string::npos) << text;
    // After the end a further code has no effect; above all, it must not report a second end.
    session->submit("again");
    EXPECT_EQ(ends, 1);
}

TEST_F(SignInSessionTest, ACommandThatClosedItsInputFailsTheCodeWithoutHarmingTheHost) {
    startPlay("closed", CLIKind::codex);
    ASSERT_TRUE(spinUntil([&] { return session->wantsCode(); }));
    EXPECT_EQ(read("args"), "login\n" + root + "/home\n");
    // Writing to a pipe whose reader has closed raises SIGPIPE, which by default ends the whole
    // process, so reaching the next line is part of the test. The failure is set before submit
    // returns, hence no spinning before the checks.
    session->submit("123456");
    EXPECT_EQ(session->phase(), SignInSession::Phase::failed("The sign-in page closed. Try again."));
    EXPECT_FALSE(session->submitted());
    EXPECT_FALSE(session->hasInput());
    // The session stopped itself; its end is not reported to the caller.
    ASSERT_TRUE(spinUntil([&] { return !session->hasProcess(); }));
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(::getppid() > 0, true) << "the host is still here";
}

TEST_F(SignInSessionTest, StopEndsACommandThatIgnoresTermAndItsHelperWithoutTellingTheCaller) {
    startPlay("stubborn", CLIKind::antigravity);
    ASSERT_TRUE(spinUntil([&] { return exists("helper.pid"); }));
    const pid_t helper = std::stoi(read("helper.pid"));
    touch("go");
    ASSERT_TRUE(spinUntil([&] { return session->pageURL().has_value(); }));
    // The input closes at once, but the process lives on until the grace time has passed, because
    // it ignores SIGTERM.
    session->stop();
    EXPECT_FALSE(session->hasInput());
    ASSERT_TRUE(spinUntil([&] { return !session->hasProcess(); }));
    EXPECT_EQ(session->phase(), SignInSession::Phase::failed("Sign-in was cancelled."));
    // An end caused by stop is the caller's own doing, so the callback stays silent.
    EXPECT_EQ(ends, 0);
    const auto text = logText();
    // For a command ended by a signal, the log gives the signal's number as the exit value, here
    // SIGKILL.
    EXPECT_NE(text.find(" sign-in antigravity ended (exit " + std::to_string(SIGKILL) + ")\n"), std::string::npos)
        << text;
    EXPECT_EQ(read("args"), "acp --login\n" + root + "/home\n");
    // The helper is a separate process started by the command, so killing the command alone would
    // leave it running. A zombie is accepted, as its new parent may not have collected it yet.
    EXPECT_TRUE(spinUntil([&] { return ended(helper); })) << "the helper lingers";
}

TEST_F(SignInSessionTest, ANonZeroExitAndALaunchFailureEachEndOnce) {
    startPlay("fail");
    ASSERT_TRUE(spinUntil([&] { return !session->hasProcess(); }));
    EXPECT_EQ(session->phase(), SignInSession::Phase::failed("Sign-in did not finish. Try again."));
    EXPECT_EQ(ends, 1);
    EXPECT_NE(logText().find(" sign-in claude ended (exit 3)\n"), std::string::npos);

    ends = 0;
    // The assignment destroys the first session, so its callback cannot add to the counter that
    // was just reset.
    session = make();
    session->start(root + "/no-such-program", env("code"), *log, [this] { ++ends; });
    // A failed launch is reported before start returns, so the callback must be ready to run
    // inside that call.
    EXPECT_EQ(ends, 1);
    ASSERT_TRUE(std::holds_alternative<SignInSession::Phase::Failed>(session->phase().value));
    // Only the start of the text is compared, because the reason after it comes from the system.
    EXPECT_EQ(
        std::get<SignInSession::Phase::Failed>(session->phase().value).text.rfind("Sign-in could not start: ", 0), 0u);
    EXPECT_FALSE(session->hasProcess());
    const auto text = logText();
    // The first and last match at the same position mean a single occurrence, so the failed launch
    // logged no start.
    EXPECT_EQ(text.find("sign-in claude started"), text.rfind("sign-in claude started"))
        << "only the first play started";
    // Gives a late second report the chance to arrive before the count is checked again.
    settle();
    EXPECT_EQ(ends, 1);
}

// No process runs here: the fake child records what it was started with and what was written to
// it, and the test plays its output by hand.
TEST(SignInSessionFake, TheCommandLineEnvironmentAndPipesAreAsTheAgentNeeds) {
    static int argc = 0;
    if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);
    QTemporaryDir dir;
    HostLog log(dir.path().toStdString());
    for (const auto kind : allCLIKinds) {
        // Declared before the session so that it outlives it; the session holds only a pointer to
        // the launcher.
        quillmere::platform::FakeProcessLauncher launcher;
        SignInSession::Setup setup;
        setup.launcher = &launcher;
        setup.home = "/home/ada";
        SignInSession session(kind, setup);
        session.start("/opt/agent", {{"PATH", "/p"}, {"A", "b"}}, log, [] {});
        auto* child = launcher.last();
        ASSERT_TRUE(child);
        EXPECT_EQ(child->spec.program, "/opt/agent");
        EXPECT_EQ(child->spec.workingDirectory, "/home/ada");
        // One merged stream means a prompt is seen whether the command writes it to its output or
        // its error stream.
        EXPECT_TRUE(child->spec.mergedOutput);
        // A group of its own lets a signal reach the command's helpers without touching the host.
        EXPECT_TRUE(child->spec.ownProcessGroup);
        EXPECT_EQ(child->spec.environment.value("A"), "b");
        QStringList expected;
        for (const auto& word : SignInSession::arguments(kind)) expected << QString::fromStdString(word);
        EXPECT_EQ(child->spec.arguments, expected);
        // No code is wanted yet: nothing is written.
        session.submit("123");
        EXPECT_TRUE(child->written.isEmpty());
        // No newline follows, as a command waiting for input leaves the line open; the prompt has
        // to be recognised all the same.
        child->emitOutput("Paste the code");
        session.submit("123");
        // The first code used up the session's only chance, so "456" is dropped and the written
        // bytes stay "123\n".
        session.submit("456");
        EXPECT_EQ(child->written, QByteArray("123\n")) << "one code per session";
        child->emitOutput("Paste the code");
        EXPECT_FALSE(session.wantsCode()) << "a repeated prompt after a code was sent";
    }
    // The loop compares the launch with this same function, so the literal words are checked here
    // to catch a change in the function itself.
    EXPECT_EQ(SignInSession::arguments(CLIKind::claude), (std::vector<std::string>{"auth", "login", "--claudeai"}));
    EXPECT_EQ(SignInSession::arguments(CLIKind::codex), (std::vector<std::string>{"login"}));
    EXPECT_EQ(SignInSession::arguments(CLIKind::antigravity), (std::vector<std::string>{"acp", "--login"}));
}
