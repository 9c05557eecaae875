#pragma once
// Asks the agent runtime whether every device of the account can follow a new account key, before
// a phrase change. One question waits at a time: a newer question ends the waiting one with (false,
// no reason), the runtime's "rekey-check" answer ends the waiting one, and an unanswered question
// ends on its own 30 s later. Each waiter carries a ticket, so a time-out or an answer ends only the
// waiter it belongs to and never a later one.

#include "host/core-link/CoreProcess.h"
#include "platform/clock/Clock.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host {

class PhraseCheck : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds timeLimit{30'000};
    static constexpr const char* startingText = "Quillmere is starting. Try again in a moment.";
    static constexpr const char* noAnswerText = "Could not check your devices. Try again.";

    struct Answer {
        bool ready = false;
        std::optional<std::string> reason;
        bool operator==(const Answer&) const = default;
    };

    // `park` is called with the function that the runtime's next "rekey-check" event must call.
    PhraseCheck(CoreProcess& process, platform::Clock& clock,
        std::function<void(std::function<void(bool, std::optional<std::string>)>)> park);
    // A question still waiting ends with (false, no reason).
    ~PhraseCheck() override;

    QCoro::Task<Answer> check();
    // The runtime's answer: ends the waiting question, if any.
    void answer(bool ready, std::optional<std::string> reason);
    bool waiting() const { return waiter_.has_value(); }

private:
    struct Waiter {
        std::uint64_t ticket;
        std::coroutine_handle<> handle;
        Answer* out;
    };
    struct Park;
    // Ends the waiting question with `answer` when it holds `ticket` (any ticket when none is given).
    void finish(std::optional<std::uint64_t> ticket, Answer answer);

    CoreProcess& process_;
    platform::Clock& clock_;
    std::function<void(std::function<void(bool, std::optional<std::string>)>)> park_;
    std::optional<Waiter> waiter_;
    std::unique_ptr<platform::Timer> timeout_;
    std::uint64_t nextTicket_ = 0;
};

}  // namespace quillmere::host
