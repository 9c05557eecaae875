// Device-owner confirmation: pkcheck's answers read as outcomes, the checks before asking, the
// double, and one run of the real pkcheck against python-dbusmock's polkitd on a private bus.

#include "platform/owner-auth/OwnerAuth.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillmere::platform
