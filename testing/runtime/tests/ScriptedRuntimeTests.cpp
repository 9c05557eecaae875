/*
 * Runs the scripted runtime as a separate process and checks its exit status, output and error
 * text against what the host code writes. launch() builds a launch line the runtime accepts, and
 * the tests feed it unchanged or with one deliberate edit, followed by encoded commands. run()
 * sends everything in one go and closes the input, so a script sees end of input once it has read
 * the lines given. events() reads the output back through the host's own event parser.
 */
#include "host/core-link/CoreCommand.h"
#include "host/core-link/CoreEvent.h"
#include "host/core-link/CoreLaunch.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quillmere::host;
namespace fs = std::filesystem;

namespace {

CoreLaunch launch() {
    CoreLaunch l;
    l.uid = "u1";
    l.hostId = "h1";
    l.refreshToken = "rt";
    // Sixteen bytes encode to the 22 characters the launch check demands.
    l.accountSecret = CoreLaunch::base64URLNoPadding(std::vector<std::uint8_t>(16, 7));
    l.apiBase = "http://127.0.0.1:5001";
    l.firebase = {"key", "proj", "bucket", "127.0.0.1:9099", "127.0.0.1:8080", std::nullopt};
    l.catalogPath = "/tmp/q/catalog.json";
    l.workRoot = "/tmp/q/work";
    l.appVersion = "0.1.0";
    // One entry keeps its defaults and one is filled in, so both forms pass through the check.
    l.cli = {{"claude", {}}, {"codex", {"/usr/bin/codex", "1", std::nullopt, true}}};
    l.logPath = "/tmp/q/logs/core.log";
    l.computer = CoreLaunch::Computer{"/opt/q/computer", false, false};
    l.orvoRotation = CoreLaunch::Rotation{"r", "p", "v", std::nullopt};
    return l;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the scripted runtime over `script`, feeding it `input` and then closing its input.
Outcome run(const std::string& script, const std::string& input) {
    static int counter = 0;
    // The process id separates test processes running at the same time, and the counter separates
    // calls within one.
    const fs::path file = fs::temp_directory_path() /
        ("quillmere-runtime-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".script");
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // on disk before the process starts.
    std::ofstream(file) << script;
    QProcess p;
    p.start(QStringLiteral(QUILLMERE_TEST_RUNTIME), {QString::fromStdString(file.string())});
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input.data(), static_cast<qint64>(input.size()));
    // A script without an exit ends by serving until its input closes; with the channel left open,
    // the wait below would run into its limit.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(20000));
    // Removed after the process has ended, because the runtime reads its script line by line while
    // it runs.
    fs::remove(file);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

std::vector<CoreEvent> events(const std::string& out) {
    std::vector<CoreEvent> list;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines that yield no event are dropped, so comparing the lists does not reveal them.
        if (auto e = CoreEvent::fromLine(line, std::chrono::system_clock::now())) list.push_back(*e);
    }
    return list;
}

// The command's line already ends in a line feed, so commands can be joined directly, whereas the
// launch line needs one added.
std::string commandLine(const CoreCommand& c) { return *c.line(); }

}  // namespace

TEST(ScriptedRuntimeTests, FollowsTheBasicScript) {
    std::ifstream in(std::string(QUILLMERE_TEST_RUNTIME_SCRIPTS) + "/basic.script");
    std::stringstream script;
    script << in.rdbuf();
    const std::string input = launch().encode() + "\n" +
        commandLine(CoreCommand::Drain{CoreCommand::DrainMode::now, "quit"}) + commandLine(CoreCommand::RekeyCheck{});
    Outcome r = run(script.str(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole list is compared, so an extra, missing or reordered event fails the test. The
    // runtime answers input lines in the order it reads them, which puts the drain's answer before
    // the rekey check's.
    EXPECT_EQ(events(r.out),
        (std::vector<CoreEvent>{CoreEvent::Ready{"test-runtime"}, CoreEvent::Idle{}, CoreEvent::DrainComplete{},
            CoreEvent::PhraseCheck{true, std::nullopt}}));
}

TEST(ScriptedRuntimeTests, RefusesLaunchLinesThatBreakTheContract) {
    auto base = launch().json();
    struct Case {
        std::string name;
        std::string line;
        std::string reason;
    };
    // Works on a copy of the valid object, so a case differs from an accepted line by one key and
    // the reason can be traced to it.
    auto without = [&](const char* key) {
        auto o = base;
        o.erase(key);
        return quillmere::core::writeWireJSON(quillmere::core::JSONValue(o));
    };
    auto with = [&](const char* key, quillmere::core::JSONValue v) {
        auto o = base;
        o[key] = std::move(v);
        return quillmere::core::writeWireJSON(quillmere::core::JSONValue(o));
    };
    // The edit is made on the encoded text, because a JSON value cannot tell an escaped slash from
    // a plain one. 11 is the length of /tmp/q/work.
    std::string escaped = launch().encode();
    escaped.replace(escaped.find("/tmp/q/work"), 11, "\\/tmp\\/q\\/work");
    std::vector<Case> cases = {
        {"missing uid", without("uid"), "lacks \"uid\""},
        {"missing claiming", without("claiming"), "lacks \"claiming\""},
        {"orvoEnabled written", with("orvoEnabled", true), "unexpected key \"orvoEnabled\""},
        {"protocol 2", with("protocol", 2), "\"protocol\" is not 1"},
        {"short secret", with("accountSecret", "abc"), "\"accountSecret\" is not 16 bytes"},
        {"relative work root", with("workRoot", "work"), "\"workRoot\" is not an absolute path"},
        {"escaped slashes", escaped, "escapes slashes"},
        {"not JSON", "hello", "is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script would print an event if it ever started, which makes the empty output below
        // proof that the refusal came first.
        Outcome r = run("emit {\"event\":\"ready\"}\n", c.line + "\n");
        EXPECT_EQ(r.status, 78);
        // The reasons in the table are fragments, so the text around them may change without
        // breaking the cases.
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "a refused launch starts nothing";
    }
}

TEST(ScriptedRuntimeTests, ABackslashBeforeASlashInsideATextIsNotAnEscapedSlash) {
    struct Case {
        std::string written;  // the refresh token as it stands in the line, between the quotes
        bool accepted;
    };
    std::vector<Case> cases = {
        {R"(a\\/b)", true},                      // an escaped backslash, then a plain slash
        {R"(a\\\\/b)", true},                    // two escaped backslashes, then a plain slash
        {R"(a/b\\)", true}, {R"(a\/b)", false},  // an escaped slash
        {R"(a\\\/b)", false},                    // an escaped backslash, then an escaped slash
    };
    // The token is swapped inside the encoded line, because writing it through the encoder would
    // escape the backslashes again. The assertion guards the replace below, which would throw if
    // the token were not found.
    const std::string line = launch().encode();
    const std::string token = R"("refreshToken":"rt")";
    ASSERT_NE(line.find(token), std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string edited = line;
        edited.replace(edited.find(token), token.size(), R"("refreshToken":")" + c.written + "\"");
        // An accepted line reaches the script, which exits with 0 at once; a refused one ends with
        // 78 before that.
        Outcome r = run("exit 0\n", edited + "\n");
        EXPECT_EQ(r.status, c.accepted ? 0 : 78) << r.err;
    }
}

TEST(ScriptedRuntimeTests, ChecksExpectedCommandsAndExits) {
    struct Case {
        std::string name;
        std::string script;
        std::string commands;
        int status;
        std::string out;
    };
    const std::string drain = commandLine(CoreCommand::Drain{CoreCommand::DrainMode::finish, "update"});
    const std::string network = commandLine(CoreCommand::Network{"wifi/lost"});
    // "expect" compares just the keys it names, while "expect-line" needs the exact text; the
    // runtime reads lines without their line feed, so it is cut from the expected command. Status
    // 3 shows that the script reached its own exit. In the early close case one drain meets the
    // first expectation and the second finds the input ended, giving 79. The split output joins
    // two raw pieces into one line, since nothing is added between them.
    std::vector<Case> cases = {
        {"matching expectations",
            "expect {\"cmd\":\"drain\",\"mode\":\"finish\"}\nexpect-line " + network.substr(0, network.size() - 1) +
                "\nemit ok\nexit 3\n",
            drain + network, 3, "ok\n"},
        {"wrong command", "expect {\"cmd\":\"resume\"}\nemit never\n", drain, 79, ""},
        {"input closed early", "expect {\"cmd\":\"drain\"}\nexpect {\"cmd\":\"drain\"}\n", drain, 79, ""},
        {"split and raw output", "emit-raw {\"event\":\nemit-raw \"idle\"}\\n\\r\\n\nexit 0\n", "", 0,
            "{\"event\":\"idle\"}\n\r\n"},
        {"environment variable", "env QUILLMERE_RUNTIME_TEST_MARK\nexit 0\n", "", 0,
            "{\"event\":\"env\",\"name\":\"QUILLMERE_RUNTIME_TEST_MARK\",\"value\":null}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run(c.script, launch().encode() + "\n" + c.commands);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ScriptedRuntimeTests, RecordsWhatTheHostWrote) {
    const fs::path record = fs::temp_directory_path() / ("quillmere-runtime-record-" + std::to_string(::getpid()));
    // The runtime opens the record for appending, so a file left by an earlier run would end up in
    // front of the new lines.
    fs::remove(record);
    const std::string input = launch().encode() + "\n" + commandLine(CoreCommand::Resume{});
    // The script has nothing after "record": the launch line is written by that directive, and the
    // resume command is recorded as the runtime serves to the end of its input.
    Outcome r = run("record " + record.string() + "\n", input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), input);
    fs::remove(record);
}
