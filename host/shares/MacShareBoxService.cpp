#include "host/shares/MacShareBoxService.h"

#include "crypto/AccountCipher.h"
#include "crypto/FieldPath.h"
#include "host/HostError.h"
#include "host/cloud/Cancellation.h"
#include "host/cloud/NetworkTransport.h"
#include "host/cloud/OrvoItemStore.h"
#include "host/core-link/HostLog.h"
#include "host/shares/CanvasBridge.h"
#include "host/shares/OffMain.h"
#include "host/shares/ShareDrainLoop.h"
#include "platform/clock/Clock.h"
#include "platform/system-log/SystemLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

#include <future>
#include <system_error>

namespace quillmere::host {

namespace fs = std::filesystem;
using Record = work::ShareSpool::Record;

// What one drain run holds. Shared by the drain coroutine and the service; the service lets go of it
// at the next start or stop, the coroutine when it ends. Only the main thread touches it: workers are
// handed plain pointers into it while the coroutine that owns it waits for them.
struct MacShareBoxService::Run {
    std::shared_ptr<ShareDrainLoop::Cancel> cancel = std::make_shared<ShareDrainLoop::Cancel>();
    std::shared_ptr<core::CancelFlag> sends = std::make_shared<core::CancelFlag>();
    Cancellation requests;  // aborts the document request in flight

    std::string uid;
    std::optional<MacShareBox> box;
    work::BoardCipher board = work::BoardCipher::locked("");
    std::optional<MacShareDocuments> docs;
    MacShareDocuments::TokenProvider token;
    core::ShareDeliveryEnv env;
    std::shared_ptr<core::HTTPTransport> transport;
    std::optional<core::ShareSession> session;
    std::shared_ptr<OrvoItemStore> store;  // of the records pass under way

    // Cleared when the service goes, so a drain still winding down reaches neither.
    HostLog* log = nullptr;
    FirebaseSession* signIn = nullptr;
    platform::TaskScope* tasks = nullptr;  // where a worker's token ask runs
    platform::Clock* clock = nullptr;
    fs::path canvasFolder;
    platform::SystemLog* systemLog = nullptr;

    void cancelAll() {
        cancel->cancel();
        sends->cancel();
        requests.cancel();
    }
};

namespace {

// How long a worker waits for the main thread's token before its send gives up.
constexpr auto kTokenWait = std::chrono::minutes(2);

QCoro::Task<void> tokenOnMain(
    std::shared_ptr<MacShareBoxService::Run> run, bool force, std::shared_ptr<std::promise<std::string>> answer) {
    try {
        if (!run || !run->token || !run->signIn || run->cancel->cancelled) throw HostError(HostError::Code::cancelled);
        answer->set_value(co_await run->token(force));
    } catch (...) {
        answer->set_exception(std::current_exception());
    }
}

// The delivery's ID token, asked for on a worker: the main thread's sign-in makes it, the worker waits.
// Called on the main thread it would wait for itself, so it refuses.
std::string workerToken(const std::weak_ptr<MacShareBoxService::Run>& weak, bool force) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) throw HostError(HostError::Code::cancelled);
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    // The weak handle is only turned into an owner on the main thread, so a run never ends on a worker.
    QMetaObject::invokeMethod(
        app,
        [weak, force, answer] {
            auto run = weak.lock();
            auto* scope = run ? run->tasks : nullptr;
            auto ask = tokenOnMain(std::move(run), force, answer);
            // Without the service there is no sign-in either, and the ask has already ended.
            if (scope) scope->start(std::move(ask));
        },
        Qt::QueuedConnection);
    if (future.wait_for(kTokenWait) != std::future_status::ready) throw HostError(HostError::Code::timedOut);
    return future.get();
}

QCoro::Task<void> writeCanvas(
    MacShareDocuments docs, work::BoardCipher board, std::string task, std::string updateId, std::string text) {
    co_await docs.writeCanvasUpdate(std::move(task), std::move(updateId), std::move(text), std::move(board));
}

QCoro::Task<std::string> checkAccount(std::shared_ptr<MacShareBoxService::Run> run) {
    co_return co_await run->docs->userBoardState(run->board);
}

QCoro::Task<std::vector<core::ShareDestination>> readTasks(std::shared_ptr<MacShareBoxService::Run> run) {
    co_return co_await run->docs->taskPage(run->board);
}

QCoro::Task<std::vector<Record>> listRecords(std::shared_ptr<MacShareBoxService::Run> run) {
    const work::ShareSpool* spool = &run->box->spool();
    co_return co_await offMain([spool] { return spool->records(); });
}

QCoro::Task<void> replayRecord(std::shared_ptr<MacShareBoxService::Run> run, Record record) {
    ShareReplay::Context context;
    context.box = &*run->box;
    context.store = run->store.get();
    context.env = run->env;
    context.session = &*run->session;
    context.write = MacShareBoxService::canvasWriter(*run->docs, run->board);
    context.canvasFolder = run->canvasFolder;
    context.systemLog = run->systemLog;
    context.now = [clock = run->clock] { return clock->now(); };
    co_await ShareReplay::replay(std::move(record), run->board, context);
}

