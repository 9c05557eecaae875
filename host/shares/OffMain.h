#pragma once

// Runs one blocking piece of work (a spool call, a creation file request) on a thread of its own and
// resumes the awaiting coroutine on the main thread with its result or its exception, so the main
// thread keeps serving while the work waits on the disk or the network.

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace quillmere::host {

namespace offmain {

template <class R> class Awaiter {
public:
    explicit Awaiter(std::function<R()> work) : work_(std::move(work)) { }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        std::thread([this, handle] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work_();
                    result_.emplace(true);
                } else {
                    result_.emplace(work_());
                }
            } catch (...) {
                error_ = std::current_exception();
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }).detach();
    }
    R await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) return std::move(*result_);
    }

private:
    std::function<R()> work_;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result_;
    std::exception_ptr error_;
};

}  // namespace offmain

// co_await offMain([&] { return blockingCall(); });
template <class F> auto offMain(F work) {
    using R = std::invoke_result_t<F>;
    return offmain::Awaiter<R>(std::function<R()>(std::move(work)));
}

}  // namespace quillmere::host
