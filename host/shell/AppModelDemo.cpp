// Demo mode: the model filled once with sample data instead of being started, over a setup that
// has no keychain, no runtime, no login shell and no network to reach.
#include "host/shell/AppModel.h"

#include "platform/process/OneShotRun.h"
#include "platform/system-info/SystemInfo.h"

#include <sstream>

namespace quillmere::host {

using namespace std::chrono_literals;

namespace {

// Sample values under the reserved example.com domain, so nothing shown in the demo belongs to a
// real mailbox or page. The first address is the paired user; the other two are provider accounts.
const char* const demoUserEmail = "sam.demo@example.com";
const char* const sampleAddressA = "ada.demo@example.com";
const char* const sampleAddressB = "grace.demo@example.com";
const char* const demoSignInPage = "https://example.com/demo-sign-in";
const char* const demoPairingCode = "QM7K4X2P";

// The sample provider accounts, made once on first use (thread-safe local static).
const std::map<CLIKind, std::string>& demoAccounts() {
    // demoCLIInfo() reads this with at(), which throws for a missing key, so a new CLIKind that
    // can be named in a scenario needs an entry here too.
    static const std::map<CLIKind, std::string> accounts = {
        {CLIKind::claude, sampleAddressA},
        {CLIKind::codex, sampleAddressA},
        {CLIKind::antigravity, sampleAddressB},
    };
    return accounts;
}

// A child that never starts: demo mode runs no program, not even by mistake.
class NoChild final : public platform::ChildProcess {
public:
    // Throwing here makes a caller take its failed-start path at once, instead of waiting for
    // output from a child that does not exist.
    void start(const platform::ProcessSpec&) override { throw platform::ProcessError("demo mode starts no programs"); }
    bool write(const QByteArray&) override { return false; }
    void closeStdin() override { }
    void terminate() override { }
    void kill() override { }
    void stopGroup(std::chrono::milliseconds) override { }
    // This agrees with waitForExited() returning true: the child counts as already over, so a wait
    // for its end finishes immediately.
    bool running() const override { return false; }
    qint64 pid() const override { return -1; }
    bool endedBySignal() const override { return false; }
    qint64 pendingInput() const override { return 0; }
    bool waitForExited(int) override { return true; }
};

// Creating a child succeeds; the refusal comes when the child is started.
class NoLauncher final : public platform::ProcessLauncher {
public:
    std::unique_ptr<platform::ChildProcess> create() override { return std::make_unique<NoChild>(); }
};

class NoRunner final : public platform::OneShotRunner {
public:
    // Unlike NoChild::start(), this does not throw: the caller gets an ordinary result in which
    // only the error text is filled in.
    platform::OneShotResult run(const platform::OneShotSpec&) override {
        platform::OneShotResult result;
        result.err = "demo mode runs no programs";
        return result;
    }
};

// The login shell is never asked; the programs search path is empty.
class NoShell final : public Shell {
    // Static because it runs inside the constructor's initializer list, before the Shell base
    // exists. The setup keeps a bare pointer, so the runner must outlive the shell.
    static Setup setupOver(platform::OneShotRunner& runner) {
        Setup setup;
        setup.runner = &runner;
        return setup;
    }

public:
    explicit NoShell(platform::OneShotRunner& runner) : Shell(setupOver(runner)) { }
    // programsPATH() appends this to the host's own programs folder and a colon, so in the demo
    // that folder is the only one named in the path.
    QCoro::Task<std::string> loginPATH() override { co_return std::string(); }
};

}  // namespace

// The list is built once and handed out by reference, so it stays valid for the rest of the run.
const std::vector<std::string>& AppModel::demoRecoveryPhrase() {
    static const std::vector<std::string> words = {
        "legal", "winner", "thank", "year", "wave", "sausage", "worth", "useful", "legal", "winner", "thank", "yellow"};
    return words;
}

// Configuration, environment and folders are the real ones of this computer; what is swapped out
// is the launcher, both keychains and the shell.
AppModel::Setup AppModel::demoSetup(std::vector<std::string> arguments) {
    // The setup holds plain pointers to these objects, so they are static to outlive every model
    // built from it.
    static NoLauncher launcher;
    static NoRunner runner;
    Setup setup;
    setup.config = HostConfig::current();
    setup.arguments = std::move(arguments);
    setup.environment = HostConfig::processEnvironment();
    setup.launcher = &launcher;
    setup.executablePath = platform::SystemInfo::executablePath().value_or(std::filesystem::path());
    setup.home = platform::SystemInfo::homeFolder();
    setup.configHome = platform::SystemInfo::configHome();
    // Every keychain call answers "not available" without reaching the desktop's keyring.
    static platform::UnavailableKeychain noKeychain;
    // The deleter does nothing because the keychain is a static object; an ordinary shared_ptr
    // would try to delete memory that was never allocated with new.
    setup.keychain =
        std::make_shared<HostKeychain>(std::shared_ptr<platform::Keychain>(&noKeychain, [](platform::Keychain*) {}),
            setup.config.keychainService(), std::nullopt);
    setup.synchronizing = &noKeychain;
    setup.shell = std::make_shared<NoShell>(runner);
    return setup;
}

// Builds one provider's sample state in two ways. A kind listed among the "+" parts is working and
// has an account; otherwise the whole scenario string may give it a path with a sign-in still
// needed. With neither, the empty CLIInfo comes back, which stands for a program that is not
// installed.
CLIInfo AppModel::demoCLIInfo(CLIKind kind, const std::set<std::string>& parts, const std::string& scenario) {
    const bool named = parts.contains(toString(kind));
    std::optional<std::string> path;
    if (named) {
        path = "/demo/" + programName(kind);
    } else {
        // These names are compared with the whole scenario, not with its parts, so "limit" matches
        // while "limit+other" does not.
        static const std::set<std::string> claudeScenarios = {
            "fallback", "expired", "cancelled", "signin", "limit", "plan", "noanswer", "update", "testing"};
        if (kind == CLIKind::claude && claudeScenarios.contains(scenario)) path = "/demo/claude";
        if (kind == CLIKind::codex && scenario == "browser") path = "/demo/codex";
        if (kind == CLIKind::antigravity && scenario == "google") path = "/demo/agy";
    }
    CLIInfo info;
    if (!path) return info;
    info.path = path;
    if (named) info.account = demoAccounts().at(kind);
    info.ok = named;
    info.needsSignIn = !named;
    // The finer failure states below exist for Claude alone; the other two kinds are finished
    // here.
    if (kind != CLIKind::claude) return info;

    struct Override {
        // When true, the ok and needsSignIn values set above stay, and the two fields after this
        // one are ignored.
        bool keepsOk;  // "as in step 3" for ok and needsSignIn
        bool ok, needsSignIn, unreachable, limited, planMissing, belowFloor;
    };
    // Values follow the field order of Override. "limit" therefore gives ok false, needsSignIn
    // false, unreachable true and limited true, while "expired" keeps needsSignIn true from above
    // and differs from a plain sign-in by its account.
    static const std::map<std::string, Override> overrides = {
        {"expired", {true, false, false, false, false, false, false}},
        {"limit", {false, false, false, true, true, false, false}},
        {"plan", {false, false, false, true, false, true, false}},
        {"noanswer", {false, false, false, true, false, false, false}},
        {"update", {false, false, false, false, false, false, true}},
        {"testing", {false, true, false, false, false, false, false}},
    };
    const auto it = overrides.find(scenario);
    // "fallback", "cancelled" and "signin" end here: a path is known, sign-in is needed and no
    // account is shown.
    if (it == overrides.end()) return info;
    const auto& o = it->second;
    info.account = sampleAddressA;
    if (!o.keepsOk) {
        info.ok = o.ok;
        info.needsSignIn = o.needsSignIn;
    }
    info.unreachable = o.unreachable;
    info.limited = o.limited;
    info.planMissing = o.planMissing;
    info.belowFloor = o.belowFloor;
    return info;
}

// Clears what an earlier scenario may have left (sign-in, notice, tests, answer times) before
// filling in the new one, so it can be called repeatedly with different scenarios.
void AppModel::seedDemoChecks(const std::string& scenario) {
    if (!demo_) return;
    const Date now = clock_->now();
    setScreen(Screen::checks);
    setCore(CoreState::idle());
    setSignIn(nullptr);
    setConnectionNotice(std::nullopt);
    setTesting({});
    setAnsweredAt({});
    setInstalling(scenario == "install" ? std::optional<CLIKind>(CLIKind::codex) : std::nullopt);

    std::set<std::string> parts;
    std::stringstream pieces(scenario);
    // Splits at "+" and drops empty pieces: "a++b" gives a and b, and an empty scenario gives no
    // parts.
    for (std::string piece; std::getline(pieces, piece, '+');)
        if (!piece.empty()) parts.insert(piece);

    setClaude(demoCLIInfo(CLIKind::claude, parts, scenario));
    setCodex(demoCLIInfo(CLIKind::codex, parts, scenario));
    setAntigravity(demoCLIInfo(CLIKind::antigravity, parts, scenario));
    // The row's state comes from the same checkState() as in a real run. demoCLIInfo() depends
    // only on its arguments, so this second call matches the info set above.
    setClaudeCheck(checkState(demoCLIInfo(CLIKind::claude, parts, scenario), CLIKind::claude));
    setCodexCheck(checkState(demoCLIInfo(CLIKind::codex, parts, scenario), CLIKind::codex));
    setAntigravityCheck(checkState(demoCLIInfo(CLIKind::antigravity, parts, scenario), CLIKind::antigravity));
    AnsweredAt answered;
    // Asked only after the three infos are set, since the working providers are judged from them.
    // Each gets an answer time four minutes back.
    for (const auto kind : workingProviders()) answered[kind] = now - 240s;
    setAnsweredAt(answered);

    if (scenario == "testing") setTesting({CLIKind::claude});
    // A sign-in session that is never started: it only shows its page and code field.
    const std::map<std::string, CLIKind> signIns = {
        {"google", CLIKind::antigravity}, {"fallback", CLIKind::claude}, {"browser", CLIKind::codex}};
    if (const auto it = signIns.find(scenario); it != signIns.end()) {
        SignInSession::Setup setup;
        setup.launcher = launcher_;
        setup.home = home_.string();
        auto session = std::make_shared<SignInSession>(it->second, setup);
        // The browser scenario shows a session without a page link or code field; the other two
        // show both.
        if (scenario != "browser") {
            session->setWantsCode(true);
            session->setPageURL(std::string(demoSignInPage));
        }
        setSignIn(session);
    }
    if (scenario == "cancelled") setConnectionNotice("Claude sign-in was cancelled. Choose Sign In to try again.");
}

// Sets the offer directly instead of calling startPairing(), so no request is made for a code.
void AppModel::seedDemoPairing() {
    if (!demo_) return;
    setIdentity(std::nullopt);
    setCore(CoreState::stopped());
    setScreen(Screen::pairing);
    // Taken from a default HostConfig rather than config_, so the sample link does not follow this
    // run's own settings.
    const std::string origin = HostConfig().webBase.toString(QUrl::FullyEncoded).toStdString();
    setOffer(PairingOffer{demoPairingCode, origin + "/pair/" + demoPairingCode, {"orbit", "maple", "tunnel", "velvet"},
        clock_->now() + 600s});
}

// Fills in a paired, running model first, then lets the launch arguments replace parts of it. The
// blocks run in order and later ones win: with both -DemoPairing and -DemoUnpaired, the unpaired
// screen is the one left showing.
void AppModel::seedDemoState() {
    const Date now = clock_->now();
    // Must come before the seeding calls below: seedDemoChecks() and seedDemoPairing() return at
    // once unless demo_ is set.
    setDemo(true);
    // 1,296,000 seconds is 15 days, so the sample pairing looks two weeks old and a day.
    setIdentity(PairingIdentity{"demo", "demo", std::string(demoUserEmail), now - 1'296'000s});
    setScreen(Screen::ready);
    setCore(CoreState::running("demo", "🤖 Investor Advisor"));
    setPermission(PermissionSetting::bypass);
    setLastSync(now - 120s);
    setCatalogNames({"GitHub", "Linear", "Notion", "Slack"});
    // No computer-use helper exists on this desktop, so the demo shows none either (its Apps and
    // screen pane and finish step show what a real copy shows here).
    setRunsOnMac(true);
    setBoardReadable(true);
    setGoogleBeta(true);
    setOrvoWorker(true);

    if (hasArgument("-DemoBoardMove"))
        setBoardMove(BoardMoveStates::Running{.toSealed = true, .tasks = 240, .fields = 18400});
    if (hasArgument("-DemoChecks")) {
        std::string scenario = "missing";
        const auto given = std::find(arguments_.begin(), arguments_.end(), "-Providers");
        // If -Providers is the last argument it has no value to read; the stored default is tried
        // then, and "missing" remains when there is none.
        if (given != arguments_.end() && std::next(given) != arguments_.end())
            scenario = *std::next(given);
        else if (auto stored = defaults_ ? defaults_->stringForKey("Providers") : std::nullopt)
            scenario = *stored;
        seedDemoChecks(scenario);
        setFirstRunSetup(!hasArgument("-DemoSettings"));
        // seedDemoChecks() has just chosen the checks screen; with -DemoSettings this puts the
        // ready screen back, so the same scenario appears outside the first-run setup.
        if (!firstRunSetup()) setScreen(Screen::ready);
        setWindowWanted(true);
    } else {
        AnsweredAt answered;
        for (const auto kind : allCLIKinds) answered[kind] = now - 240s;
        setAnsweredAt(answered);
        CLIInfo claude;
        claude.path = "/demo/claude";
        claude.account = sampleAddressA;
        claude.ok = true;
        setClaude(claude);
        // Codex stays empty, so the ordinary demo also shows a provider that is not set up beside
        // two working ones.
        setCodex(CLIInfo{});
        CLIInfo agy;
        agy.path = "/demo/agy";
        agy.account = sampleAddressB;
        agy.ok = true;
        setAntigravity(agy);
    }
    if (hasArgument("-DemoFinish")) {
        setFirstRunSetup(true);
        setScreen(Screen::ready);
        // Replaces the running core set above, because the finish step is shown before a core has
        // been started.
        setCore(CoreState::idle());
        setWindowWanted(true);
    }
    if (hasArgument("-DemoPairing")) {
        seedDemoPairing();
        setWindowWanted(true);
    }
    if (hasArgument("-DemoUnpaired")) {
        // The identity and core are cleared as in seedDemoPairing(), but no offer is made; pairing
        // begins from this screen only when the user asks for it.
        setIdentity(std::nullopt);
        setCore(CoreState::stopped());
        setScreen(Screen::unpaired);
        setWindowWanted(true);
    }
}

}  // namespace quillmere::host
