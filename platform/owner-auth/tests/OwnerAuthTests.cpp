// Device-owner confirmation: pkcheck's answers read as outcomes, the checks before asking, the
// double, and one run of the real pkcheck against python-dbusmock's polkitd on a private bus.

#include "platform/owner-auth/OwnerAuth.h"
#include "platform/owner-auth/PasswordOwnerAuth.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace quillmere::platform {
namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "platform_owner_auth_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Asks once and runs the event loop until the answer arrives.
std::optional<OwnerCheck> ask(OwnerAuth& auth, QObject* context = nullptr) {
    app();
    QObject owner;
    std::optional<OwnerCheck> outcome;
    auth.confirm("Show the recovery phrase", context ? context : &owner, [&](OwnerCheck o) { outcome = o; });
    QElapsedTimer t;
    t.start();
    while (!outcome && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return outcome;
}

TEST(OwnerAuth, PkcheckExitStatusesReadAsOutcomes) {
    struct Case {
        int status;
        bool timedOut;
        OwnerCheck outcome;
    };
    for (const auto& c : std::vector<Case>{{0, false, OwnerCheck::confirmed}, {1, false, OwnerCheck::refused},
             {2, false, OwnerCheck::unavailable}, {3, false, OwnerCheck::cancelled},
             {126, false, OwnerCheck::unavailable}, {127, false, OwnerCheck::unavailable},
             {-1, false, OwnerCheck::unavailable}, {15, true, OwnerCheck::cancelled}}) {
        OneShotResult result;
        result.status = c.status;
        result.timedOut = c.timedOut;
        EXPECT_EQ(PolkitOwnerAuth::outcomeOf(result), c.outcome) << c.status;
    }
}

TEST(OwnerAuth, AsksPkcheckForOurActionAboutThisProcess) {
    FakeOneShotRunner runner;
    runner.answer = [](const OneShotSpec&) { return OneShotResult{0, "", "", false}; };
    PolkitOwnerAuth::Options options;
    options.policyFile = QUILLMERE_POLICY_FILE;
    options.pkcheck = "/bin/true";  // only its presence is checked; the fake runner answers
    options.runner = &runner;
    PolkitOwnerAuth auth(options);
    EXPECT_EQ(ask(auth), OwnerCheck::confirmed);
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& spec = calls[0];
    EXPECT_EQ(spec.program, "/bin/true");
    EXPECT_EQ(spec.arguments,
        (std::vector<std::string>{"--action-id", "org.quillmere.host.confirm-owner", "--process",
            PolkitOwnerAuth::processSubject(), "--allow-user-interaction"}));
    const std::string subject = PolkitOwnerAuth::processSubject();
    EXPECT_TRUE(subject.starts_with(std::to_string(::getpid()) + ","));
    EXPECT_TRUE(subject.ends_with("," + std::to_string(::getuid())));
}

TEST(OwnerAuth, WithoutOurPolicyOrPkcheckThereIsNothingToAsk) {
    FakeOneShotRunner runner;
    runner.answer = [](const OneShotSpec&) { return OneShotResult{0, "", "", false}; };
    QTemporaryDir dir;
    PolkitOwnerAuth::Options noPolicy;
    noPolicy.policyFile = dir.filePath("missing.policy").toStdString();
    noPolicy.pkcheck = "/bin/true";
    noPolicy.runner = &runner;
    PolkitOwnerAuth a(noPolicy);
    EXPECT_EQ(ask(a), OwnerCheck::unavailable);
    PolkitOwnerAuth::Options noPkcheck;
    noPkcheck.policyFile = QUILLMERE_POLICY_FILE;
    noPkcheck.pkcheck = dir.filePath("pkcheck").toStdString();
    noPkcheck.runner = &runner;
    PolkitOwnerAuth b(noPkcheck);
    EXPECT_EQ(ask(b), OwnerCheck::unavailable);
    EXPECT_TRUE(runner.calls().empty());
}

TEST(OwnerAuth, AnAnswerForAContextThatIsGoneIsDropped) {
    app();
    FakeOwnerAuth fake;
    bool called = false;
    {
        auto context = std::make_unique<QObject>();
        fake.confirm("x", context.get(), [&](OwnerCheck) { called = true; });
    }
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(OwnerAuth, TheDoubleAnswersInTurnAndKeepsTheReasons) {
    FakeOwnerAuth fake;
    fake.answer(OwnerCheck::cancelled);
    fake.answer(OwnerCheck::refused);
    EXPECT_EQ(ask(fake), OwnerCheck::cancelled);
    EXPECT_EQ(ask(fake), OwnerCheck::refused);
    EXPECT_EQ(ask(fake), OwnerCheck::confirmed);
    EXPECT_EQ(fake.reasons().size(), 3u);
    EXPECT_EQ(toString(OwnerCheck::unavailable), "unavailable");
}

// The real pkcheck, answered by python-dbusmock's polkitd template on a private system bus.
TEST(OwnerAuth, PkcheckAgainstAMockPolkitOnAPrivateBus) {
    app();
    const QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    if (python.isEmpty() || ::access("/usr/bin/pkcheck", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "pkcheck, dbus-daemon or python3 is missing";
    if (QProcess::execute(python, {"-c", "import dbusmock"}) != 0) GTEST_SKIP() << "python3-dbusmock is missing";

    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        QProcess mock;
        QStringList arguments{QUILLMERE_POLKIT_MOCK};
        if (allowed) arguments << PolkitOwnerAuth::actionId;
        mock.start(python, arguments);
        ASSERT_TRUE(mock.waitForStarted(10000));
        ASSERT_TRUE(mock.waitForReadyRead(20000)) << mock.readAllStandardError().toStdString();
        const std::string address = mock.readLine().trimmed().toStdString();
        ASSERT_TRUE(address.starts_with("unix:")) << address;

        PolkitOwnerAuth::Options options;
        options.policyFile = QUILLMERE_POLICY_FILE;
        std::map<std::string, std::string> environment;
        const auto system = QProcessEnvironment::systemEnvironment();
        for (const auto& key : system.keys()) environment[key.toStdString()] = system.value(key).toStdString();
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = address;
        options.environment = environment;
        options.timeout = std::chrono::seconds(20);
        PolkitOwnerAuth auth(options);
        EXPECT_EQ(ask(auth), allowed ? OwnerCheck::confirmed : OwnerCheck::refused);

        mock.closeWriteChannel();
        EXPECT_TRUE(mock.waitForFinished(20000));
    }
}

// A prompt double: it records each request's reason and keeps the hand-over, so a test types as a
// person would and sees what the prompt is told back.
struct ScriptedPrompt {
    struct Shown {
        std::string reason;
        PasswordOwnerAuth::Answered answered;
        std::vector<OwnerCheck> told;  // what the prompt heard about each password, in order
    };
    std::vector<std::shared_ptr<Shown>> shown;
    PasswordOwnerAuth::Prompt prompt() {
        return [this](const std::string& reason, QObject*, PasswordOwnerAuth::Answered answered) {
            shown.push_back(std::make_shared<Shown>(Shown{reason, std::move(answered), {}}));
        };
    }
    void type(const std::string& password, std::size_t prompt = 0) {
        auto s = shown.at(prompt);
        s->answered(crypto::SecretBytes::fromText(password), [s](OwnerCheck o) { s->told.push_back(o); });
    }
    void dismiss(std::size_t prompt = 0) { shown.at(prompt)->answered(std::nullopt, nullptr); }
};

void spin(const std::function<bool()>& until, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!until() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The password way: the prompt says why, a dismissed prompt is cancelled without a check, and the
// check runs off the main thread with the typed bytes, its answer coming back through the loop; a
// wrong password is told to the prompt and leaves the request open for another try.
TEST(PasswordOwnerAuth, PromptsChecksOffTheMainThreadAndAnswersThroughTheLoop) {
    app();
    struct Case {
        const char* name;
        std::optional<std::string> typed;  // nothing: the prompt is dismissed
        OwnerCheck checked;                // what the check answers
        std::optional<OwnerCheck> outcome;  // nothing: the request stays open
        std::vector<OwnerCheck> told;       // what the prompt hears
    };
    for (const auto& c : std::vector<Case>{{"right", std::string("correct horse"), OwnerCheck::confirmed,
                                               OwnerCheck::confirmed, {OwnerCheck::confirmed}},
             {"wrong", std::string("wrong"), OwnerCheck::refused, std::nullopt, {OwnerCheck::refused}},
             {"no PAM", std::string("x"), OwnerCheck::unavailable, OwnerCheck::unavailable, {OwnerCheck::unavailable}},
             {"dismissed", std::nullopt, OwnerCheck::confirmed, OwnerCheck::cancelled, {}}}) {
        SCOPED_TRACE(c.name);
        ScriptedPrompt prompt;
        std::vector<std::string> checked;
        QThread* checkThread = nullptr;
        PasswordOwnerAuth::Options options;
        options.user = "ada";
        options.prompt = prompt.prompt();
        options.check = [&](const std::string& user, const crypto::SecretBytes& password) {
            checkThread = QThread::currentThread();
            checked.push_back(user + ":" + std::string(password.textView()));
            return c.checked;
        };
        PasswordOwnerAuth auth(options);
        QObject owner;
        std::optional<OwnerCheck> outcome;
        auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { outcome = o; });
        ASSERT_EQ(prompt.shown.size(), 1u);
        EXPECT_EQ(prompt.shown[0]->reason, "show your recovery phrase");
        if (c.typed)
            prompt.type(*c.typed);
        else
            prompt.dismiss();
        EXPECT_FALSE(outcome) << "answered inside the call that handed the password over";
        spin([&] { return outcome.has_value() || prompt.shown[0]->told.size() == c.told.size(); });
        spin([&] { return outcome.has_value(); }, c.outcome ? 10000 : 200);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(prompt.shown[0]->told, c.told);
        EXPECT_EQ(auth.busy(), !c.outcome.has_value());
        if (c.typed) {
            EXPECT_EQ(checked, std::vector<std::string>{"ada:" + *c.typed});
            EXPECT_NE(checkThread, QCoreApplication::instance()->thread()) << "PAM ran on the main thread";
        } else {
            EXPECT_TRUE(checked.empty());
        }
    }
}

// One request and one check at a time: a second request while a prompt is up opens no prompt and
// is cancelled; a password handed over while one is being checked is not checked beside it; a
// wrong password, then a right one in the same prompt, answers the request once, confirmed.
TEST(PasswordOwnerAuth, OneCheckAtATimeAndAWrongPasswordLeavesThePromptForAnotherTry) {
    app();
    ScriptedPrompt prompt;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<bool> release{false};
    std::vector<std::string> checked;  // main-thread reads only after the checks are over
    std::mutex checkedMutex;
    PasswordOwnerAuth::Options options;
    options.user = "ada";
    options.prompt = prompt.prompt();
    options.check = [&](const std::string&, const crypto::SecretBytes& password) {
        const int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) { }
        while (!release) QThread::msleep(2);
        {
            std::lock_guard lock(checkedMutex);
            checked.emplace_back(password.textView());
        }
        --running;
        return password.textView() == "correct horse" ? OwnerCheck::confirmed : OwnerCheck::refused;
    };
    PasswordOwnerAuth auth(options);
    QObject owner;
    std::vector<OwnerCheck> outcomes;
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { outcomes.push_back(o); });
    ASSERT_EQ(prompt.shown.size(), 1u);

    prompt.type("wrong");
    spin([&] { return running.load() == 1; });
    ASSERT_EQ(running.load(), 1);
    prompt.type("correct horse");  // while the first is still being checked
    std::optional<OwnerCheck> second;
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { second = o; });
    spin([&] { return second.has_value(); });
    EXPECT_EQ(second, OwnerCheck::cancelled) << "the prompt that is up is the one to answer";
    EXPECT_EQ(prompt.shown.size(), 1u) << "a second prompt opened";
    release = true;
    spin([&] { return prompt.shown[0]->told.size() == 1; });
    EXPECT_EQ(prompt.shown[0]->told, std::vector<OwnerCheck>{OwnerCheck::refused});
    EXPECT_TRUE(outcomes.empty()) << "a wrong password ended the request";
    EXPECT_TRUE(auth.busy());

    prompt.type("");
    spin([&] { return prompt.shown[0]->told.size() == 2; });
    prompt.type("correct horse");
    spin([&] { return !outcomes.empty(); });
    EXPECT_EQ(outcomes, std::vector<OwnerCheck>{OwnerCheck::confirmed});
    EXPECT_EQ(prompt.shown[0]->told,
        (std::vector<OwnerCheck>{OwnerCheck::refused, OwnerCheck::refused, OwnerCheck::confirmed}));
    EXPECT_EQ(checked, (std::vector<std::string>{"wrong", "", "correct horse"}))
        << "the password handed over during a check was checked beside it";
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_FALSE(auth.busy());

    // Once answered, the next request opens its own prompt.
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { outcomes.push_back(o); });
    EXPECT_EQ(prompt.shown.size(), 2u);
}

