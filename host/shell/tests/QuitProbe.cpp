// The host as a real process for the ending-signal test: a paired model over an in-memory
// keychain, the real process launcher starting the scripted runtime, the delegate listening to the
// ending signals as the program does. Prints "ready" once the runtime runs and is idle.
// Arguments: a private folder, the scripted runtime and its script.
#include "host/shell/AppDelegate.h"

#include "host/core-link/tests/ProbeModel.h"
#include "platform/instance/TerminationSignals.h"

#include <QApplication>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    namespace host = quillmere::host;
    namespace platform = quillmere::platform;
    if (argc != 4) return 64;
    const std::string folder = argv[1];
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    QApplication app(argc, argv);

    QTcpServer probe;  // a port that refuses: the service's requests fail at once
    probe.listen(QHostAddress::LocalHost, 0);
    const auto closedPort = probe.serverPort();
    probe.close();

    host::HostConfig config;
    config.apiBase = QUrl(QString("http://127.0.0.1:%1").arg(closedPort));
    config.authEmulatorHost = config.firestoreEmulatorHost = "127.0.0.1:" + std::to_string(closedPort);
    config.nodeOverride = std::string(argv[2]);
    config.coreOverride = std::string(argv[3]);
    host::testing::ProbeModel paired(folder, std::move(config));
    paired.seedPaired("r1");
    {
        host::AppDelegate delegate(std::make_unique<host::AppModel>(std::move(paired.setup)));
        platform::TerminationSignals endings;
        delegate.listen(endings, nullptr);
        delegate.applicationDidFinishLaunching(false);
        QTimer watch;
        bool said = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (said || !delegate.model().coreProcess().isRunning() ||
                delegate.model().core() != host::CoreState::idle())
                return;
            said = true;
            std::printf("ready\n");
            std::fflush(stdout);
        });
        watch.start(10);
        app.exec();
    }
    return 0;
}
