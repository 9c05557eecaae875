#include "host/shares/ShareDrainLoop.h"

#include "core/documents/CoreError.h"
#include "crypto/CryptoError.h"
#include "host/HostError.h"
#include "host/shares/MacShareBox.h"
#include "work/WorkError.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace quillmere::host {

namespace {

// The error's kind and code only: messages may carry paths or server text.
std::string codeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostError& e) {
        return "host " + std::string(toString(e.code()));
    } catch (const work::WorkError& e) {
        return "work " + std::to_string(static_cast<int>(e.code()));
    } catch (const crypto::CryptoError& e) {
        return "crypto " + std::to_string(static_cast<int>(e.code()));
    } catch (const core::CoreError& e) {
        return "core " + std::to_string(static_cast<int>(e.code()));
    } catch (const std::system_error& e) {
        return "system " + std::to_string(e.code().value());
    } catch (...) {
        return "other";
    }
}

// Waits on the clock until the delay has passed or the drain is cancelled, whichever comes first.
class Wait {
public:
    Wait(platform::Clock& clock, std::shared_ptr<ShareDrainLoop::Cancel> cancel, platform::Millis delay)
        : clock_(clock), cancel_(std::move(cancel)), delay_(delay) { }
    bool await_ready() const noexcept { return delay_.count() <= 0 || cancel_->cancelled.load(); }
    void await_suspend(std::coroutine_handle<> handle) {
        // Whichever of the timer and the cancel comes second finds the loop already resumed.
        auto resumed = std::make_shared<bool>(false);
        auto resume = [handle, resumed] {
            if (std::exchange(*resumed, true)) return;
            handle.resume();
        };
        timer_ = clock_.start(delay_, resume);
        // The timer goes at once, while its clock surely still exists; the loop resumes at the next turn
        // of the event loop and then touches the clock no more.
        cancel_->wake = [this, resume] {
            timer_.reset();
            QMetaObject::invokeMethod(QCoreApplication::instance(), resume, Qt::QueuedConnection);
        };
    }
    void await_resume() noexcept {
        cancel_->wake = nullptr;
        timer_.reset();
    }

private:
    platform::Clock& clock_;
    std::shared_ptr<ShareDrainLoop::Cancel> cancel_;
    platform::Millis delay_;
    std::unique_ptr<platform::Timer> timer_;
};

// What stands at the name "refresh" now: a request is a regular file; anything else there (a folder
// that will not go, a pipe, a link) is removed as a tree, once, with one log line, and counts as one
// request. One that cannot be removed is logged once and then ignored, so it never asks again.
class RefreshRequests {
public:
    RefreshRequests(std::filesystem::path path, const std::function<void(const std::string&)>& log)
        : path_(std::move(path)), log_(log) { }

    bool pending() {
        struct stat st { };
        if (::lstat(path_.c_str(), &st) != 0) return false;
        if (S_ISREG(st.st_mode)) return true;
        const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
        if (ignored_ == identity) return false;
        // Said once either way by the box; one that stays is not asked about again.
        if (!MacShareBox::clearOddEntry(path_, log_)) ignored_ = identity;
        return true;
    }
    // Serves the request: a regular file goes; anything else was dealt with by pending().
    void take() {
        struct stat st { };
        if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path_.c_str());
    }

private:
    std::filesystem::path path_;
    const std::function<void(const std::string&)>& log_;
    std::optional<std::pair<dev_t, ino_t>> ignored_;
};

Wait wait(platform::Clock& clock, const std::shared_ptr<ShareDrainLoop::Cancel>& cancel, platform::Millis delay) {
    return Wait(clock, cancel, delay);
}

}  // namespace

std::string ShareDrainLoop::failureLine(const std::string& id, const std::exception_ptr& error) {
    return "Share " + id + " not delivered: " + codeOf(error);
}

QCoro::Task<void> ShareDrainLoop::run(
    ShareDrainSteps steps, std::filesystem::path refresh, platform::Clock& clock, std::shared_ptr<Cancel> cancel) {
    auto cancelled = [&] { return cancel->cancelled.load(); };
    using Steady = platform::SteadyTime;
    std::optional<Steady> nextAttempt;  // none: no pass waits
    if (cancelled()) co_return;
    bool firstPass = true;
    std::chrono::milliseconds backoff = firstBackoff;

    enum class Next { refresh, records };
    Next next = Next::refresh;
    RefreshRequests requests(refresh, steps.log);
    // A pictures record that waits for the canvas script is said once, not at every pass.
    std::set<std::string> waiting;
    // When "active" is to be published again after it could not be.
    std::optional<Steady> republishAt;
    for (;;) {
        if (next == Next::refresh) {
            requests.take();
            republishAt.reset();
            bool known = false;
            bool ok = false;
            try {
                co_await steps.checkAccount();
                known = !cancelled();
                if (known) {
                    steps.writeActive();
                    ok = true;
                }
            } catch (...) { }
            if (!ok) {
                if (firstPass && !known) {
                    co_await wait(clock, cancel, accountRetry);
                    if (cancelled()) co_return;
                    continue;
                }
                // The account is known but "active" could not be published (something that will not
                // go sits at its name): the spool is still delivered, and publishing is tried again
                // after the account retry's wait.
                if (known) republishAt = clock.steady() + accountRetry;
            } else {
                try {
                    auto tasks = co_await steps.readTasks();
                    if (!cancelled()) {
                        try {
                            steps.writeTasks(tasks);
                        } catch (...) { }
                    }
                } catch (...) {
                    // "tasks" stays as it was.
                }
            }
        }

        // Records step.
        bool waited = false;
        if (!nextAttempt || clock.steady() >= *nextAttempt) {
            std::vector<ShareDrainSteps::Record> records;
            try {
                records = co_await steps.listRecords();
            } catch (...) { }
            if (steps.ready) {
                std::erase_if(records, [&](const ShareDrainSteps::Record& record) {
                    if (steps.ready(record)) {
                        waiting.erase(record.item.id);
                        return false;
                    }
                    if (waiting.insert(record.item.id).second)
                        steps.log("Share " + record.item.id + " waits for the canvas script");
                    return true;
                });
            }
            if (!records.empty()) {
                std::optional<std::string> generation;
                try {
                    generation = co_await steps.checkAccount();
                } catch (...) { }
                if (!generation) {
                    co_await wait(clock, cancel, accountRetry);
                    if (cancelled()) co_return;
                    firstPass = false;
                    waited = true;
                } else {
                    if (!steps.openPass(*generation)) co_return;
                    bool failed = false;
                    for (const auto& record : records) {
                        if (cancelled()) {
                            steps.closePass();
                            co_return;
                        }
                        try {
                            co_await steps.replay(record);
                        } catch (...) {
                            failed = true;
                            steps.log(failureLine(record.item.id, std::current_exception()));
                        }
                    }
                    steps.closePass();
                    if (failed) {
                        nextAttempt = clock.steady() + backoff;
                        backoff = std::min<std::chrono::milliseconds>(backoff * 2, longestBackoff);
                    } else {
                        backoff = firstBackoff;
                    }
                }
            }
        }
        if (!waited) {
            co_await wait(clock, cancel, tick);
            if (cancelled()) co_return;
            firstPass = false;
        }
        next = requests.pending() || (republishAt && clock.steady() >= *republishAt) ? Next::refresh : Next::records;
    }
}

}  // namespace quillmere::host