bool openPass(const std::shared_ptr<MacShareBoxService::Run>& run, const std::string& generation) {
    OrvoSession session;
    session.uid = run->uid;
    session.current = [cancel = run->cancel] { return !cancel->cancelled.load(); };
    session.seal = [board = run->board](
                       const std::string& path, const std::string& text) { return board.seal(path, text); };
    session.open = [board = run->board](
                       const std::string& path, const std::string& text) { return board.openField(path, text); };
    session.namespace_ = generation;
    try {
        run->store =
            OrvoItemStore::make(std::make_unique<MacShareDocuments>(*run->docs), std::move(session), run->systemLog);
    } catch (...) {
        return false;
    }
    return true;
}

QCoro::Task<void> drain(std::shared_ptr<MacShareBoxService::Run> run) {
    ShareDrainSteps steps;
    steps.checkAccount = [run] { return checkAccount(run); };
    steps.writeActive = [run] { run->box->writeActive(); };
    steps.readTasks = [run] { return readTasks(run); };
    steps.writeTasks = [run](const std::vector<core::ShareDestination>& tasks) { run->box->writeTasks(tasks); };
    steps.listRecords = [run] { return listRecords(run); };
    steps.openPass = [run](const std::string& generation) { return openPass(run, generation); };
    steps.replay = [run](const Record& record) { return replayRecord(run, record); };
    steps.closePass = [run] {
        if (run->store) run->store->close();
        run->store.reset();
    };
    steps.ready = [run](const Record& record) {
        // The canvas script comes with the agent runtime, not with this program: a pictures record
        // waits in the spool until it is installed, unless its canvas update was made before.
        return record.kind != Record::Kind::pictures || CanvasBridge::available(run->canvasFolder) ||
            run->box->spool().hasCheckpoint(record, ShareReplay::canvasStep);
    };
    steps.log = [run](const std::string& line) {
        if (run->log) run->log->write(line);
    };
    const fs::path refresh = run->box->directory() / std::string(MacShareBox::refreshFile);
    co_await ShareDrainLoop::run(std::move(steps), refresh, *run->clock, run->cancel);
    if (run->store) run->store->close();
    run->store.reset();
}

}  // namespace

MacShareBoxService::MacShareBoxService(Setup setup) : setup_(std::move(setup)) {
    if (!setup_.transport) setup_.transport = std::make_shared<NetworkTransport>();
    if (!setup_.keychainQueue && setup_.place.keychain)
        setup_.keychainQueue = std::make_shared<platform::KeychainQueue>(
            std::shared_ptr<platform::Keychain>(setup_.place.keychain, [](platform::Keychain*) {}));
    if (!setup_.systemLog) setup_.systemLog = &platform::SystemLog::process();
    if (!setup_.place.log && setup_.log) {
        // Spool listings run on workers and a drain may wind down after the service: the log is
        // reached through a slot the service empties when it goes.
        logSlot_ = std::make_shared<LogSlot>();
        logSlot_->log = setup_.log;
        setup_.place.log = [slot = logSlot_](const std::string& line) {
            const std::lock_guard lock(slot->mutex);
            if (slot->log) slot->log->write(line);
        };
    }
}

MacShareBoxService::~MacShareBoxService() {
    if (logSlot_) {
        const std::lock_guard lock(logSlot_->mutex);
        logSlot_->log = nullptr;
    }
    if (!run_) return;
    run_->cancelAll();
    run_->log = nullptr;
    run_->signIn = nullptr;
    run_->tasks = nullptr;
}

MacShareBoxService::Endpoints MacShareBoxService::endpointsOf(const HostConfig& config) {
    Endpoints e;
    e.documentOrigin = std::string(documentOrigin);
    e.projectId = config.projectId;
    e.apiBase = config.apiBase.toString(QUrl::StripTrailingSlash).toStdString();
    e.bucket = config.storageBucket;
    return e;
}

ShareReplay::CanvasWrite MacShareBoxService::canvasWriter(MacShareDocuments docs, work::BoardCipher board) {
    return
        [docs = std::move(docs), board = std::move(board)](std::string task, std::string updateId, std::string text) {
            return writeCanvas(docs, board, std::move(task), std::move(updateId), std::move(text));
        };
}

bool MacShareBoxService::draining() const { return task_ && !task_->isReady(); }

void MacShareBoxService::cancelSlot() {
    if (run_) {
        run_->cancelAll();
        run_->signIn = nullptr;
        run_->tasks = nullptr;
    }
    run_.reset();
    task_.reset();
}

void MacShareBoxService::stop() {
    ++turn_;
    cancelSlot();
    const auto folder = MacShareBox::directory(setup_.place);
    if (!folder) return;
    for (const auto name : {MacShareBox::activeFile, MacShareBox::tasksFile}) {
        const fs::path path = *folder / std::string(name);
        std::error_code ignored;
        // Anything but a regular file here is not the host's: it goes as a tree, with one log line.
        if (MacShareBox::clearOddEntry(path, setup_.place.log)) fs::remove(path, ignored);
    }
}

