#pragma once
// A guard for calls that a planted pipe could hold forever (an open that blocks, a read that never
// ends): a thread of its own ends the test program with the guard's name if the scope is still not
// left after the limit. A timer of the event loop could not: the blocked call holds its thread.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quillmere::testsupport {

class HangGuard {
public:
    explicit HangGuard(std::string what, std::chrono::milliseconds limit = std::chrono::seconds(20))
        : what_(std::move(what)) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (woken_.wait_for(lock, limit, [this] { return done_; })) return;
            std::fprintf(stderr, "hung: %s did not return within %lld ms\n", what_.c_str(),
                static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(3);
        });
    }
    ~HangGuard() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_all();
        watcher_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace quillmere::testsupport
