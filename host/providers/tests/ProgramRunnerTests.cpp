#include "host/providers/ProgramRunner.h"
#include "host/providers/tests/ProvidersFixture.h"

#include <qcoro/qcorotimer.h>

namespace quillmere::host::testing {
namespace {

using nlohmann::json;

class ProgramRunnerTest : public ProvidersFixture {
protected:
    void SetUp() override {
        ProvidersFixture::SetUp();
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        config.profile = "providers-test";
        config.nodeOverride = node;
        config.coreOverride = agents + "/fake-programs.mjs";
        auto setup = shellSetup();
        setup.environment["NODE_OPTIONS"] = "--require /nonexistent.js";
        setup.environment["ANTHROPIC_API_KEY"] = "sk-ant-secret";
        shell = std::make_shared<Shell>(setup);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::unique_ptr<ProgramRunner> runner(ProgramRunner::Limits limits = {}) {
        return std::make_unique<ProgramRunner>(config, *log, shell, limits);
    }
    void behave(json runs) { write(root + "/programs.json", json{{"log", root + "/runs.log"}, {"runs", runs}}.dump()); }
    static json reply(std::vector<json> events, std::string stderrText = "", int exit = 0) {
        std::string out;
        for (const auto& e : events) out += (e.is_string() ? e.get<std::string>() : e.dump()) + "\n";
        return json{{"stdout", out}, {"stderr", stderrText}, {"exit", exit}};
    }
    std::vector<std::string> programLines() {
        std::vector<std::string> lines;
        for (const auto& l : logLines())
            if (l.starts_with("programs: ")) lines.push_back(l);
        return lines;
    }

    HostConfig config;
    std::shared_ptr<Shell> shell;
};

TEST_F(ProgramRunnerTest, InstallOutcomes) {
    struct Case {
        const char* name;
        CLIKind kind;
        json reply;
        std::pair<bool, std::optional<std::string>> expected;
        std::string lastLine;
    };
    const Case cases[] = {
        {"installed despite reasons", CLIKind::claude,
            reply({json{{"event", "progress"}, {"reason", "slow"}},
                json{{"event", "installed"}, {"line", "claude 2.0 ready"}}}),
            {true, std::nullopt}, "programs: claude 2.0 ready"},
        {"the last reason counts", CLIKind::claude,
            reply({json{{"event", "failed"}, {"reason", "first"}}, "not json",
                      json{{"event", "x"}, {"reason", "second"}}},
                "", 1),
            {false, "Claude could not be installed. second"}, "programs: install claude failed: second"},
        {"ended without a word", CLIKind::codex, reply({}, "", 3),
            {false, "ChatGPT could not be installed. The download did not finish."},
            "programs: install codex failed: The download did not finish."},
    };
    for (const auto& c : cases) {
        behave(json{{"install " + ProgramRunner::installWord(c.kind), json::array({c.reply})}});
        EXPECT_EQ(wait(runner()->install(c.kind, "/p:/q")), c.expected) << c.name;
        EXPECT_EQ(programLines().back(), c.lastLine) << c.name;
    }
    const auto runs = calls(root + "/runs.log");
    ASSERT_FALSE(runs.empty());
    const auto folder = config.programsFolder().string();
    EXPECT_EQ(runs.back()["args"], json({"programs", "--dir", folder, "install", "codex"}));
    EXPECT_EQ(runs.back()["path"], "/p:/q");
    EXPECT_EQ(runs.back()["present"], json::array());
    EXPECT_EQ(runs.back()["cwd"], std::filesystem::temp_directory_path().string());
    struct stat st { };
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProgramRunnerTest, InstallTimeOutAndMissingRuntime) {
    behave(json{{"install agy", json::array({json{{"waitFor", root + "/never"}}})}});
    ProgramRunner::Limits limits;
    limits.install = 0.3;
    EXPECT_EQ(wait(runner(limits)->install(CLIKind::antigravity, "/p")),
        (std::pair<bool, std::optional<std::string>>{
            false, "Gemini could not be installed. The download took too long."}));

    config.coreOverride = root + "/no-core.mjs";
    EXPECT_EQ(wait(runner()->install(CLIKind::antigravity, "/p")),
        (std::pair<bool, std::optional<std::string>>{
            false, "Gemini could not be installed. This copy of Quillmere is missing its agent. Reinstall it."}));
    EXPECT_EQ(programLines().back(),
        "programs: install antigravity failed: This copy of Quillmere is missing its agent. Reinstall it.");
    EXPECT_FALSE(wait(runner()->update("/p")));
}

TEST_F(ProgramRunnerTest, StandardErrorLogsTheLastFortyLinesMasked) {
    std::string err;
    for (int i = 1; i <= 100; ++i) err += "line " + std::to_string(i) + "\n\n";
    err += "token sk-live-0123456789\n";
    behave(json{{"install claude", json::array({reply({}, err, 1)})}});
    wait(runner()->install(CLIKind::claude, "/p"));
    auto lines = programLines();
    // "installing", 40 error lines, the failure.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[1], "programs: line 62");
    EXPECT_EQ(lines[39], "programs: line 100");
    EXPECT_EQ(lines[40], "programs: token [masked]");
}

TEST_F(ProgramRunnerTest, UpdateComparesSnapshotsAndLogsCheckedLines) {
    const json a = {{"name", "claude"}, {"bin", "/x/claude"}, {"version", "1.0"}};
    const json b = {{"name", "codex"}, {"bin", "/x/codex"}, {"version", "2.0"}};
    json bNewer = b;
    bNewer["version"] = "2.1";
    struct Case {
        const char* name;
        json before, after;
        bool changed;
    };
    const Case cases[] = {
        {"order does not matter", json{{"programs", {a, b}}}, json{{"programs", {b, a}}}, false},
        {"a new version", json{{"programs", {a, b}}}, json{{"programs", {a, bNewer}}}, true},
        {"no list in the first event", json{{"event", "status"}}, json{{"programs", json::array()}}, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root + "/runs.log");
        behave(json{{"status", json::array({reply({c.before, json{{"programs", {a}}}}), reply({c.after})})},
            {"update",
                json::array({reply({json{{"event", "checked"}, {"name", "claude"}, {"line", "up to date"}},
                    json{{"event", "checked"}, {"line", "nameless"}},
                    json{{"event", "other"}, {"name", "x"}, {"line", "skipped"}}})})}});
        EXPECT_EQ(wait(runner()->update("/p")), c.changed) << c.name;
        const auto lines = programLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "programs: claude: up to date") << c.name;
        EXPECT_EQ(lines.back(), "programs: ?: nameless") << c.name;
        EXPECT_EQ(calls(root + "/runs.log").size(), 3u) << c.name;
    }
}

TEST_F(ProgramRunnerTest, OneCommandAtATime) {
    behave(json{{"install claude",
                    json::array({json{{"waitFor", root + "/gate"},
                        {"stdout",
                            R"({"event":"installed"})"
                            "\n"}}})},
        {"status", json::array({reply({})})}, {"update", json::array({json{{"waitFor", root + "/gate"}}})}});
    auto r = runner();
    std::optional<std::pair<bool, std::optional<std::string>>> installed;
    auto install = [&]() -> QCoro::Task<> { installed = co_await r->install(CLIKind::claude, "/p"); };
    auto running = install();
    ASSERT_TRUE(r->busy());
    EXPECT_FALSE(wait(r->update("/p")));
    EXPECT_EQ(wait(r->install(CLIKind::codex, "/p")),
        (std::pair<bool, std::optional<std::string>>{
            false, "Another install or update is running. Try again in a minute."}));
    write(root + "/gate", "");
    wait(std::move(running));
    EXPECT_EQ(installed, (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
    EXPECT_FALSE(r->busy());

    std::filesystem::remove(root + "/gate");
    std::optional<bool> updated;
    auto update = [&]() -> QCoro::Task<> { updated = co_await r->update("/p"); };
    auto updating = update();
    ASSERT_TRUE(r->busy());
    EXPECT_EQ(
        wait(r->install(CLIKind::codex, "/p")).second, "Another install or update is running. Try again in a minute.");
    write(root + "/gate", "");
    wait(std::move(updating));
    EXPECT_EQ(updated, false);
    EXPECT_FALSE(r->busy());
}

TEST(ProgramRunnerRules, EventLinesAndLastLines) {
    const auto events = ProgramRunner::readEvents("{\"event\":\"a\"}\n\n[1]\nnot json\n{\"event\":\"b\"}\r\n{\"x\":1}");
    EXPECT_EQ(events, (std::vector<json>{json{{"event", "a"}}, json{{"event", "b"}}, json{{"x", 1}}}));
    EXPECT_EQ(ProgramRunner::lastLines("a\n\nb\nc\n", 2), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
}  // namespace quillmere::host::testing
