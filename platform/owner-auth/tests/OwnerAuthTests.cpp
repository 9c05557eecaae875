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

// The password way: the prompt says why, a dismissed prompt is cancelled without a check, and the
// check runs off the main thread with the typed bytes, its answer coming back through the loop.
TEST(PasswordOwnerAuth, PromptsChecksOffTheMainThreadAndAnswersThroughTheLoop) {
    app();
    struct Case {
        const char* name;
        std::optional<std::string> typed;  // nothing: the prompt is dismissed
        OwnerCheck checked;                // what the check answers
        OwnerCheck outcome;
    };
    for (const auto& c :
        std::vector<Case>{{"right", std::string("correct horse"), OwnerCheck::confirmed, OwnerCheck::confirmed},
            {"wrong", std::string("wrong"), OwnerCheck::refused, OwnerCheck::refused},
            {"no PAM", std::string("x"), OwnerCheck::unavailable, OwnerCheck::unavailable},
            {"dismissed", std::nullopt, OwnerCheck::confirmed, OwnerCheck::cancelled}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> prompts;
        std::vector<std::string> checked;
        QThread* checkThread = nullptr;
        PasswordOwnerAuth::Options options;
        options.user = "ada";
        options.prompt = [&](const std::string& reason, QObject*, PasswordOwnerAuth::Answered answered) {
            prompts.push_back(reason);
            if (c.typed)
                answered(crypto::SecretBytes::fromText(*c.typed));
            else
                answered(std::nullopt);
        };
        options.check = [&](const std::string& user, const crypto::SecretBytes& password) {
            checkThread = QThread::currentThread();
            checked.push_back(user + ":" + std::string(password.textView()));
            return c.checked;
        };
        PasswordOwnerAuth auth(options);
        QObject owner;
        std::optional<OwnerCheck> outcome;
        auth.confirm("show your recovery phrase", &owner, [&](OwnerCheck o) { outcome = o; });
        EXPECT_FALSE(outcome) << "answered inside the call that asked";
        QElapsedTimer t;
        t.start();
        while (!outcome && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(prompts, std::vector<std::string>{"show your recovery phrase"});
        if (c.typed) {
            EXPECT_EQ(checked, std::vector<std::string>{"ada:" + *c.typed});
            EXPECT_NE(checkThread, QCoreApplication::instance()->thread()) << "PAM ran on the main thread";
        } else {
            EXPECT_TRUE(checked.empty());
        }
    }
}

TEST(PasswordOwnerAuth, WithoutAPromptOrForAContextThatWentThereIsNoAnswerToUse) {
    app();
    PasswordOwnerAuth::Options none;
    none.user = "ada";
    PasswordOwnerAuth withoutPrompt(none);
    EXPECT_EQ(ask(withoutPrompt), OwnerCheck::unavailable);

    // The context goes while the password is being checked: its answer is dropped.
    PasswordOwnerAuth::Options options;
    options.user = "ada";
    options.prompt = [](const std::string&, QObject*, PasswordOwnerAuth::Answered answered) {
        answered(crypto::SecretBytes::fromText("pw"));
    };
    std::atomic<bool> checking{false};
    options.check = [&](const std::string&, const crypto::SecretBytes&) {
        checking = true;
        QThread::msleep(200);
        return OwnerCheck::confirmed;
    };
    PasswordOwnerAuth auth(options);
    bool called = false;
    {
        auto context = std::make_unique<QObject>();
        auth.confirm("x", context.get(), [&](OwnerCheck) { called = true; });
        while (!checking) QThread::msleep(5);
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(called);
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
        answered(std::nullopt);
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
    if (!service || !std::getenv("PAM_WRAPPER")) GTEST_SKIP() << "runs only under pam_wrapper (see CMakeLists.txt)";
    const auto check = [&](const char* user, const char* password) {
        return PasswordOwnerAuth::pamCheck(service, user, crypto::SecretBytes::fromText(password));
    };
    EXPECT_EQ(check("ada", "correct horse"), OwnerCheck::confirmed);
    EXPECT_EQ(check("ada", "correct hors"), OwnerCheck::refused);
    EXPECT_EQ(check("ada", ""), OwnerCheck::refused);
    EXPECT_EQ(check("grace", "correct horse"), OwnerCheck::refused) << "another user's password";
    EXPECT_EQ(PasswordOwnerAuth::pamCheck(service, "", crypto::SecretBytes::fromText("x")), OwnerCheck::unavailable);
}

}  // namespace
}  // namespace quillmere::platform
