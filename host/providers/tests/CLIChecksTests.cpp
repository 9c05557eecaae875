#include "host/providers/CLIChecks.h"
#include "host/providers/tests/ProvidersFixture.h"

#include "core/text/AsciiText.h"

namespace quillmere::host {
void PrintTo(const CLIInfo& i, std::ostream* os) {
    *os << "{path " << i.path.value_or("-") << ", version " << i.version.value_or("-") << ", account "
        << i.account.value_or("-") << ", ok " << i.ok << ", problem " << i.problem.value_or("-") << ", below "
        << i.belowFloor << ", signIn " << i.needsSignIn << ", unreachable " << i.unreachable << ", limited "
        << i.limited << ", plan " << i.planMissing << "}";
}
}  // namespace quillmere::host

namespace quillmere::host::testing {
namespace {

using nlohmann::json;

class CLIChecksTest : public ProvidersFixture {
protected:
    CLIChecks checks(double answer = 20) {
        shell = std::make_shared<Shell>(shellSetup());
        CLIChecks::Setup setup;
        setup.shell = shell.get();
        setup.log = log.get();
        setup.home = root + "/home";
        setup.tempFolder = root + "/tmp";
        std::filesystem::create_directories(setup.tempFolder);
        setup.limits = {5, 5, answer, answer, answer};
        return CLIChecks(setup);
    }
    void behave(json rules) {
        write(root + "/behaviour.json", json{{"log", root + "/calls.log"}, {"rules", rules}}.dump());
    }
    std::shared_ptr<Shell> shell;
};

CLIInfo info(std::optional<std::string> path, std::optional<std::string> version, std::optional<std::string> account,
    bool ok, std::optional<std::string> problem) {
    CLIInfo i;
    i.path = std::move(path);
    i.version = std::move(version);
    i.account = std::move(account);
    i.ok = ok;
    i.problem = std::move(problem);
    return i;
}

TEST_F(CLIChecksTest, ChecksOverTheFakeAgents) {
    struct Case {
        const char* name;
        CLIKind kind;
        std::vector<std::string> files;  // fake agents to place, in PATH order
        json rules;
        std::optional<std::string> floor;
        bool wasWorking;
        std::function<CLIInfo(const std::string& root)> expected;
    };
    const std::string notAnswering = "Claude is not answering. Quillmere will check again shortly.";
    const std::vector<Case> cases = {
        {"below the floor", CLIKind::codex, {"a/codex"},
            json::array({{{"args", {"--version"}}, {"stdout", "codex-cli 0.9.1\n"}},
                {{"args", {"login", "status"}}, {"stdout", "Logged in using ChatGPT\n"}}}),
            "0.20.0", false,
            [](const std::string& r) {
                auto i = info(r + "/a/codex", "0.9.1", "ChatGPT plan", false,
                    "ChatGPT 0.9.1 is older than 0.20.0 and needs updating.");
                i.belowFloor = true;
                return i;
            }},
        {"newest copy by number", CLIKind::codex, {"a/codex", "b/codex"},
            json::array({{{"program", "/a/codex"}, {"args", {"--version"}}, {"stdout", "1.2.3"}},
                {{"program", "/b/codex"}, {"args", {"--version"}}, {"stdout", "codex 1.10.0"}},
                {{"args", {"login", "status"}}, {"stderr", "Not logged in, ChatGPT"}}}),
            std::nullopt, false,
            [](const std::string& r) { return info(r + "/b/codex", "1.10.0", std::nullopt, true, std::nullopt); }},
        {"version streams are separate lines", CLIKind::claude, {"a/claude"},
            json::array({{{"args", {"--version"}}, {"stdout", "1.2"}, {"stderr", "3.4"}},
                {{"args", {"auth", "status"}}, {"stdout", R"({"email":"me@example.com"})"}},
                {{"stdout", R"({"is_error":false,"result":"ok"})"}}}),
            "1.2", false,
            [](const std::string& r) { return info(r + "/a/claude", "1.2", "me@example.com", true, std::nullopt); }},
        {"refused call", CLIKind::claude, {"a/claude"},
            json::array(
                {{{"args", {"--version"}}, {"stdout", "2.0.1 (Claude Code)"}}, {{"stdout", R"({"is_error":true})"}}}),
            std::nullopt, false,
            [&](const std::string& r) {
                auto i = info(r + "/a/claude", "2.0.1", std::nullopt, false, notAnswering);
                i.unreachable = true;
                return i;
            }},
        {"sign-in needed", CLIKind::claude, {"a/claude"},
            json::array(
                {{{"args", {"--version"}}, {"stdout", "2.0.1"}}, {{"args", {"auth", "status"}}, {"stdout", "not json"}},
                    {{"stderr", "API Error: authentication_error Bearer abcdef.ghijk"}, {"exit", 1}}}),
            "", true,
            [](const std::string& r) {
                auto i = info(
                    r + "/a/claude", "2.0.1", std::nullopt, false, "Sign in to your AI subscription to run tasks.");
                i.needsSignIn = true;
                return i;
            }},
        {"another process is refreshing", CLIKind::claude, {"a/claude"},
            json::array({{{"args", {"--version"}}, {"stdout", "2.0.1"}},
                {{"stderr", "another claude code process is refreshing; run /login"}, {"exit", 1}}}),
            std::nullopt, false,
            [&](const std::string& r) {
                auto i = info(r + "/a/claude", "2.0.1", std::nullopt, false, notAnswering);
                i.unreachable = true;
                return i;
            }},
        {"limit and plan words", CLIKind::codex, {"a/codex"},
            json::array({{{"args", {"--version"}}, {"stdout", "0.30.0"}},
                {{"args", {"login", "status"}}, {"stdout", "Logged in using an API key"}},
                {{"stderr", "error 429: upgrade your plan"}, {"exit", 1}}}),
            "0.20.0", true,
            [](const std::string& r) {
                auto i = info(r + "/a/codex", "0.30.0", "API key", true, std::nullopt);
                i.unreachable = true;
                i.limited = true;
                return i;
            }},
        {"plan missing while working", CLIKind::antigravity, {"a/agy"},
            json::array({{{"args", {"--version"}}, {"stdout", "agy 1.0.0"}},
                {{"stdout", "This feature is not included in your plan"}, {"exit", 0}}}),
            std::nullopt, true,
            [](const std::string& r) {
                auto i = info(r + "/a/agy", "1.0.0", std::nullopt, false, std::nullopt);
                i.unreachable = true;
                i.planMissing = true;
                return i;
            }},
        {"usage answered", CLIKind::antigravity, {"a/agy"},
            json::array({{{"args", {"--version"}}, {"stdout", "agy 1.0.0"}}, {{"stdout", "Remaining 80%"}}}),
            std::nullopt, false,
            [](const std::string& r) { return info(r + "/a/agy", "1.0.0", std::nullopt, true, std::nullopt); }},
        {"world-writable candidate skipped", CLIKind::claude, {"a/claude!"}, json::array({{{"stdout", "1.0.0"}}}),
            std::nullopt, false,
            [](const std::string&) {
                return info(
                    std::nullopt, std::nullopt, std::nullopt, false, "Claude is not installed on this computer.");
            }},
        {"failed version runs", CLIKind::antigravity, {"a/agy"}, json::array({{{"exit", 1}, {"stdout", "1.0.0"}}}),
            std::nullopt, false,
            [](const std::string&) {
                return info(
                    std::nullopt, std::nullopt, std::nullopt, false, "Gemini is not installed on this computer.");
            }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root + "/a");
        std::filesystem::remove_all(root + "/b");
        std::filesystem::remove(root + "/calls.log");
        std::string path;
        for (auto file : c.files) {
            const bool open = file.ends_with("!");
            if (open) file.pop_back();
            agent(file, open ? 0777 : 0755);
            path += (path.empty() ? "" : ":") + root + "/" + std::filesystem::path(file).parent_path().string();
        }
        behave(c.rules);
        const auto result = wait(checks().check(c.kind, c.floor, c.wasWorking, path, std::nullopt, "checks"));
        EXPECT_EQ(result, c.expected(root)) << c.name;
        for (const auto& call : calls(root + "/calls.log")) {
            if (c.floor == "0.20.0" && !c.wasWorking) {
                EXPECT_NE(call["args"][0], "exec") << c.name;
            }
            if (call["args"][0] == "-p" || call["args"][0] == "exec" || call["args"][0] == "usage") {
                EXPECT_TRUE(call["cwd"].get<std::string>().starts_with(root + "/tmp/quillmere-host-check-")) << c.name;
            }
        }
        EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp")) << c.name << ": a check folder was left";
    }
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "checks: claude skipped " + root + "/a/claude: it is writable by everyone"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "checks: claude needs sign-in: API Error: authentication_error Bearer [masked]"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "checks: codex did not answer (not a sign-in problem): error 429: upgrade your plan"),
        lines.end());
}

