/*
 * Turns the runtime's callback answer into a result that a coroutine can await. check() suspends
 * in Park, which stores the waiter, registers the callback, starts the timer and then sends the
 * command. The answer, the time-out, a newer question and the destructor all meet in finish(),
 * which fills the caller's Answer and resumes it.
 */
#include "host/pairing/PhraseCheck.h"

#include "host/core-link/CoreCommand.h"

#include <QPointer>

#include <utility>

namespace quillmere::host {

struct PhraseCheck::Park {
    PhraseCheck& check;
    std::uint64_t ticket;
    // Points into the suspended frame of check(), which stays alive until the resume.
    Answer* out;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        check.waiter_ = Waiter{ticket, handle, out};
        QPointer<PhraseCheck> self(&check);
        check.park_([self](bool ready, std::optional<std::string> reason) {
            if (self) self->answer(ready, std::move(reason));
        });
        const auto ticketOfThis = ticket;
        check.timeout_ = check.clock_.start(timeLimit, [self, ticketOfThis] {
            if (self) self->finish(ticketOfThis, Answer{false, std::string(noAnswerText)});
        });
        // Sent last, so that even an immediate answer finds its waiter and a timer to cancel.
        check.process_.send(CoreCommand{CoreCommand::RekeyCheck{}});
    }
    void await_resume() const noexcept { }
};

PhraseCheck::PhraseCheck(CoreProcess& process, platform::Clock& clock,
    std::function<void(std::function<void(bool, std::optional<std::string>)>)> park)
    : process_(process), clock_(clock), park_(std::move(park)) { }

PhraseCheck::~PhraseCheck() { finish(std::nullopt, Answer{}); }

QCoro::Task<PhraseCheck::Answer> PhraseCheck::check() {
    if (!process_.isRunning()) co_return Answer{false, std::string(startingText)};
    finish(std::nullopt, Answer{});
    Answer answer;
    co_await Park{*this, ++nextTicket_, &answer};
    co_return answer;
}

void PhraseCheck::answer(bool ready, std::optional<std::string> reason) {
    finish(std::nullopt, Answer{ready, std::move(reason)});
}

void PhraseCheck::finish(std::optional<std::uint64_t> ticket, Answer answer) {
    if (!waiter_ || (ticket && waiter_->ticket != *ticket)) return;
    // Cleared before the resume: the resumed caller may ask again at once.
    auto waiter = *std::exchange(waiter_, std::nullopt);
    timeout_.reset();
    *waiter.out = std::move(answer);
    // No member is touched after this call, because the resumed caller runs inside it and may
    // already have set a new waiter_ and timeout_.
    waiter.handle.resume();
}

}  // namespace quillmere::host
