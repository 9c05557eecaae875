// The model's provider checks, recheck, test, install and sign-in, over a test-played agent check,
// a fake runtime and fake sign-in children.
#include "host/providers/ProgramRunner.h"
#include "host/providers/tests/FakeAgentCheck.h"
#include "host/shell/tests/ModelFixture.h"

#include <coroutine>
#include <future>

using namespace std::chrono_literals;

namespace quillmere::host::testing {
namespace {

// Builds the passing result; silent() and needsSignIn() start from it and then overturn single
// flags, so a change here reaches all three.
CLIInfo working(const std::string& path, const std::string& version, std::optional<std::string> account = {}) {
    CLIInfo info;
    info.path = path;
    info.version = version;
    info.account = std::move(account);
    info.ok = true;
    return info;
}
// Sets no path, version or ok, only the sentence. With displayName giving ChatGPT for codex, the
// sentence comes out as "ChatGPT is not installed on this computer.", which the model then shows
// as the failed check.
CLIInfo missing(CLIKind kind) {
    CLIInfo info;
    info.problem = displayName(kind) + " is not installed on this computer.";
    return info;
}
// Takes ok apart from unreachable, because the two can be true together: a program may pass its
// check and still count as having given no answer.
CLIInfo silent(const std::string& path, bool ok) {
    CLIInfo info = working(path, "1.0.0");
    info.ok = ok;
    info.unreachable = true;
    return info;
}
// Keeps the path although ok is false. That path makes the model start the program's own sign-in,
// where a result without one makes it install first.
CLIInfo needsSignIn(const std::string& path) {
    CLIInfo info = working(path, "1.0.0");
    info.ok = false;
    info.needsSignIn = true;
    info.problem = "Sign in to your AI subscription to run tasks.";
    return info;
}

// A login shell that answers only when the test opens the gate, over a runner the test plays.
struct GatedShell final : Shell {
    explicit GatedShell(Setup setup) : Shell(std::move(setup)) { }
    // The awaiter behind loginPATH(). It holds a plain pointer, so the shell must outlive every
    // coroutine parked here.
    struct Gate {
        GatedShell* shell;
        bool await_ready() const noexcept { return shell->open; }
        // Parks the caller without scheduling anything; only release() resumes it, and a coroutine
        // that is never released stays suspended.
        void await_suspend(std::coroutine_handle<> handle) { shell->waiting.push_back(handle); }
        void await_resume() const noexcept { }
    };
    QCoro::Task<std::string> loginPATH() override {
        co_await Gate{this};
        co_return "/usr/bin:/bin";
    }
    void release() {
        // Set before anyone is resumed, so a coroutine that asks for the PATH again while it runs
        // passes straight through instead of parking in a list nobody empties.
        open = true;
        // The list is moved out first: a resumed coroutine can then touch waiting without
        // disturbing this loop. The callers continue inside this call, in the order they arrived.
        for (auto handle : std::exchange(waiting, {})) handle.resume();
    }
    bool open = false;
    std::vector<std::coroutine_handle<>> waiting;
};

class ProviderModelTest : public ModelTest {
protected:
    void TearDown() override {
        // No check may stay suspended past the model.
        for (int i = 0; i < 5 && !fake->pending().empty(); ++i) {
            // An answer can lead the model to start further checks, hence the repeated rounds. The
            // limit of five keeps a model that goes on checking from hanging the teardown.
            fake->answerAll([](CLIKind kind) { return missing(kind); });
            settle();
        }
        ModelTest::TearDown();
    }

