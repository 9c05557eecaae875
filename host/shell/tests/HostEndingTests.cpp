// Runs under platform/keychain/tests/with-private-keyring: the real host program, paired through
// the private keyring against the loopback cloud, with the scripted runtime as its agent runtime.
// What it starts must end with it: an ending signal at any moment of a paired start leaves no
// coroutine suspended (the sanitizers' leak check at exit sees none) and the exit is clean; the
// helpers a runtime leaves in its process group are ended after it exits and after the host quits.
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"
#include "testing/cloud/LoopbackCloud.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>

using namespace quillmere::host;
using Cloud = quillmere::testing::LoopbackCloud;
using namespace std::chrono_literals;

namespace {

// Whether the process is gone; a zombie nobody reaps counts as gone.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::vector<pid_t> pidsIn(const QString& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path.toStdString());
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Waits (generously: this is no measure of speed) until `done` holds or the host has ended.
template <class Done> bool waitFor(QProcess& host, Done done, int ms = 60'000) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done()) return true;
        if (host.state() != QProcess::Running) return done();
        host.waitForFinished(50);
    }
    return done();
}

class HostEndingTest : public quillmere::platform::fixtures::PrivateKeyringTest {
protected:
    void SetUp() override {
        PrivateKeyringTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        cloud.putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "ending"}}}});
        const auto tokens = cloud.issueTokens("uid-1");
        config.profile = "endingtest";
        keychain = std::make_unique<HostKeychain>(
            std::make_shared<quillmere::platform::SecretServiceKeychain>(std::chrono::seconds(20)),
            config.keychainService(), HostKeychain::entitledAccessGroup());
        const PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        const std::string pairing = who.toJSON();
        keychain->items().write(HostKeychain::Item::pairing, Bytes(pairing.begin(), pairing.end()));
        keychain->items().write(HostKeychain::Item::accountSecret, Bytes(16, 0x2a));
        keychain->items().write(
            HostKeychain::Item::refreshToken, Bytes(tokens.refreshToken.begin(), tokens.refreshToken.end()));
    }
    void TearDown() override {
        if (keychain) keychain->items().deleteAll();
    }

    // A fresh host over the same pairing, its folders under `run`, the runtime following `script`.
    void start(QProcess& host, const QString& run, const std::string& script) {
        QDir().mkpath(run + "/runtime");
        ::chmod((run + "/runtime").toLocal8Bit().constData(), 0700);
        const QString scriptFile = run + "/runtime.script";
        std::ofstream(scriptFile.toStdString()) << script;
        auto env = QProcessEnvironment::systemEnvironment();
        const QString cloudHost = QString::fromStdString(cloud.hostPort());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", run + "/runtime");
        env.insert("XDG_CONFIG_HOME", run + "/config");
        env.insert("XDG_DATA_HOME", run + "/data");
        env.insert("XDG_STATE_HOME", run + "/state");
        env.insert("QUILLMERE_HOST_PROFILE", "endingtest");
        env.insert("QUILLMERE_HOST_AUTH_EMULATOR", cloudHost);
        env.insert("QUILLMERE_HOST_FIRESTORE_EMULATOR", cloudHost);
        env.insert("QUILLMERE_HOST_API_BASE", QString::fromStdString(cloud.origin()));
        env.insert("QUILLMERE_HOST_NODE", QUILLMERE_TEST_RUNTIME);
        env.insert("QUILLMERE_HOST_CORE_JS", scriptFile);
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::SeparateChannels);
        host.start(QUILLMERE_HOST_PROGRAM, {});
        ASSERT_TRUE(host.waitForStarted(10000));
    }

    // Ends the host as a session's end does and checks that it left cleanly.
    void endAndCheck(QProcess& host) {
        ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
        ASSERT_TRUE(host.waitForFinished(60'000));
        const QString errors = QString::fromUtf8(host.readAllStandardError());
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0) << errors.toStdString();
        EXPECT_FALSE(errors.contains("Sanitizer") || errors.contains("runtime error")) << "a sanitizer spoke:\n"
                                                                                       << errors.toStdString();
    }

    QTemporaryDir dir;
    // Answers the host's own key and project, so the start signs in and its requests go out.
    Cloud cloud{[] {
        Cloud::Options options;
        options.apiKey = HostConfig().firebaseAPIKey;
        options.projectId = HostConfig().projectId;
        return options;
    }()};
    HostConfig config;
    std::unique_ptr<HostKeychain> keychain;
};