// The prompt dismissed, or its context gone, while a password is being checked: the request ends
// at once (cancelled, or not at all), but the next one waits until that check has answered.
TEST(PasswordOwnerAuth, ARequestEndedDuringACheckHoldsTheNextUntilTheCheckAnswered) {
    app();
    PasswordOwnerAuth::Options none;
    none.user = "ada";
    PasswordOwnerAuth withoutPrompt(none);
    EXPECT_EQ(ask(withoutPrompt), OwnerCheck::unavailable);

    for (const bool contextGoes : {false, true}) {
        SCOPED_TRACE(contextGoes ? "context gone" : "dismissed");
        ScriptedPrompt prompt;
        std::atomic<bool> checking{false};
        std::atomic<bool> release{false};
        PasswordOwnerAuth::Options options;
        options.user = "ada";
        options.prompt = prompt.prompt();
        options.check = [&](const std::string&, const crypto::SecretBytes&) {
            checking = true;
            while (!release) QThread::msleep(2);
            return OwnerCheck::confirmed;
        };
        PasswordOwnerAuth auth(options);
        std::vector<OwnerCheck> outcomes;
        auto context = std::make_unique<QObject>();
        auth.confirm("x", context.get(), [&](OwnerCheck o) { outcomes.push_back(o); });
        prompt.type("pw");
        while (!checking) QThread::msleep(2);
        if (contextGoes)
            context.reset();
        else
            prompt.dismiss();
        spin([&] { return !outcomes.empty(); }, contextGoes ? 200 : 10000);
        EXPECT_EQ(outcomes, contextGoes ? std::vector<OwnerCheck>{} : std::vector<OwnerCheck>{OwnerCheck::cancelled});
        QObject other;
        std::optional<OwnerCheck> next;
        auth.confirm("x", &other, [&](OwnerCheck o) { next = o; });
        spin([&] { return next.has_value(); });
        EXPECT_EQ(next, OwnerCheck::cancelled) << "a request started beside a running check";
        release = true;
        spin([&] { return !auth.busy(); });
        EXPECT_FALSE(auth.busy());
        EXPECT_EQ(prompt.shown[0]->told, std::vector<OwnerCheck>{}) << "an ended prompt was told";
        auth.confirm("x", &other, [&](OwnerCheck) {});
        EXPECT_EQ(prompt.shown.size(), 2u);
    }
}