    // Without a shell the fixture's own one stays in the setup. The new model is built before the
    // old one is destroyed, and references to the old one dangle afterwards.
    AppModel& makeWith(std::shared_ptr<Shell> withShell = nullptr) {
        auto s = setup();
        s.agentCheck = fake;
        if (withShell) s.shell = std::move(withShell);
        model = std::make_unique<AppModel>(std::move(s));
        return *model;
    }
    // A paired model with its PATH known, not started.
    AppModel& paired() {
        // Sets the two things runChecks() requires, an identity and a PATH, directly on the model,
        // so no bootstrap runs and the check generation is still 0.
        auto& m = makeWith();
        m.setIdentity(who("host-1"));
        m.setLoginPATH("/usr/bin:/bin");
        return m;
    }
    // Two identities made here differ only in their host id, which is enough for the model to
    // treat them as different pairings.
    static PairingIdentity who(const std::string& hostId) {
        return PairingIdentity{"uid-1", hostId, std::string("ada@example.com"), PairingIdentity::referenceDate()};
    }
    // A paired start through the bootstrap, whose first checks find nothing, up to the runtime.
    platform::FakeChildProcess* startedWithRuntime() {
        seedPaired();
        makeWith().start();
        // One check for each of the three kinds. EXPECT is used because the ASSERT macros work
        // only in functions returning void, so callers test the returned child themselves.
        EXPECT_TRUE(spinUntil([&] { return fake->pending().size() == 3; }));
        fake->answerAll([](CLIKind kind) { return missing(kind); });
        EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 1; }));
        return launcher.last();
    }
    // Needs a model, whose config names the file. The temporary stream closes at the end of its
    // statement, so the text is on disk before the next check run reads it.
    void writeCatalog(const std::string& json) {
        const auto file = model->config().catalogFile();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << json;
    }
    std::vector<std::string> logLines(const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream in(hostLog());
        for (std::string line; std::getline(in, line);) {
            // Cuts each line after its first space to drop the leading stamp. In a line without a
            // space find gives npos, npos + 1 wraps to 0, and the whole line is kept.
            const auto text = line.substr(line.find(' ') + 1);
            if (text.rfind(prefix, 0) == 0) lines.push_back(text);
        }
        return lines;
    }
    // Filters what the runtime was sent down to the "cli" commands, in the order written. The
    // default "" lets lines without a "cmd" fall through instead of throwing.
    static std::vector<nlohmann::json> cliCommands(const platform::FakeChildProcess& child) {
        std::vector<nlohmann::json> out;
        for (const auto& line : linesWritten(child))
            if (line.value("cmd", "") == "cli") out.push_back(line);
        return out;
    }
    // Shared with the model, so a test can still count calls after the model is destroyed.
    std::shared_ptr<FakeAgentCheck> fake = std::make_shared<FakeAgentCheck>();
};

TEST_F(ProviderModelTest, OfTwoOverlappingRunsOnlyTheNewestPublishesLogsAndTellsTheRuntime) {
    auto* runtime = startedWithRuntime();
    ASSERT_TRUE(runtime);
    // The names are out of order and one server is disabled, so the expected "a, b" and "catalog
    // 2" prove both the sorting and the filtering.
    writeCatalog(R"({"servers": {"b": {"command": "/bin/b"}, "a": {"command": "/bin/a"}, "c": {"disabled": true}}})");
    // The start has already logged a run and may have told the runtime, so the test compares
    // against these counts rather than against zero.
    const auto checksBefore = logLines("checks: ").size();
    const auto cliBefore = cliCommands(*runtime).size();
    const auto generation = model->providers().checksGeneration();

    model->runChecks();
    model->runChecks();
    // Two runs of three kinds each: the second run does not withdraw the questions of the first,
    // it only makes their answers worthless.
    ASSERT_EQ(fake->pending().size(), 6u);
    EXPECT_EQ(model->providers().checksGeneration(), generation + 2);
    EXPECT_EQ(model->claudeCheck(), CheckState::checking());
    const auto& input = fake->pending()[0]->input;
    EXPECT_EQ(input.path, *model->loginPATH()) << "the model's PATH for programs";
    EXPECT_EQ(input.dir, (model->config().programsFolder() / "bin").string());
    EXPECT_EQ(input.topic, "checks");
    EXPECT_FALSE(input.wasWorking);

    // A copy, because answered calls leave the pending list. Indexes 0 to 2 belong to the older
    // run and 3 to 5 to the newer one.
    const auto calls = fake->pending();
    const auto answer = [&](std::size_t first) {
        FakeAgentCheck::answer(calls[first], working("/opt/claude", "2.0.14", "ada@example.com"));
        FakeAgentCheck::answer(calls[first + 1], missing(CLIKind::codex));
        FakeAgentCheck::answer(calls[first + 2], missing(CLIKind::antigravity));
    };
    answer(0);
    EXPECT_EQ(logLines("checks: ").size(), checksBefore) << "the older run publishes nothing";
    // The startup run left a "missing" result, so there is a value to read; it must still be that
    // one and not the older run's working answer.
    EXPECT_FALSE(model->claude()->ok);
    answer(3);
    settle();

    const auto lines = logLines("checks: ");
    ASSERT_EQ(lines.size(), checksBefore + 1);
    EXPECT_EQ(
        lines.back(), "checks: claude 2.0.14 ok=true, codex missing ok=false, antigravity missing ok=false, catalog 2");
    const auto cli = cliCommands(*runtime);
    ASSERT_EQ(cli.size(), cliBefore + 1);
    // A missing codex is still reported, with ok alone, while a missing antigravity is left out of
    // the command altogether.
    EXPECT_EQ(cli.back()["cli"],
        nlohmann::json::parse(R"({"claude": {"path": "/opt/claude", "version": "2.0.14", "account": "ada@example.com",
            "ok": true}, "codex": {"ok": false}})"))
        << "antigravity was not found";
    EXPECT_EQ(model->claudeCheck(), CheckState::ok("2.0.14 · ada@example.com"));
    EXPECT_EQ(model->codexCheck(), CheckState::failed("ChatGPT is not installed on this computer."));
    EXPECT_EQ(model->catalogCheck(), CheckState::ok("a, b"));
    EXPECT_EQ(model->catalogNames(), (std::vector<std::string>{"a", "b"}));
    // Only an agent that answered gets a time; the two missing ones have no entry at all.
    EXPECT_EQ(model->answeredAt(), (AnsweredAt{{CLIKind::claude, clock.now()}}));
    EXPECT_EQ(model->providers().lastChecksAt(), clock.now());
    EXPECT_EQ(model->workingProviders(), std::vector<CLIKind>{CLIKind::claude});
}