TEST_F(HostEndingTest, AnEndingSignalAtAnyPointOfAPairedStartEndsEverythingCleanly) {
    // The points spread over the first three seconds after the host is up (its log exists): the
    // keychain reads, the login shell, the version floors, the pairing check, the checks, the
    // runtime's start and the first heartbeat all fall somewhere among them.
    const std::string script = "emit {\"event\":\"ready\",\"core\":\"test-runtime\"}\nserve\n";
    for (int point = 0; point < 20; ++point) {
        const auto after = std::chrono::milliseconds(150 * point);
        SCOPED_TRACE("ended " + std::to_string(after.count()) + " ms after the start");
        const QString run = dir.filePath("run-" + QString::number(point));
        QProcess host;
        start(host, run, script);
        const QString log = run + "/state/Quillmere Host (endingtest)/logs/host.log";
        ASSERT_TRUE(waitFor(host, [&] { return QFile::exists(log); }));
        ASSERT_EQ(host.state(), QProcess::Running);
        host.waitForFinished(static_cast<int>(after.count()));
        ASSERT_EQ(host.state(), QProcess::Running) << "the host ended on its own";
        endAndCheck(host);
    }
}

// The installed host takes no runtime from outside, so this runs the host's delegate and model as
// the program does (its quit path included) over the scripted runtime: the flood probe.
TEST_F(HostEndingTest, HelpersARuntimeLeavesBehindEndAfterItExitsAndWhenTheHostQuits) {
    const QString run = dir.filePath("run");
    const QString helpers = dir.filePath("helpers");
    QDir().mkpath(run);
    // Each runtime starts a helper that ignores SIGTERM and then leaves: the host restarts it.
    const QString script = run + "/runtime.script";
    std::ofstream(script.toStdString()) << "emit {\"event\":\"ready\",\"core\":\"test-runtime\"}\nspawn-stubborn "
                                        << helpers.toStdString() << "\nsleep 300\nexit 3\n";
    Cloud probeCloud;
    probeCloud.putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "ending"}}}});
    const auto tokens = probeCloud.issueTokens("uid-1");
    QProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    host.setProcessEnvironment(env);
    host.start(QUILLMERE_FLOOD_PROBE,
        {run, QUILLMERE_TEST_RUNTIME, script, QString::fromStdString(probeCloud.hostPort()),
            QString::fromStdString(probeCloud.options().apiKey), QString::fromStdString(probeCloud.options().projectId),
            QString::fromStdString(tokens.refreshToken)});
    ASSERT_TRUE(host.waitForStarted(10000));
    auto logText = [&] {
        std::string all;
        for (const auto& entry : QDir(run + "/state").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(run + "/state/" + entry + "/logs/host.log");
            if (file.open(QIODevice::ReadOnly)) all += file.readAll().toStdString();
        }
        return all.empty() ? std::string("<no log>") : all;
    };
    // The first helper's runtime has exited and a second runtime has started its own helper.
    ASSERT_TRUE(waitFor(
        host, [&] { return pidsIn(helpers).size() >= 2; }, 120'000))
        << "the runtime was not started again after it exited; the host's log:\n"
        << logText();
    const pid_t first = pidsIn(helpers).front();
    EXPECT_TRUE(waitFor(host, [&] { return gone(first); })) << "the first runtime's helper outlived it";

    endAndCheck(host);
    for (pid_t pid : pidsIn(helpers)) {
        for (int i = 0; i < 200 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(gone(pid)) << "helper " << pid << " outlived the host";
        if (!gone(pid)) ::kill(pid, SIGKILL);
    }
}

}  // namespace
