// The host as a real process for the event-flood test: a paired model over an in-memory keychain
// whose cloud is the test's loopback cloud, the real process launcher starting the scripted
// runtime, the delegate listening to the ending signals as the program does. Prints "flooded" once
// the runtime's closing "ready" event (core "flood-done") has been handled, and at its end the
// heartbeat runs it began ("runs N").
// Arguments: a private folder, the scripted runtime, its script, the cloud's host:port, its API
// key, its project and the refresh token it accepts.
#include "host/shell/AppDelegate.h"

#include "host/core-link/tests/ProbeModel.h"
#include "platform/instance/TerminationSignals.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    namespace host = quillmere::host;
    namespace platform = quillmere::platform;
    if (argc != 8) return 64;
    const std::string folder = argv[1];
    const std::string cloud = argv[4];
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    QApplication app(argc, argv);

    host::HostConfig config;
    config.apiBase = QUrl(QString::fromStdString("http://" + cloud));
    config.authEmulatorHost = config.firestoreEmulatorHost = cloud;
    config.firebaseAPIKey = argv[5];
    config.projectId = argv[6];
    config.nodeOverride = std::string(argv[2]);
    config.coreOverride = std::string(argv[3]);
    host::testing::ProbeModel probe(folder, std::move(config));
    probe.seedPaired(argv[7]);
    std::uint64_t runs = 0;
    {
        host::AppDelegate delegate(std::make_unique<host::AppModel>(std::move(probe.setup)));
        platform::TerminationSignals endings;
        delegate.listen(endings, nullptr);
        delegate.applicationDidFinishLaunching(false);
        QTimer watch;
        bool said = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (said || delegate.model().coreKind() != std::optional<std::string>("flood-done")) return;
            said = true;
            std::printf("flooded\n");
            std::fflush(stdout);
        });
        watch.start(10);
        app.exec();
        runs = delegate.model().service().heartbeatRuns();
    }
    std::printf("runs %llu\n", static_cast<unsigned long long>(runs));
    return 0;
}