// The state passwd(1) reports to its own user, and what the check makes of it.
TEST(PasswordOwnerAuth, ALockedPasswordIsNoWrongOne) {
    struct Case {
        const char* status;
        std::optional<bool> locked;
    };
    for (const auto& c :
        std::vector<Case>{{"ada L 2024-03-01 0 99999 7 -1\n", true}, {"ada P 2024-03-01 0 99999 7 -1\n", false},
            {"ada NP 2024-03-01 0 99999 7 -1\n", false}, {"ada LK 2024-03-01 0 99999 7 -1 (Password locked.)\n", true},
            {"adam L 2024-03-01\n", std::nullopt},
            {"passwd: You may not view or modify password information for ada.\n", std::nullopt}, {"", std::nullopt}}) {
        EXPECT_EQ(PasswordOwnerAuth::lockedFromStatus(c.status, "ada"), c.locked) << c.status;
    }
}

// The choice: polkit only where our action is in the folder polkit reads and pkcheck is there.
TEST(SystemOwnerAuth, PolkitWhereItsActionIsInstalledThePasswordOtherwise) {
    app();
    QTemporaryDir actions;
    SystemOwnerAuth::Options options;
    options.actionsFolder = actions.path().toStdString();
    options.polkit.pkcheck = "/bin/true";
    FakeOneShotRunner runner;
    runner.answer = [](const OneShotSpec&) { return OneShotResult{0, "", "", false}; };
    options.polkit.runner = &runner;
    int prompts = 0;
    options.password.user = "ada";
    options.password.prompt = [&](const std::string&, QObject*, PasswordOwnerAuth::Answered answered) {
        ++prompts;
        answered(std::nullopt, nullptr);
    };
    SystemOwnerAuth auth(options);
    EXPECT_EQ(auth.way(), SystemOwnerAuth::Way::password);
    EXPECT_EQ(ask(auth), OwnerCheck::cancelled);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(runner.calls().empty());

    ASSERT_TRUE(QFile::copy(QUILLMERE_POLICY_FILE, actions.filePath("org.quillmere.host.policy")));
    EXPECT_EQ(auth.way(), SystemOwnerAuth::Way::polkit) << "an action installed meanwhile counts at once";
    EXPECT_EQ(ask(auth), OwnerCheck::confirmed);
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(runner.calls().size(), 1u);

    // An action without pkcheck cannot be asked: the password is.
    options.polkit.pkcheck = actions.filePath("no-pkcheck").toStdString();
    SystemOwnerAuth withoutPkcheck(options);
    EXPECT_EQ(withoutPkcheck.way(), SystemOwnerAuth::Way::password);
}