TEST_F(ProviderModelTest, TheToolsFileIsWordedByWhetherItExistsAndWhatItEnables) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string text;
        std::string logEnd;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "No tools of your own yet. Your agents get the built-in tools.", "catalog 0"},
        {"all disabled", R"({"servers": {"x": {"disabled": true}}})", "No tools of your own yet", "catalog 0"},
        {"unreadable", "not json", "No tools of your own yet", "catalog 0"},
        {"two enabled", R"({"servers": {"b": {}, "a": {"disabled": false}}})", "a, b", "catalog 2"},
    };
    // One model serves all the cases, so each run has to read the file afresh; a remembered
    // catalog would carry one case's text into the next.
    auto& m = paired();
    for (const auto& c : cases) {
        // Clears the previous case's file. Where there is none, remove just returns false, so the
        // first case needs no special handling.
        std::filesystem::remove(m.config().catalogFile());
        if (c.file) writeCatalog(*c.file);
        m.runChecks();
        fake->answerAll([](CLIKind kind) { return missing(kind); });
        // The check is ok in every case, even for a file that cannot be parsed: having no tools is
        // not treated as a failure.
        EXPECT_EQ(m.catalogCheck(), CheckState::ok(c.text)) << c.name;
        const auto lines = logLines("checks: ");
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(c.logEnd)) << c.name << ": " << lines.back();
    }
}

TEST_F(ProviderModelTest, WithoutPairingOrPATHNothingChangesAndAPairingChangeDropsTheResults) {
    auto& m = makeWith();
    // A marker value: a refused run must not even switch the row to "checking", so it has to
    // survive both refusals below.
    m.setClaudeCheck(CheckState::ok("kept"));
    m.setLoginPATH("/usr/bin:/bin");
    m.runChecks();  // not paired
    // The PATH is taken away before the identity is set, so each refused run lacks exactly one of
    // the two requirements.
    m.setLoginPATH(std::nullopt);
    m.setIdentity(who("host-1"));
    m.runChecks();  // no PATH yet
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(m.claudeCheck(), CheckState::ok("kept"));
    EXPECT_EQ(m.catalogCheck(), CheckState::checking());
    // A refused run takes no generation number, as the counter moves only when checks really
    // start.
    EXPECT_EQ(m.providers().checksGeneration(), 0);

    m.setLoginPATH("/usr/bin:/bin");
    // Covers a move to another host and the loss of the pairing. Both come while the three
    // questions are open, so the answers arrive for a pairing that is no longer current.
    for (const auto& change : {std::optional<PairingIdentity>(who("host-2")), std::optional<PairingIdentity>()}) {
        m.setIdentity(who("host-1"));
        m.runChecks();
        m.setIdentity(change);
        // The answers are good ones, so an empty result afterwards can only come from the changed
        // pairing.
        fake->answerAll([](CLIKind) { return working("/opt/x", "1.0.0"); });
        EXPECT_FALSE(m.claude()) << "nothing is published for another pairing";
        EXPECT_EQ(m.claudeCheck(), CheckState::checking());
        EXPECT_TRUE(logLines("checks: ").empty());
        EXPECT_FALSE(m.providers().recheckPending());
    }
}