void MacShareBoxService::start(const std::string& uid, const std::string& hostId, const crypto::SecretBytes& secret,
    FirebaseSession& session, const HostConfig& config) {
    if (config.profile || config.authEmulatorHost || config.firestoreEmulatorHost || config.storageEmulatorHost) return;
    tasks_.start(startNow(uid, hostId, secret, &session, &config));
}

QCoro::Task<> MacShareBoxService::startNow(std::string uid, std::string hostId, crypto::SecretBytes secret,
    FirebaseSession* signIn, const HostConfig* settings) {
    const unsigned turn = ++turn_;
    const std::weak_ptr<int> alive = life_;
    // What the start needs of its caller's settings is taken now: they may be gone once it resumes.
    const HostConfig config = *settings;
    const Endpoints endpoints = setup_.endpoints.value_or(endpointsOf(config));
    const bool wellFormed = !uid.empty() && uid.find('/') == std::string::npos;
    // The box is opened on the keychain's worker (its key is read, or made and stored, there), and
    // the published box is read there too, to tell whether it is this account's and computer's.
    struct Opened {
        std::optional<MacShareBox> box;
        bool publishedIsOurs = false;
    };
    std::shared_ptr<Opened> opened;
    // No box is opened for a malformed account, and the published one cannot be its own.
    if (!wellFormed) {
        stop();
        co_return;
    }
    if (setup_.keychainQueue) {
        try {
            auto steps1 = [place = setup_.place, uid, hostId](platform::Keychain&) {
                auto out = std::make_shared<Opened>();
                try {
                    const MacShareBox published = MacShareBox::fromActive(place);
                    out->publishedIsOurs = published.uid() == uid && published.hostId() == hostId;
                } catch (...) { }
                try {
                    out->box.emplace(MacShareBox::open(place, uid, hostId, true));
                } catch (...) { }
                return out;
            };
            auto turn1 = setup_.keychainQueue->run<std::shared_ptr<Opened>>(std::move(steps1));
            opened = co_await turn1;
        } catch (...) {
            co_return;  // the program is quitting
        }
    }
    if (alive.expired() || turn != turn_) co_return;
    FirebaseSession& session = *signIn;

    if (opened && opened->publishedIsOurs)
        cancelSlot();
    else
        stop();

    std::shared_ptr<const crypto::Cipher> account;
    try {
        account = std::make_shared<crypto::AccountCipher>(secret.view());
    } catch (...) {
        co_return;
    }
    if (!opened || !opened->box) co_return;
    std::optional<MacShareBox> box = std::move(opened->box);
    const std::string root =
        endpoints.documentOrigin + "/v1/projects/" + endpoints.projectId + "/databases/(default)/documents";
    const QUrl rootURL(QString::fromStdString(root), QUrl::StrictMode);
    if (!rootURL.isValid() || (rootURL.scheme() != "https" && rootURL.scheme() != "http") || rootURL.host().isEmpty())
        co_return;

    auto run = std::make_shared<Run>();
    run->uid = uid;
    run->box = std::move(box);
    run->board = work::BoardCipher::work(uid, std::move(account));
    run->log = setup_.log;
    run->signIn = &session;
    run->clock = setup_.clock;
    run->canvasFolder = setup_.canvasFolder;
    run->systemLog = setup_.systemLog;
    run->transport = setup_.transport;

    // The board token, asked only while the service still holds the sign-in it came from.
    auto boardToken = MacShareDocuments::boardToken(session, uid, hostId);
    std::weak_ptr<Run> weak = run;
    run->token = [weak, boardToken](bool refresh) -> QCoro::Task<std::string> {
        auto owner = weak.lock();
        if (!owner || !owner->signIn) throw HostError(HostError::Code::cancelled);
        return boardToken(refresh);
    };
    MacShareDocuments::Options options;
    options.clock = setup_.clock;
    options.log = setup_.log;
    options.cancel = &run->requests;
    options.root = root;
    run->docs.emplace(config, uid, hostId, run->token, options);

    run->env.apiBase = endpoints.apiBase;
    run->env.bucket = endpoints.bucket;
    run->env.deviceId = std::string(deviceId);
    run->env.idToken = [weak](bool force) { return workerToken(weak, force); };
    run->env.seal = [board = run->board](const core::Mutation& mutation) { return board.seal(mutation); };
    run->env.sealBytes = [board = run->board](const std::string& path, const core::ShareDeliveryEnv::Bytes& bytes) {
        return board.sealBytes(crypto::FieldPath::storageObject(path), bytes);
    };
    run->session.emplace(*run->transport);
    run->session->cancel = run->sends;
    run->session->storageBase = endpoints.storageBase;
    run->session->secureTokenOrigin = endpoints.secureTokenOrigin;

    run->tasks = &tasks_;
    run_ = run;
    task_.emplace(drain(std::move(run)));
}

}  // namespace quillmere::host