// Real PAM under pam_wrapper (the test runs with it preloaded and its own service folder): the
// conversation hands the password over, a wrong one is refused, an unknown service is unavailable.
TEST(PasswordOwnerAuth, RealPamChecksThePasswordThroughTheConversation) {
    const char* service = std::getenv("QUILLMERE_PAM_TEST_SERVICE");
    const char* denying = std::getenv("QUILLMERE_PAM_DENY_SERVICE");
    if (!service || !denying || !std::getenv("PAM_WRAPPER"))
        GTEST_SKIP() << "runs only under pam_wrapper (see CMakeLists.txt)";
    const auto check = [&](const char* user, const char* password) {
        return PasswordOwnerAuth::pamCheck(service, user, crypto::SecretBytes::fromText(password));
    };
    EXPECT_EQ(check("ada", "correct horse"), OwnerCheck::confirmed);
    EXPECT_EQ(check("ada", "correct hors"), OwnerCheck::refused);
    EXPECT_EQ(check("ada", ""), OwnerCheck::refused);
    EXPECT_EQ(check("grace", "correct horse"), OwnerCheck::refused) << "another user's password";
    EXPECT_EQ(PasswordOwnerAuth::pamCheck(service, "", crypto::SecretBytes::fromText("x")), OwnerCheck::unavailable);
    // A stack that refuses without asking for a password refuses every password: no way to confirm.
    EXPECT_EQ(PasswordOwnerAuth::pamCheck(denying, "ada", crypto::SecretBytes::fromText("correct horse")),
        OwnerCheck::unavailable);

    // A refusal of a password passwd reports locked is no wrong guess either; a right password and
    // a refusal of a usable one are left as PAM answered them.
    for (const char* state : {"L", "P"}) {
        SCOPED_TRACE(state);
        FakeOneShotRunner runner;
        runner.answer = [&](const OneShotSpec& spec) {
            EXPECT_EQ(spec.program, "/usr/bin/passwd");
            EXPECT_EQ(spec.arguments, (std::vector<std::string>{"-S", "ada"}));
            return OneShotResult{0, std::string("ada ") + state + " 2024-03-01 0 99999 7 -1\n", "", false};
        };
        const bool locked = std::string(state) == "L";
        EXPECT_EQ(PasswordOwnerAuth::systemCheck(service, "ada", crypto::SecretBytes::fromText("wrong"), runner),
            locked ? OwnerCheck::unavailable : OwnerCheck::refused);
        EXPECT_EQ(
            PasswordOwnerAuth::systemCheck(service, "ada", crypto::SecretBytes::fromText("correct horse"), runner),
            OwnerCheck::confirmed);
        EXPECT_EQ(runner.calls().size(), 1u) << "passwd asked about a password PAM took";
    }
}