TEST_F(ProviderModelTest, AnUnreachableAgentIsRecheckedWithDoublingDelaysUntilACleanRun) {
    auto& m = paired();
    const auto unreachableRun = [&] {
        fake->answerAll(
            [](CLIKind kind) { return kind == CLIKind::codex ? silent("/opt/codex", true) : missing(kind); });
    };
    m.runChecks();
    unreachableRun();
    EXPECT_FALSE(m.answeredAt().contains(CLIKind::codex)) << "ok but unreachable is no answer";
    // Each unreachable run doubles the wait up to a ceiling: 30, 60, 120, 240, then 480 is cut to
    // 300 and stays there.
    for (const long long delay : {30, 60, 120, 240, 300, 300}) {
        ASSERT_EQ(clock.nextDue(), std::chrono::milliseconds(delay * 1000));
        // Stops one millisecond short to show that nothing starts early; the next millisecond
        // completes the delay.
        advance(std::chrono::milliseconds(delay * 1000 - 1));
        EXPECT_TRUE(fake->pending().empty()) << delay;
        advance(1ms);
        ASSERT_EQ(fake->pending().size(), 3u) << delay;
        // Answering with another unreachable result is what arms the next, longer delay; without
        // it the following pass would find no timer.
        unreachableRun();
    }
    advance(300s);
    // No result is unreachable this time, which both cancels the rechecking and puts the delay
    // back to 30.
    fake->answerAll([](CLIKind kind) { return missing(kind); });
    EXPECT_FALSE(m.providers().recheckPending());
    EXPECT_EQ(m.providers().recheckDelay(), 30);
    m.runChecks();
    unreachableRun();
    EXPECT_EQ(clock.nextDue(), 30s) << "a new spell starts again at 30 s";

    // An antigravity result without a path never counts.
    m.runChecks();
    // Differs from a plain missing result only in the unreachable flag, so the absent path alone
    // must keep the recheck from being armed.
    fake->answerAll([](CLIKind kind) {
        CLIInfo info = missing(kind);
        info.unreachable = kind == CLIKind::antigravity;
        return info;
    });
    EXPECT_FALSE(m.providers().recheckPending());
}

TEST_F(ProviderModelTest, ARecheckWhileAsleepOrAfterTheModelIsGoneDoesNothing) {
    auto& m = paired();
    m.runChecks();
    fake->answerAll(
        [](CLIKind kind) { return kind == CLIKind::claude ? silent("/opt/claude", false) : missing(kind); });
    ASSERT_TRUE(m.providers().recheckPending());
    m.setAsleep(true);
    // The timer does fire while asleep, but it is used up without asking anything and without
    // arming a successor.
    advance(30s);
    EXPECT_TRUE(fake->pending().empty());
    EXPECT_FALSE(m.providers().recheckPending()) << "rechecks resume with the next run started elsewhere";

    m.setAsleep(false);
    // Waking alone is not relied on to bring the recheck back; this explicit run arms a new one.
    m.runChecks();
    fake->answerAll(
        [](CLIKind kind) { return kind == CLIKind::claude ? silent("/opt/claude", false) : missing(kind); });
    ASSERT_TRUE(m.providers().recheckPending());
    const auto calls = fake->calls.size();
    // Destroys the model with its recheck still due. Moving the clock past that time must not
    // reach the destroyed object, and m may not be used from here on.
    model.reset();
    advance(300s);
    EXPECT_EQ(fake->calls.size(), calls);
}

TEST_F(ProviderModelTest, AOneProviderTestPublishesOnlyWhenNoSignInOrInstallIsOpen) {
    auto& m = paired();
    m.testProvider(CLIKind::codex);
    m.testProvider(CLIKind::codex);
    ASSERT_EQ(fake->pending().size(), 1u) << "a kind already being tested is not tested again";
    EXPECT_EQ(fake->pending()[0]->input.topic, "test");
    EXPECT_EQ(m.testing(), std::set<CLIKind>{CLIKind::codex});
    FakeAgentCheck::answer(fake->pending()[0], working("/opt/codex", "0.20.0", "ChatGPT plan"));
    EXPECT_TRUE(m.testing().empty());
    EXPECT_EQ(m.codex(), working("/opt/codex", "0.20.0", "ChatGPT plan"));
    EXPECT_EQ(m.codexCheck(), CheckState::ok("0.20.0 · ChatGPT plan"));
    EXPECT_EQ(m.answeredAt().at(CLIKind::codex), clock.now());
    EXPECT_EQ(logLines("test: "), std::vector<std::string>{"test: codex ok=true unreachable=false"});
    // A single test stands outside the numbering of full runs, so it does not make a full run in
    // progress look outdated.
    EXPECT_EQ(m.providers().checksGeneration(), 0);

    // The first pass opens a sign-in for the very kind under test, the second an install of a
    // different kind. Either one, opened after the test began, makes its result be dropped.
    for (const bool viaSignIn : {true, false}) {
        m.testProvider(CLIKind::claude);
        if (viaSignIn)
            m.setSignIn(std::make_shared<SignInSession>(CLIKind::claude, SignInSession::Setup{}));
        else
            m.setInstalling(CLIKind::codex);
        FakeAgentCheck::answer(fake->pending()[0], working("/opt/claude", "2.0.0"));
        EXPECT_TRUE(m.testing().empty()) << viaSignIn;
        EXPECT_FALSE(m.claude()) << viaSignIn;
        // The one line is still that of the codex test above; a dropped result is not logged
        // either.
        EXPECT_EQ(logLines("test: ").size(), 1u) << viaSignIn;
        // Both are cleared so that the next pass starts with nothing open and fails or passes on
        // its own condition.
        m.setSignIn(nullptr);
        m.setInstalling(std::nullopt);
    }
}

