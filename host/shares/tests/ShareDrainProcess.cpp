// The other process of the drain's kill loop: the host's share box service draining one spool against
// the loopback cloud, on a manual clock that runs fast, until the spool is empty (exit 0).
//   <data folder> <cloud origin> <api key> <project id> <uid> <host id> <refresh token> <spool key hex>
#include "host/cloud/FirebaseSession.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "host/shares/MacShareBoxService.h"
#include "platform/clock/ManualClock.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/system-log/RecordingSystemLog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <string>

using namespace quillmere;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc != 9) return 2;
    QCoreApplication app(argc, argv);
    const std::filesystem::path data = argv[1];
    const std::string origin = argv[2];
    const std::string uid = argv[5], hostId = argv[6];

    const std::string hostPort = origin.substr(origin.find("//") + 2);
    host::HostConfig signInConfig(
        host::HostConfig::Environment{{"QUILLMERE_HOST_PROFILE", "cloudtest"},
            {"QUILLMERE_HOST_AUTH_EMULATOR", hostPort}, {"QUILLMERE_HOST_FIRESTORE_EMULATOR", hostPort},
            {"QUILLMERE_HOST_API_BASE", origin}},
        true);
    signInConfig.firebaseAPIKey = argv[3];
    signInConfig.projectId = argv[4];

    platform::MemoryKeychain keychain;
    const QByteArray key = QByteArray::fromHex(argv[8]);
    keychain.write({std::string(host::MacShareBox::keyServicePrefix) + std::string(host::MacShareBox::boxFolder), uid,
                       std::string("G"), false},
        platform::Bytes(key.begin(), key.end()), std::string(host::MacShareBox::keyLabel));
    const host::ShareBoxPlace place{data, &keychain, std::string("G")};

    platform::ManualClock clock;
    platform::RecordingSystemLog systemLog;
    host::HostLog log((data / "logs").string());
    host::FirebaseSession::Options sessionOptions;
    sessionOptions.clock = &clock;
    host::FirebaseSession signIn(signInConfig, std::string(argv[7]), sessionOptions);

    host::MacShareBoxService::Setup setup;
    setup.place = place;
    setup.clock = &clock;
    setup.log = &log;
    setup.canvasFolder = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "testing" / "canvas" / "document";
    setup.systemLog = &systemLog;
    host::ShareBoxEndpoints endpoints;
    endpoints.documentOrigin = endpoints.apiBase = endpoints.storageBase = origin;
    endpoints.secureTokenOrigin = origin + "/securetoken.googleapis.com";
    endpoints.projectId = argv[4];
    endpoints.bucket = "b";
    setup.endpoints = endpoints;
    host::MacShareBoxService service(setup);

    // The account secret of the tests' board.
    const crypto::SecretBytes secret(crypto::Bytes(16, std::uint8_t{0x2a}));
    service.start(uid, hostId, secret, signIn, host::HostConfig());
    // The drain begins once the keychain's worker has opened the box.
    QElapsedTimer opening;
    opening.start();
    while (!service.draining() && opening.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!service.draining()) return 3;

    const host::MacShareBox box = host::MacShareBox::open(place, uid, hostId, false);
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        clock.advance(1s);
        if (box.spool().records().empty()) {
            service.stop();
            QTimer::singleShot(50, &app, [] { QCoreApplication::exit(0); });
            pace.stop();
        }
    });
    pace.start(2);
    return app.exec();
}
