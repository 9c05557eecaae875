#pragma once
// Test double of Clock: time stands still until the test calls advance(), which fires every timer
// that falls due on the way, in due order, with now() set to each timer's due time. Timers run on the
// steady reading: setWallTime() moves only the wall time, as a user setting the clock does.

#include "platform/clock/Clock.h"

#include <cstdint>
#include <map>
#include <optional>

namespace quillmere::platform {

class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~ManualClock() override;

    WallTime now() const override;
    SteadyTime steady() const override;

protected:
    std::unique_ptr<Timer> arm(Millis delay, std::function<void()> callback, bool repeating) override;

public:
    void advance(Millis by);
    // Sets the wall time without moving the steady reading or firing any timer.
    void setWallTime(WallTime wall);
    // Timers that are armed and not yet fired (inspection for tests).
    std::size_t pendingTimers() const;
    // The delay until the earliest armed timer, if any.
    std::optional<Millis> nextDue() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillmere::platform