TEST_F(ProviderModelTest, ADemoTestEndsAfterOnePointTwoSecondsOnTheClock) {
    auto& m = makeWith();
    m.setDemo(true);
    m.runChecks();
    m.testProvider(CLIKind::antigravity);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(m.testing(), std::set<CLIKind>{CLIKind::antigravity});
    // 1199 ms leaves the test open and one more reaches 1200 ms, so the wait follows the test
    // clock and not real time.
    advance(1199ms);
    EXPECT_FALSE(m.testing().empty());
    advance(1ms);
    EXPECT_TRUE(m.testing().empty());
    EXPECT_EQ(m.answeredAt(), (AnsweredAt{{CLIKind::antigravity, clock.now()}}));
    // Leaves a demo test waiting while the model is destroyed. There is nothing to expect
    // afterwards: the test passes if the later clock step does no harm.
    m.testProvider(CLIKind::claude);
    model.reset();
    advance(2s);
}

TEST_F(ProviderModelTest, AFailingInstallShowsItsSentenceStillChecksAndClearsInstalling) {
    // The runtime stand-in of the fixture exits at once and prints nothing: the install fails.
    auto& m = paired();
    // The PATH is already known, so the call reaches the point of setting installing before it
    // first suspends. The task is kept to see when the whole install ends.
    auto task = m.install(CLIKind::claude);
    EXPECT_EQ(m.installing(), CLIKind::claude);
    // A failed install still runs the full set of checks, and the task is not ready until they are
    // answered.
    ASSERT_TRUE(spinUntil([&] { return fake->pending().size() == 3; }));
    EXPECT_EQ(
        m.installError(), std::optional<std::string>("Couldn\u2019t install Claude. Choose Set Up to try again."));
    EXPECT_EQ(m.installing(), CLIKind::claude) << "until the checks are back";
    fake->answerAll([](CLIKind kind) { return missing(kind); });
    ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
    EXPECT_FALSE(m.installing());
    EXPECT_FALSE(m.signIn());
    EXPECT_TRUE(m.installError()) << "Claude is still missing: the sentence stays";

    // Claude turns up (installed another way) and works: the failure is stale and goes, while a
    // check that finds another program changes nothing about it.
    m.runChecks();
    fake->answerAll([](CLIKind kind) { return kind == CLIKind::codex ? working("/opt/codex", "1.0") : missing(kind); });
    EXPECT_TRUE(m.installError()) << "only Claude's own state clears Claude's failure";
    m.runChecks();
    fake->answerAll(
        [](CLIKind kind) { return kind == CLIKind::claude ? working("/opt/claude", "2.0.0") : missing(kind); });
    EXPECT_FALSE(m.installError()) << "Claude shows Connected; its install failure is gone";
}

