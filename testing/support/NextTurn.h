#pragma once
// An await that resumes on the event loop's next turn, as an answer from the desktop (an owner
// check, a prompt) always arrives: never inside the call that asked.
#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace quillmere::testing {

struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

}  // namespace quillmere::testing
