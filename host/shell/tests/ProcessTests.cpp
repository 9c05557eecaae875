// The host as a real process: an ending signal takes the Quit path (the runtime is asked to
// drain and sees its input close before the host exits), and the demo on a virtual X server shows
// its tray icon when a tray host runs and its window when none does.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace {

QByteArray nextLine(QProcess& p) {
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(30000)) return "<nothing: " + p.readAll() + ">";
    }
    return p.readLine().trimmed();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(HostProcessTest, EndingSignalsDrainTheRuntimeAndCloseItsInputBeforeTheHostExits) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString recorded = dir.filePath("recorded");
        const QString script = dir.filePath("runtime.script");
        std::ofstream(script.toStdString()) << "record " << recorded.toStdString() << "\n"
                                            << "emit {\"event\":\"ready\",\"core\":\"test-runtime\"}\n"
                                            << "emit {\"event\":\"idle\"}\n"
                                            << "serve\n";
        QProcess host;
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.start(QUILLMERE_QUIT_PROBE, {dir.path(), QUILLMERE_TEST_RUNTIME, script});
        ASSERT_TRUE(host.waitForStarted(10000));
        ASSERT_EQ(nextLine(host), "ready") << signal;
        ::kill(static_cast<pid_t>(host.processId()), signal);
        ASSERT_TRUE(host.waitForFinished(30000)) << signal;
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << "the signal did not end the host: " << signal;
        EXPECT_EQ(host.exitCode(), 0) << signal;

        std::vector<nlohmann::json> lines;
        for (const auto& line : readAll(recorded).split('\n'))
            if (!line.isEmpty()) lines.push_back(nlohmann::json::parse(line.toStdString()));
        ASSERT_GE(lines.size(), 2u) << signal;
        EXPECT_EQ(lines.back(), nlohmann::json::parse(R"({"cmd":"drain","mode":"now","reason":"quit"})")) << signal;
        // The scripted runtime ends with status 0 only when its input closes; a kill would show
        // as the signal's number.
        QString log;
        for (const auto& entry : QDir(dir.filePath("state")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            log += readAll(dir.filePath("state/" + entry + "/logs/host.log"));
        EXPECT_TRUE(log.contains(" core exited with status 0 (asked to)\n")) << signal << ": " << log.toStdString();
    }
}

TEST(HostProcessTest, TheDemoShowsItsTrayIconUnderATrayHostAndItsWindowWithoutOne) {
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs xvfb)";
    ASSERT_FALSE(QStandardPaths::findExecutable("trayer").isEmpty()) << "trayer is missing: run scripts/setup";
    const QString artefacts = QStringLiteral(QUILLMERE_BINARY_DIR "/test-artefacts/desktop");
    QDir().mkpath(artefacts);
    struct Case {
        const char* name;
        bool trayHost;
        QStringList arguments;
        const char* shows;
    };
    const std::vector<Case> cases = {
        {"tray-running-task", true, {"-DemoState"}, "tray=1 icon=1 window=0"},
        {"no-tray-window", false, {"-DemoState"}, "tray=0 icon=0 window=1"},
        {"tray-checks-window", true, {"-DemoState", "-DemoChecks"}, "tray=1 icon=1 window=1"},
    };
    for (const auto& c : cases) {
        const QString picture = artefacts + "/" + c.name + ".png";
        QFile::remove(picture);
        // trayer ends with the X server that xvfb-run stops once the probe exits.
        const QString command = c.trayHost ? "trayer --edge top --align right --widthtype request --height 32 "
                                             "--transparent false --tint 0x303036 & exec \"$0\" \"$@\""
                                           : "exec \"$0\" \"$@\"";
        QStringList arguments = {"-a", "-s", "-screen 0 1024x700x24", "sh", "-c", command, QUILLMERE_DESKTOP_PROBE,
            picture, c.trayHost ? "--expect-tray" : "--no-tray"};
        arguments += c.arguments;
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        run.setProcessEnvironment(env);
        run.start(xvfbRun, arguments);
        ASSERT_TRUE(run.waitForStarted(10000)) << c.name;
        ASSERT_TRUE(run.waitForFinished(60000)) << c.name;
        const auto output = run.readAllStandardOutput().trimmed();
        EXPECT_EQ(run.exitCode(), 0) << c.name << ": " << output.toStdString();
        EXPECT_EQ(output.toStdString(), c.shows) << c.name;
        EXPECT_TRUE(QFile::exists(picture)) << c.name;
    }
}