TEST_F(ProviderModelTest, TwoInstallsWaitingForThePATHRunTheRunnerOnceAndTheSignInFollows) {
    platform::FakeOneShotRunner runner;
    // Declared after the runner and so destroyed before it. If an ASSERT leaves the test early,
    // the abandoned promise makes the future ready and frees an answer still waiting on it.
    std::promise<void> release;
    const auto released = release.get_future().share();
    // Blocks the thread it is called on until the test releases it, which holds the install open.
    // It has to run away from the test's own thread, or the spinning below could never go on.
    runner.answer = [released](const platform::OneShotSpec&) {
        released.wait();
        return platform::OneShotResult{0,
            R"({"event": "installed", "line": "claude 2.1.0"})"
            "\n",
            "", false};
    };
    Shell::Setup shellSetup;
    shellSetup.runner = &runner;
    shellSetup.environment = HostConfig::processEnvironment();
    auto gated = std::make_shared<GatedShell>(shellSetup);
    auto& m = makeWith(gated);
    m.setIdentity(who("host-1"));

    // No PATH has been set on this model, so both installs park in the gated shell, before either
    // has marked itself as the running one.
    auto first = m.install(CLIKind::claude);
    auto second = m.install(CLIKind::claude);
    EXPECT_FALSE(m.installing()) << "neither has its PATH yet";
    // Resumes both in order within this call: the first claims the install, and the second then
    // finds it claimed. That is why second can be checked without spinning.
    gated->release();
    // The model puts its own programs folder ahead of the shell's answer, so a program it
    // installed is found before one elsewhere on the PATH.
    EXPECT_EQ(
        m.loginPATH(), std::optional<std::string>((m.config().programsFolder() / "bin").string() + ":/usr/bin:/bin"));
    EXPECT_TRUE(second.isReady()) << "the second install sees the first and ends";
    ASSERT_TRUE(spinUntil([&] { return runner.calls().size() == 1; }));
    // Gives a wrongly started second run time to show up before the calls are counted again.
    settle();
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(m.installing(), CLIKind::claude);
    EXPECT_FALSE(m.installError());
    EXPECT_EQ(runner.calls()[0].arguments.back(), "claude");

    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return fake->pending().size() == 3; }));
    EXPECT_EQ(m.installing(), CLIKind::claude);
    // A path with needsSignIn set is what carries the install on into a sign-in; a result that is
    // still missing ends it without one.
    fake->answerAll([](CLIKind kind) { return kind == CLIKind::claude ? needsSignIn("/opt/claude") : missing(kind); });
    ASSERT_TRUE(spinUntil([&] { return first.isReady(); }));
    EXPECT_FALSE(m.installing());
    EXPECT_FALSE(m.installError());
    ASSERT_TRUE(m.signIn()) << "the new program needs a sign-in, which starts by itself";
    EXPECT_EQ(m.signIn()->kind(), CLIKind::claude);
    ASSERT_TRUE(launcher.last());
    EXPECT_EQ(launcher.last()->spec.program, "/opt/claude");
}

TEST_F(ProviderModelTest, ASignInOfAMissingAgentInstallsItAndDemoOrUnpairedDoNothing) {
    auto& m = makeWith();
    m.setConnectionNotice("kept");
    // The first refusal is for want of a pairing. The next ones have a pairing but are in demo
    // mode, and the untouched notice shows that they stop before changing anything.
    m.startSignIn(CLIKind::codex);  // not paired
    m.setDemo(true);
    m.setIdentity(who("host-1"));
    m.startSignIn(CLIKind::codex);
    auto demoInstall = m.install(CLIKind::codex);
    EXPECT_EQ(m.connectionNotice(), std::optional<std::string>("kept"));
    EXPECT_FALSE(m.installing());
    EXPECT_TRUE(launcher.children.empty());
    m.setDemo(false);
    m.setLoginPATH("/usr/bin:/bin");
    m.setInstallError("old");
    m.startSignIn(CLIKind::codex);
    EXPECT_FALSE(m.connectionNotice());
    EXPECT_EQ(m.installing(), CLIKind::codex) << "no program was found, so it is installed first";
    ASSERT_TRUE(spinUntil([&] { return fake->pending().size() == 3; }));
    fake->answerAll([](CLIKind kind) { return missing(kind); });
    // startSignIn() hands back no task to wait for, so the cleared installing state is the sign
    // that the install it began has ended.
    ASSERT_TRUE(spinUntil([&] { return !m.installing(); }));
}

class SignInModelTest : public ProviderModelTest {
protected:
    // Puts the results straight into the model instead of running checks, so the fake's call list
    // is still empty when a test begins.
    AppModel& withAgents() {
        auto& m = paired();
        m.setClaude(working("/opt/claude", "2.0.0"));
        m.setCodex(needsSignIn("/opt/codex"));
        m.setAntigravity(needsSignIn("/opt/agy"));
        // Takes back the PATH that paired() set. Sign-ins then use the fallback, and a test that
        // wants check runs must set a PATH again.
        m.setLoginPATH(std::nullopt);
        return m;
    }
};

