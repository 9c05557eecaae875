#include "platform/owner-auth/OwnerAuth.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quillmere::platform {

void OwnerAuth::deliver(QPointer<QObject> context, Done done, OwnerCheck outcome) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, done = std::move(done), outcome] {
            if (context && done) done(outcome);
        },
        Qt::QueuedConnection);
}

std::string_view toString(OwnerCheck outcome) {
    switch (outcome) {
    case OwnerCheck::confirmed: return "confirmed";
    case OwnerCheck::refused: return "refused";
    case OwnerCheck::cancelled: return "cancelled";
    case OwnerCheck::unavailable: return "unavailable";
    }
    return "unavailable";
}

PolkitOwnerAuth::PolkitOwnerAuth() : PolkitOwnerAuth(Options{}) { }

PolkitOwnerAuth::PolkitOwnerAuth(Options options) : options_(std::move(options)) {
    if (!options_.runner) options_.runner = &OneShotRunner::system();
}

OwnerCheck PolkitOwnerAuth::outcomeOf(const OneShotResult& result) {
    if (result.timedOut) return OwnerCheck::cancelled;
    switch (result.status) {
    case 0: return OwnerCheck::confirmed;
    case 1: return OwnerCheck::refused;
    case 3: return OwnerCheck::cancelled;
    default: return OwnerCheck::unavailable;
    }
}

std::string PolkitOwnerAuth::processSubject() {
    const std::string pid = std::to_string(::getpid());
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses; the fields after it start past the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return pid;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After the name: state (3), ppid (4), ... starttime is field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index)
        if (index == 22) return pid + "," + field + "," + std::to_string(::getuid());
    return pid;
}

void PolkitOwnerAuth::confirm(const std::string&, QObject* context, Done done) {
    QPointer<QObject> guard(context);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options_.policyFile, ec) || ::access(options_.pkcheck.c_str(), X_OK) != 0) {
        deliver(guard, std::move(done), OwnerCheck::unavailable);
        return;
    }
    OneShotSpec spec;
    spec.program = options_.pkcheck.string();
    spec.arguments = {"--action-id", actionId, "--process", processSubject(), "--allow-user-interaction"};
    spec.environment = options_.environment;
    spec.timeout = options_.timeout;
    spec.outputCap = 64 * 1024;
    OneShotRunner* runner = options_.runner;
    QThreadPool::globalInstance()->start([runner, spec, guard, done = std::move(done)]() mutable {
        deliver(guard, std::move(done), outcomeOf(runner->run(spec)));
    });
}

void FakeOwnerAuth::confirm(const std::string& reason, QObject* context, Done done) {
    reasons_.push_back(reason);
    OwnerCheck outcome = standing_;
    if (!outcomes_.empty()) {
        outcome = outcomes_.front();
        outcomes_.pop_front();
    }
    QPointer<QObject> guard(context);
    if (whileAsked) whileAsked(reason);
    deliver(guard, std::move(done), outcome);
}

}  // namespace quillmere::platform