// The program itself, twice over one user session: the second copy hands over and leaves before
// it builds a model (the host log gets one start-up line), and the first ends on SIGTERM through
// its Quit path.
TEST(HostProcessTest, ASecondHostLeavesAtOnceWithoutBuildingAModel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("runtime"));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    // No desktop keyring: the keychain's reads fail at once and the host starts unpaired.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    // A loopback test set whose service addresses refuse at once: the pairing loop never leaves
    // the machine.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closed = QString("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    env.insert("QUILLMERE_HOST_PROFILE", "proctest");
    env.insert("QUILLMERE_HOST_AUTH_EMULATOR", closed);
    env.insert("QUILLMERE_HOST_FIRESTORE_EMULATOR", closed);
    env.insert("QUILLMERE_HOST_API_BASE", "http://" + closed);
    const auto startupLines = [&] {
        int n = 0;
        for (const auto& entry : QDir(dir.filePath("state")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            n += readAll(dir.filePath("state/" + entry + "/logs/host.log")).count(") starting; keychain group ");
        return n;
    };
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QUILLMERE_HOST_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first copy is in service once its guard's socket exists and its model has logged.
    const QString socket = dir.filePath("runtime/org.quillmere.host.proctest.instance.socket");
    for (int i = 0; i < 600 && !(QFile::exists(socket) && startupLines() == 1); ++i) first.waitForFinished(50);
    ASSERT_EQ(first.state(), QProcess::Running);
    ASSERT_TRUE(QFile::exists(socket));
    ASSERT_EQ(startupLines(), 1);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QUILLMERE_HOST_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(startupLines(), 1) << "the second copy built no model";
    EXPECT_EQ(first.state(), QProcess::Running);

    // A copy started with another runtime folder (a shell of another session) finds the same lock
    // beside the data: it cannot ask the first to reopen, says so, and leaves too.
    QDir().mkpath(dir.filePath("other-runtime"));
    auto elsewhere = env;
    elsewhere.insert("XDG_RUNTIME_DIR", dir.filePath("other-runtime"));
    QProcess third;
    third.setProcessEnvironment(elsewhere);
    third.start(QUILLMERE_HOST_PROGRAM, {});
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(third.readAllStandardError().contains("another copy is already running for this profile"));
    EXPECT_EQ(startupLines(), 1) << "the copy from another runtime folder built no model";
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "SIGTERM took the Quit path";
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(socket));
}

// The command line's answers come from the real program before anything starts: no display (Qt
// would abort without one), no guard, no folders; Qt takes no argument out of the list first.
TEST(HostProcessTest, HelpVersionAndAnUnknownPaneAnswerBeforeAnythingStarts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    struct Case {
        QStringList arguments;
        int exitCode;
        QStringList out, err;  // texts each stream holds
    };
    const QStringList usage = {"Usage: quillmere-host", "--help", "--version", "-DemoState", "-DemoDark", "-DemoChecks",
        "-DemoPairing", "-Pane NAME", "account, subscriptions, general, tools, mac, board"};
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage, {}},
        {{"-h"}, 0, usage, {}},
        {{"-DemoState", "--help"}, 0, usage, {}},
        {{"--version"}, 0, {"quillmere-host "}, {}},
        {{"-ShowSettings", "-Pane", "Account"}, 2, {},
            {"no pane is named \"Account\"", "account, subscriptions, general, tools, mac, board"}},
        {{"-Pane"}, 2, {}, {"-Pane needs a name"}},
        // An option the program does not know starts nothing: no pairing, no data folder.
        {{"--nosuch-option"}, 2, {}, {"unknown option \"--nosuch-option\"", "Usage: quillmere-host [options]"}},
        {{"--verison"}, 2, {}, {"unknown option \"--verison\"", "Usage: quillmere-host [options]"}},
        {{"-DemoStat", "-DemoPairing"}, 2, {}, {"unknown option \"-DemoStat\""}},
        {{"-DemoState", "stray"}, 2, {}, {"unknown option \"stray\""}},
        {{"-platform"}, 2, {}, {"-platform needs a value", "Usage: quillmere-host [options]"}},
        // The help says only what the program reads.
        {{"--help"}, 0, {"-SettingsTab N", "-platform"}, {}},
    };
    for (const auto& c : cases) {
        const std::string label = c.arguments.join(' ').toStdString();
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(QUILLMERE_HOST_PROGRAM, c.arguments);
        ASSERT_TRUE(run.waitForFinished(30000)) << label;
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << label;
        EXPECT_EQ(run.exitCode(), c.exitCode) << label;
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        for (const auto& text : c.out) EXPECT_TRUE(out.contains(text)) << label << ": " << text.toStdString();
        for (const auto& text : c.err) EXPECT_TRUE(err.contains(text)) << label << ": " << text.toStdString();
        if (c.arguments == QStringList{"--help"}) {
            EXPECT_FALSE(out.contains("-Key value")) << "no pair of arguments sets a user default";
        }
        if (c.exitCode == 0) {
            EXPECT_TRUE(err.isEmpty()) << label << ": " << err.toStdString();
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << label << ": the program made files before answering";
    }
}

// Qt's own options still reach Qt (without a display, only "-platform offscreen" lets it start),
// and the demo keeps to a profile of its own: the program's settings file, host log and data
// folder are never made.
TEST(HostProcessTest, QtsOptionsReachQtAndTheDemoWritesNothingOfTheProgramsOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("runtime"));
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    const auto demoStarted = [&] {
        return readAll(dir.filePath("state/Quillmere Host (demo)/logs/host.log"))
            .contains(") starting; keychain group ");
    };
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    demo.start(QUILLMERE_HOST_PROGRAM,
        {"-platform", "offscreen", "-session", "s1", "-DemoState", "-DemoPairing", "-Pane", "account",
            "-ShowSettings"});
    ASSERT_TRUE(demo.waitForStarted(10000));
    for (int i = 0; i < 600 && demo.state() == QProcess::Running && !demoStarted(); ++i) demo.waitForFinished(50);
    ASSERT_EQ(demo.state(), QProcess::Running) << "Qt did not take -platform: exit " << demo.exitCode();
    ASSERT_TRUE(demoStarted());
    ::kill(static_cast<pid_t>(demo.processId()), SIGTERM);
    ASSERT_TRUE(demo.waitForFinished(30000));
    EXPECT_EQ(demo.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("config/Quillmere/Quillmere.conf")))
        << "the program's settings were written";
    EXPECT_FALSE(QDir(dir.filePath("state/Quillmere Host")).exists()) << "the program's log was written";
    EXPECT_FALSE(QDir(dir.filePath("data/Quillmere Host")).exists()) << "the program's data folder was made";
    EXPECT_FALSE(QFile::exists(dir.filePath("config/autostart/quillmere-host.desktop")));
}
