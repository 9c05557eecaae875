#include "host/cloud/tests/CloudTestSupport.h"

#include <QCoreApplication>

#include <fstream>
#include <sstream>

namespace quillmere::host::testsupport {

void ensureApplication() {
    static int argc = 1;
    static char name[] = "host_cloud_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

void spin(std::chrono::milliseconds duration) {
    ensureApplication();
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, [&loop] { loop.quit(); });
    loop.exec();
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        spin(std::chrono::milliseconds(5));
    }
    return true;
}

std::string outcome(const std::function<void()>& operation) {
    using Code = HostError::Code;
    try {
        operation();
        return "ok";
    } catch (const HostError& e) {
        switch (e.code()) {
        case Code::signInRevoked: return "revoked: " + e.message();
        case Code::signInFailed: return "failed: " + e.message();
        case Code::apiRefused: return "apiRefused " + std::to_string(e.status()) + ": " + e.message();
        case Code::badRecord: return "badRecord: " + e.message();
        default: return "transport: " + std::string(toString(e.code()));
        }
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

HostConfig loopbackConfig(const testing::LoopbackCloud& cloud) {
    const HostConfig::Environment environment{
        {"QUILLMERE_HOST_PROFILE", "cloudtest"},
        {"QUILLMERE_HOST_AUTH_EMULATOR", cloud.hostPort()},
        {"QUILLMERE_HOST_FIRESTORE_EMULATOR", cloud.hostPort()},
        {"QUILLMERE_HOST_API_BASE", cloud.origin()},
    };
    HostConfig config(environment, true);
    // The key and project id are build settings; the tests give the loopback cloud's own.
    config.firebaseAPIKey = cloud.options().apiKey;
    config.projectId = cloud.options().projectId;
    return config;
}

testing::LoopbackCloud::Options CloudTest::cloudOptions() {
    testing::LoopbackCloud::Options options;
    options.apiKey = "AIzaTestKey-0123456789abcdefghijklmnop";
    options.projectId = "quillmere-test";
    return options;
}

CloudTest::CloudTest() : cloud(cloudOptions()), config(loopbackConfig(cloud)) {
    ensureApplication();
    log = std::make_unique<HostLog>(logFolder.path().toStdString());
}

CloudTest::~CloudTest() = default;

FirebaseSession::Options CloudTest::sessionOptions(platform::Clock* clock) {
    FirebaseSession::Options options;
    options.clock = clock ? clock : &platform::Clock::system();
    options.log = log.get();
    return options;
}

std::string logText(HostLog& log) {
    log.flush();
    std::ifstream in(log.url());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CloudTest::logText() { return testsupport::logText(*log); }

}  // namespace quillmere::host::testsupport