TEST_F(CLIChecksTest, TimeOutKeepsAWorkingAgentAndNeverHangs) {
    for (const bool wasWorking : {true, false}) {
        agent("a/claude");
        behave(json::array(
            {{{"args", {"--version"}}, {"stdout", "1.0.0"}}, {{"args", {"auth", "status"}}, {"stdout", "{}"}},
                {{"ignoreTerm", true}, {"grandchild", true}, {"hang", true}}}));
        const auto result =
            wait(checks(0.5).check(CLIKind::claude, std::nullopt, wasWorking, root + "/a", std::nullopt, "test"));
        auto expected = info(root + "/a/claude", "1.0.0", std::nullopt, wasWorking,
            wasWorking ? std::nullopt
                       : std::optional<std::string>("Claude is not answering. Quillmere will check again shortly."));
        expected.unreachable = true;
        EXPECT_EQ(result, expected);
        EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp"));
    }
    const auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "test: claude did not answer (not a sign-in problem): no answer within 90 seconds"),
        lines.end());
}

TEST_F(CLIChecksTest, CandidatesPreferTheProgramsFolderForAgyAndDropSameFiles) {
    const auto dirAgy = agent("programs/agy");
    agent("a/agy");
    agent("a/claude");
    std::filesystem::create_directories(root + "/b");
    ::chmod((root + "/b").c_str(), 0700);
    std::filesystem::create_symlink(root + "/a/claude", root + "/b/claude");
    auto c = checks();
    const std::string path = root + "/a::" + root + "/b";
    EXPECT_EQ(c.candidates(CLIKind::antigravity, path, root + "/programs"), std::vector<std::string>{dirAgy});
    EXPECT_EQ(c.candidates(CLIKind::claude, path, root + "/programs"), std::vector<std::string>{root + "/a/claude"});
    // A folder others can write makes its programs unsafe, also through a link.
    ::chmod((root + "/a").c_str(), 0777);
    EXPECT_EQ(c.candidates(CLIKind::claude, root + "/b", std::nullopt), std::vector<std::string>{});
    EXPECT_EQ(CLIChecks::unsafeReason(root + "/b/claude"), "its folder is writable by everyone");
    ::chmod((root + "/a").c_str(), 0700);
    EXPECT_EQ(CLIChecks::unsafeReason(root + "/b/claude"), std::nullopt);
}

