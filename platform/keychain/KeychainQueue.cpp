#include "platform/keychain/KeychainQueue.h"

#include <QObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>

namespace quillmere::platform {

// One per asking thread, living on it: the worker leaves answers in its box under a lock of our
// own and wakes the thread through an eventfd that the thread's event loop watches, so nothing of
// the hand-over goes through Qt's own cross-thread queue.
class KeychainAnswerSink final : public QObject {
    Q_OBJECT

public:
    KeychainAnswerSink() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(wake_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    }
    ~KeychainAnswerSink() override {
        if (wake_ >= 0) ::close(wake_);
    }

    void push(std::shared_ptr<KeychainQueue::Resumer> resumer) {
        std::lock_guard lock(mutex_);
        if (closed_ || wake_ < 0) return;
        ready_.push_back(std::move(resumer));
        if (asked_) return;
        asked_ = true;
        const std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) { }
    }

    void drain() {
        std::vector<std::shared_ptr<KeychainQueue::Resumer>> ready;
        {
            std::lock_guard lock(mutex_);
            std::uint64_t count = 0;
            while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) { }
            ready.swap(ready_);
            asked_ = false;
        }
        // Each resume may run far (and ask again); the answers taken here are all resumed first.
        for (auto& resumer : ready) {
            if (!resumer->gone) {
                resumer->gone = true;
                resumer->handle.resume();
            }
        }
    }

    // The thread is ending (on it): nothing more is taken, and the watch goes while its thread
    // still runs.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.clear();
        notifier_.reset();
    }

private:
    const int wake_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<KeychainQueue::Resumer>> ready_;
    bool asked_ = false;
    bool closed_ = false;
};

namespace {

// The thread's receiver, closed when the thread ends; a worker that still holds it for an answer
// lets it go afterwards.
struct SinkHolder {
    std::shared_ptr<KeychainAnswerSink> sink = std::make_shared<KeychainAnswerSink>();
    ~SinkHolder() { sink->close(); }
};

const std::shared_ptr<KeychainAnswerSink>& sinkHere() {
    thread_local SinkHolder holder;
    return holder.sink;
}

}  // namespace

struct KeychainQueue::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool running = false;  // a job is being run
    bool stopping = false;
    std::thread thread;

    void loop(Keychain& store) {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            running = true;
            lock.unlock();
            job(&store);
            job = nullptr;  // what the job holds goes here, off the lock
            lock.lock();
            running = false;
        }
    }
};

KeychainQueue::KeychainQueue(std::shared_ptr<Keychain> store) : store_(std::move(store)), worker_(new Worker) {
    worker_->thread = std::thread([worker = worker_.get(), store = store_] { worker->loop(*store); });
}

KeychainQueue::~KeychainQueue() { stop(); }

void KeychainQueue::stop() noexcept {
    std::deque<Job> left;
    {
        std::lock_guard lock(worker_->mutex);
        if (worker_->stopping) return;
        worker_->stopping = true;
        left.swap(worker_->jobs);
    }
    worker_->wake.notify_all();
    store_->cancelCalls();
    for (auto& job : left) job(nullptr);
    if (worker_->thread.joinable()) worker_->thread.join();
}

bool KeychainQueue::busy() const {
    std::lock_guard lock(worker_->mutex);
    return worker_->running || !worker_->jobs.empty();
}

void KeychainQueue::post(Job job) {
    {
        std::lock_guard lock(worker_->mutex);
        if (!worker_->stopping) {
            worker_->jobs.push_back(std::move(job));
            worker_->wake.notify_one();
            return;
        }
    }
    job(nullptr);
}

std::shared_ptr<KeychainQueue::Resumer> KeychainQueue::resumerHere(std::coroutine_handle<> handle) {
    return std::make_shared<Resumer>(Resumer{handle, false, std::static_pointer_cast<void>(sinkHere())});
}

void KeychainQueue::resumeLater(std::shared_ptr<Resumer> resumer) {
    const auto sink = std::static_pointer_cast<KeychainAnswerSink>(resumer->sink.lock());
    if (sink) sink->push(std::move(resumer));
}

QCoro::Task<std::optional<Bytes>> KeychainQueue::read(KeychainItemRef item) {
    auto steps1 = [item](Keychain& store) { return store.read(item); };
    auto turn1 = this->run<std::optional<Bytes>>(std::move(steps1));
    co_return co_await turn1;
}

QCoro::Task<> KeychainQueue::write(KeychainItemRef item, Bytes value, std::string label) {
    auto steps2 = [item, value = std::move(value), label = std::move(label)](Keychain& store) {
        store.write(item, value, label);
        return true;
    };
    auto turn2 = this->run<bool>(std::move(steps2));
    co_await turn2;
}

QCoro::Task<bool> KeychainQueue::remove(KeychainItemRef item) {
    auto steps3 = [item](Keychain& store) { return store.remove(item); };
    auto turn3 = this->run<bool>(std::move(steps3));
    co_return co_await turn3;
}

QCoro::Task<std::vector<std::string>> KeychainQueue::accounts(
    std::string service, std::optional<std::string> accessGroup, bool synchronizable) {
    auto steps4 = [service = std::move(service), accessGroup = std::move(accessGroup), synchronizable](
                      Keychain& store) { return store.accounts(service, accessGroup, synchronizable); };
    auto turn4 = this->run<std::vector<std::string>>(std::move(steps4));
    co_return co_await turn4;
}

}  // namespace quillmere::platform

#include "KeychainQueue.moc"
