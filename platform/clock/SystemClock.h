#pragma once
// The real clock: system time and QTimer on the thread that starts the timer.

#include "platform/clock/Clock.h"

namespace quillmere::platform {

class SystemClock final : public Clock {
public:
    WallTime now() const override;
    SteadyTime steady() const override;

protected:
    std::unique_ptr<Timer> arm(Millis delay, std::function<void()> callback, bool repeating) override;

public:
};

}  // namespace quillmere::platform