TEST(CLIChecksRules, VersionNumbers) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"tool 1.2.3-beta", "1.2.3"},
        {"v2 then 10.4", "10.4"},
        {"no number", std::nullopt},
        {"\u0661.\u0662.\u0663", std::nullopt},
        {"1.2.3.4", "1.2.3"},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(CLIChecks::versionNumber(text), expected) << text;
}

TEST(CLIChecksRules, SignInProblems) {
    const std::pair<const char*, bool> cases[] = {
        {"Error: authentication_error", true},
        {"You are Not logged in. Run codex login", true},
        {"OAuth token has expired", true},
        {"OAuth token \u00B7 expired", false},
        {"API Error: 401 {}", true},
        {"another claude code process is refreshing; please sign in again", false},
        {"temporary network issue: not logged in", false},
        {"usage limit reached", false},
        {"please run /login", true},
        {"path/login", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(CLIChecks::isSignInProblem(text), expected) << text;
}

TEST(CLIChecksRules, CodexAccounts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Logged in using ChatGPT", "ChatGPT plan"},
        {"Not logged in\nChatGPT", std::nullopt},
        {"Logged in using an API KEY", "API key"},
        {"something else", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(CLIChecks::codexAccount(text), expected) << text;
}

TEST(CLIChecksRules, PatternWorkIsBoundedOnHugeText) {
    // Long enough to make a backtracking pattern work hard; the text is capped before matching.
    const std::string huge(patternTextCap * 4, 'a');
    EXPECT_FALSE(CLIChecks::isSignInProblem(huge + " not logged in"));
    EXPECT_FALSE(CLIChecks::mentionsLimit(std::string(200000, ' ') + "remaining"));
    EXPECT_EQ(CLIChecks::versionNumber(huge + " 1.2"), std::nullopt);
}

TEST(CLIChecksRules, MaskingAndCutting) {
    const std::pair<std::string, std::string> masks[] = {
        {"Authorization: Bearer abc.def", "Authorization: Bearer [masked]"},
        {"key sk-ant-api03-xyz rejected", "key [masked] rejected"},
        {"id 0123456789abcdef0123456789abcdef!", "id [masked]!"},
        {"tok QWxhZGRpbjpvcGVuIHNlc2FtZQ0123456789abcdefGH=", "tok [masked]"},
        {"/usr/local/lib/node_modules/claude/cli.js failed", "/usr/local/lib/node_modules/claude/cli.js failed"},
    };
    for (const auto& [text, expected] : masks) EXPECT_EQ(maskTokens(text), expected) << text;
    EXPECT_EQ(core::text::firstCodePoints("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(core::text::firstCodePoints("ab", 300), "ab");
}

}  // namespace
}  // namespace quillmere::host::testing
