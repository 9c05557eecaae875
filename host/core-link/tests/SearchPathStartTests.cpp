// Runs under platform/keychain/tests/with-private-keyring: the real host program, paired through
// the private keyring, started from a folder holding planted programs with a PATH that names that
// folder ("." or an empty entry) or a folder under it ("bin"). The host cleans its own PATH first
// thing, so the login shell it starts at once (the first child of a paired start) sees only the
// absolute entries, and nothing planted ever runs.
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/stat.h>

using namespace quillmere::host;

namespace {

void writeProgram(const QString& path, const std::string& body) {
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString()) << "#!/bin/sh\n" << body;
    ::chmod(path.toLocal8Bit().constData(), 0755);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SearchPathStartTest : public quillmere::platform::fixtures::PrivateKeyringTest { };

TEST_F(SearchPathStartTest, APairedStartHandsItsChildrenOnlyTheAbsoluteEntriesOfPATH) {
    struct Case {
        const char* path;
        const char* seen;  // the PATH the login shell gets
    };
    const std::vector<Case> cases = {
        {".:/usr/bin:/bin", "/usr/bin:/bin"},
        {"/usr/bin::/bin:", "/usr/bin:/bin"},
        {"bin:/usr/bin:/bin", "/usr/bin:/bin"},
        {"::", "/usr/local/bin:/usr/bin:/bin"},
    };
    QTcpServer probe;  // a port that refuses: the service's requests fail at once
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closed = QString("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString start = dir.filePath("start");
        const QString planted = dir.filePath("planted-ran");
        // Whatever a search of the start folder could find: the opener, shells, the agent runtime.
        for (const char* name : {"xdg-open", "sh", "bash", "node", "printf", "env"})
            for (const QString& folder : {start, start + "/bin"})
                writeProgram(
                    folder + "/" + name, "echo " + std::string(name) + " >> '" + planted.toStdString() + "'\n");
        const QString seen = dir.filePath("login-shell-path");
        const QString shell = dir.filePath("tools/login-shell");
        writeProgram(shell, "printf '%s\\n' \"$PATH\" >> '" + seen.toStdString() + "'\nprintf '%s' \"$PATH\"\n");

        // The pairing the host finds in its keyring at start.
        HostConfig config;
        config.profile = "pathtest";
        HostKeychain keychain(std::make_shared<quillmere::platform::SecretServiceKeychain>(std::chrono::seconds(20)),
            config.keychainService(), HostKeychain::entitledAccessGroup());
        const PairingIdentity who{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        const std::string pairing = who.toJSON();
        keychain.items().write(HostKeychain::Item::pairing, Bytes(pairing.begin(), pairing.end()));
        keychain.items().write(HostKeychain::Item::accountSecret, Bytes(16, 0x2a));
        keychain.items().write(HostKeychain::Item::refreshToken, Bytes{'r', '1'});

        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PATH", c.path);
        env.insert("SHELL", shell);
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_STATE_HOME", dir.filePath("state"));
        env.insert("QUILLMERE_HOST_PROFILE", "pathtest");
        env.insert("QUILLMERE_HOST_AUTH_EMULATOR", closed);
        env.insert("QUILLMERE_HOST_FIRESTORE_EMULATOR", closed);
        env.insert("QUILLMERE_HOST_API_BASE", "http://" + closed);
        QDir().mkpath(dir.filePath("runtime"));
        ::chmod(dir.filePath("runtime").toLocal8Bit().constData(), 0700);
        QProcess host;
        host.setProcessEnvironment(env);
        host.setWorkingDirectory(start);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QUILLMERE_HOST_PROGRAM, {});
        ASSERT_TRUE(host.waitForStarted(10000));
        for (int i = 0; i < 1200 && readAll(seen).isEmpty() && host.state() == QProcess::Running; ++i)
            host.waitForFinished(50);
        ASSERT_EQ(host.state(), QProcess::Running);
        EXPECT_EQ(readAll(seen), QByteArray(c.seen) + "\n") << "the PATH the host's login shell got";

        ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
        ASSERT_TRUE(host.waitForFinished(30000));
        EXPECT_EQ(host.exitCode(), 0);
        EXPECT_EQ(readAll(planted), QByteArray()) << "a planted program ran";
        keychain.items().deleteAll();
    }
}

}  // namespace
