#include "platform/owner-auth/OwnerAuth.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace quillmere::platform {

namespace {

// The jobs between the main thread and the workers. Qt's event queue and thread pool lock with
// futexes of their own, which the thread checker cannot see; these queues lock a std::mutex, and
// each wake-up (the queued call, the pool's task) is posted while it is held, so the poster's writes,
// the wake-up's own allocation included, come before whatever the taker does after its lock.
std::mutex handoff;
std::deque<std::function<void()>> toMain;
std::deque<std::function<void()>> toWorkers;

std::function<void()> take(std::deque<std::function<void()>>& jobs) {
    const std::lock_guard lock(handoff);
    if (jobs.empty()) return {};
    auto job = std::move(jobs.front());
    jobs.pop_front();
    return job;
}

}  // namespace

void OwnerAuth::onMainThread(std::function<void()> job) {
    const std::lock_guard lock(handoff);
    toMain.push_back(std::move(job));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (auto next = take(toMain)) next();
        },
        Qt::QueuedConnection);
}

void OwnerAuth::offMainThread(std::function<void()> job) {
    const std::lock_guard lock(handoff);
    toWorkers.push_back(std::move(job));
    QThreadPool::globalInstance()->start([] {
        if (auto next = take(toWorkers)) next();
    });
}

void OwnerAuth::deliver(QPointer<QObject> context, Done done, OwnerCheck outcome) {
    onMainThread([context, done = std::move(done), outcome] {
        if (context && done) done(outcome);
    });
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
    offMainThread([runner, spec, guard, done = std::move(done)]() mutable {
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