TEST_F(SignInModelTest, EveryKindSignsInWithTheAutoUpdateSwitchAndTheFallbackPATH) {
    auto& m = withAgents();
    const std::map<CLIKind, std::string> programs = {
        {CLIKind::claude, "/opt/claude"}, {CLIKind::codex, "/opt/codex"}, {CLIKind::antigravity, "/opt/agy"}};
    for (const auto& [kind, program] : programs) {
        // No session is closed in between, so from the second pass on each start also replaces the
        // sign-in before it.
        m.startSignIn(kind);
        auto* child = launcher.last();
        ASSERT_TRUE(child);
        EXPECT_EQ(child->spec.program, QString::fromStdString(program));
        // The switch goes to every kind, not just to the program whose prefix it carries.
        EXPECT_EQ(child->spec.environment.value("AGY_CLI_DISABLE_AUTO_UPDATE"), "true") << toString(kind);
        EXPECT_EQ(child->spec.environment.value("PATH"), "/usr/bin:/bin");
        EXPECT_EQ(child->spec.workingDirectory, QString::fromStdString(m.home().string()));
        ASSERT_TRUE(m.signIn());
        EXPECT_EQ(m.signIn()->kind(), kind);
    }
    m.setLoginPATH("/a/bin:/usr/bin");
    EXPECT_EQ(m.providers().signInEnvironment().at("PATH"), "/a/bin:/usr/bin");
}

TEST_F(SignInModelTest, AFinishedSignInWhoseAgentStillFailsShowsTheNoticeAndAFailedOneStays) {
    auto& m = withAgents();
    // Needed for the checks that follow the sign-in, as runChecks() does nothing without a PATH.
    m.setLoginPATH("/usr/bin:/bin");
    m.startSignIn(CLIKind::codex);
    auto* child = launcher.last();
    ASSERT_TRUE(child);
    child->exit(0);
    settle();
    ASSERT_EQ(fake->pending().size(), 3u) << "the end of a sign-in checks again";
    // The command ended with 0, yet codex still asks for a sign-in. The notice therefore comes
    // from the fresh check and not from the exit code.
    fake->answerAll([](CLIKind kind) { return needsSignIn("/opt/" + programName(kind)); });
    settle();
    EXPECT_FALSE(m.signIn());
    EXPECT_EQ(m.connectionNotice(),
        std::optional<std::string>("Quillmere couldn\u2019t verify ChatGPT. Check the connection again."));

    m.startSignIn(CLIKind::claude);
    // Holds the session itself, so the comparison below shows that the same object is still there
    // and not a new one of the same kind.
    const auto session = m.signIn();
    launcher.last()->exit(3);
    settle();
    // Answers whatever checks the failed end may have started; the session has to outlast their
    // results as well.
    fake->answerAll([](CLIKind kind) { return missing(kind); });
    settle();
    EXPECT_EQ(m.signIn(), session) << "a failed sign-in stays until replaced or cancelled";
    EXPECT_EQ(session->phase(), SignInSession::Phase::failed("Sign-in did not finish. Try again."));
}

TEST_F(SignInModelTest, AReplacedSignInIsStoppedAndItsEndBringsNoCheckRun) {
    auto& m = withAgents();
    // With a PATH set a check run would be possible, so the empty call list below really shows
    // that the replaced sign-in asked for none.
    m.setLoginPATH("/usr/bin:/bin");
    m.startSignIn(CLIKind::antigravity);
    auto* old = launcher.last();
    m.startSignIn(CLIKind::antigravity);
    EXPECT_EQ(old->stopGroupCalls, 1);
    EXPECT_TRUE(old->stdinClosed);
    settle();
    EXPECT_TRUE(fake->calls.empty());
    ASSERT_TRUE(m.signIn());
    EXPECT_NE(launcher.last(), old);
}

TEST_F(SignInModelTest, CancellingASignInNamesTheWayBackAndStopsTheCommand) {
    auto& m = withAgents();
    // The button named depends on the result the agent already had: claude works, so the way back
    // is Switch Account, while codex still needs its first sign-in.
    for (const auto& [kind, text] : std::vector<std::pair<CLIKind, std::string>>{
             {CLIKind::claude, "Claude sign-in was cancelled. Choose Switch Account to try again."},
             {CLIKind::codex, "ChatGPT sign-in was cancelled. Choose Sign In to try again."}}) {
        m.startSignIn(kind);
        auto* child = launcher.last();
        m.cancelSignIn();
        EXPECT_EQ(m.connectionNotice(), std::optional<std::string>(text));
        EXPECT_FALSE(m.signIn());
        EXPECT_EQ(child->stopGroupCalls, 1);
        settle();
        EXPECT_TRUE(fake->calls.empty());
    }
    m.setConnectionNotice("kept");
    m.cancelSignIn();
    EXPECT_EQ(m.connectionNotice(), std::optional<std::string>("kept")) << "without a session only signIn is cleared";
}