// The whole password way over real PAM: wrong, empty and right passwords in one prompt, a second
// request while it is up, and never two checks at once.
TEST(PasswordOwnerAuth, RealPamPacesOnePromptThroughWrongEmptyAndRight) {
    const char* service = std::getenv("QUILLMERE_PAM_TEST_SERVICE");
    if (!service || !std::getenv("PAM_WRAPPER")) GTEST_SKIP() << "runs only under pam_wrapper (see CMakeLists.txt)";
    app();
    ScriptedPrompt prompt;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    PasswordOwnerAuth::Options options;
    options.user = "ada";
    options.prompt = prompt.prompt();
    options.check = [&, service = std::string(service)](const std::string& user, const crypto::SecretBytes& password) {
        const int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) { }
        const OwnerCheck outcome = PasswordOwnerAuth::pamCheck(service, user, password);
        --running;
        return outcome;
    };
    PasswordOwnerAuth auth(options);
    QObject owner;
    std::vector<OwnerCheck> outcomes;
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { outcomes.push_back(o); });
    for (const char* typed : {"correct hors", ""}) {
        prompt.type(typed);
        prompt.type("correct horse");  // pressed again before the answer: not checked
        const auto told = prompt.shown[0]->told.size();
        spin([&] { return prompt.shown[0]->told.size() > told; });
    }
    std::optional<OwnerCheck> second;
    auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { second = o; });
    spin([&] { return second.has_value(); });
    EXPECT_EQ(second, OwnerCheck::cancelled);
    EXPECT_EQ(prompt.shown.size(), 1u);
    EXPECT_TRUE(outcomes.empty());
    prompt.type("correct horse");
    spin([&] { return !outcomes.empty(); });
    EXPECT_EQ(outcomes, std::vector<OwnerCheck>{OwnerCheck::confirmed});
    EXPECT_EQ(prompt.shown[0]->told,
        (std::vector<OwnerCheck>{OwnerCheck::refused, OwnerCheck::refused, OwnerCheck::confirmed}));
    EXPECT_EQ(mostAtOnce.load(), 1);
}

}  // namespace
}  // namespace quillmere::platform