TEST_F(SignInModelTest, TheSetupActionsStartSignInTestOrRetry) {
    auto& m = withAgents();
    m.setLoginPATH("/usr/bin:/bin");
    m.perform(ProviderFlow::Action::switchAccount, CLIKind::claude);
    ASSERT_TRUE(m.signIn());
    // Closed before the test action, since an open sign-in would make the test's result be
    // dropped.
    m.cancelSignIn();
    m.perform(ProviderFlow::Action::test, CLIKind::codex);
    EXPECT_EQ(m.testing(), std::set<CLIKind>{CLIKind::codex});
    // Settles the single codex test, so the three questions counted at the end all belong to the
    // retry.
    fake->answerAll([](CLIKind kind) { return needsSignIn("/opt/" + programName(kind)); });
    m.setInstallError("a");
    m.setConnectionNotice("b");
    // Retry is given one kind but starts a full run of all three, after clearing both old
    // messages.
    m.perform(ProviderFlow::Action::retry, CLIKind::codex);
    EXPECT_FALSE(m.installError());
    EXPECT_FALSE(m.connectionNotice());
    EXPECT_EQ(fake->pending().size(), 3u);
}

TEST_F(SignInModelTest, TheSetupFlowReadsTheModelForItsOwnProviderOnly) {
    auto& m = withAgents();
    const SignInPages pages{"claude.page.test", "codex.page.test"};
    m.startSignIn(CLIKind::codex);
    const auto claude = providerFlow(CLIKind::claude, m, clock.now(), pages);
    // The expected value comes from the overload that takes plain arguments, filled in as if
    // nothing were under way, so anything leaking from the codex sign-in would show as a
    // difference.
    EXPECT_EQ(
        claude, providerFlow(CLIKind::claude, m.claude(), false, std::nullopt, false, std::nullopt, clock.now(), pages))
        << "another provider's sign-in changes nothing here";
    EXPECT_EQ(providerFlow(CLIKind::codex, m, clock.now(), pages).status, "Waiting for you to sign in");
    // The prompt has no line end, so the change to waiting for a code must not depend on a
    // finished line.
    launcher.last()->emitOutput("Paste the code");
    EXPECT_EQ(providerFlow(CLIKind::codex, m, clock.now(), pages).status, "Waiting for the code");
    m.setInstalling(CLIKind::antigravity);
    m.setTesting({CLIKind::claude});
    m.setAnsweredAt({{CLIKind::claude, clock.now() - 30s}});
    EXPECT_EQ(providerFlow(CLIKind::antigravity, m, clock.now(), pages).overall, ProviderFlow::Overall::working);
    EXPECT_EQ(providerFlow(CLIKind::antigravity, m, clock.now(), pages).status, "Getting Gemini ready\u2026");
    EXPECT_EQ(providerFlow(CLIKind::claude, m, clock.now(), pages).status, "Asking Claude to reply\u2026");
    // A test in progress takes over the wording, so it is ended before the answer from 30 seconds
    // ago is looked at.
    m.setTesting({});
    EXPECT_EQ(
        providerFlow(CLIKind::claude, m, clock.now(), pages).detail, std::optional<std::string>("Answered just now."));
}

TEST_F(ProviderModelTest, TheStaleRecheckRunsOnlyWhenNeededAndTheLastRunIsOld) {
    auto& m = paired();
    m.recheckIfStale();
    EXPECT_TRUE(fake->calls.empty()) << "no agent has a result yet, so none is known to fail";
    m.runChecks();
    fake->answerAll(
        [](CLIKind kind) { return kind == CLIKind::claude ? working("/opt/claude", "2.0.0") : missing(kind); });
    // 61 seconds is old enough for a stale recheck: the clock does not move again, and the last
    // call below does start a run. The refusals before it are therefore not about age.
    advance(61s);
    m.recheckIfStale();
    EXPECT_TRUE(fake->pending().empty()) << "one agent works and none is unreachable";
    // Unreachable with ok still true, and the check row is set to ok as well, so the unreachable
    // flag alone has to make the recheck necessary.
    m.setClaude(silent("/opt/claude", true));
    m.setClaudeCheck(CheckState::ok(""));
    m.setSignIn(std::make_shared<SignInSession>(CLIKind::codex, SignInSession::Setup{}));
    m.recheckIfStale();
    EXPECT_TRUE(fake->pending().empty()) << "not while a sign-in is open";
    m.setSignIn(nullptr);
    m.recheckIfStale();
    EXPECT_EQ(fake->pending().size(), 3u);
}

}  // namespace
}  // namespace quillmere::host::testing
