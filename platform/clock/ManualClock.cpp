/*
 * Simulated time is a single millisecond count that only advance() moves, kept beside a map of the
 * armed timers. Arming adds an entry and returns a handle holding its id and a weak reference to
 * that shared state, so cancelling erases the entry, and a handle that outlives the clock does
 * nothing. The wall time is derived from the same count plus a shift, which keeps timers
 * independent of it.
 */
#include "platform/clock/ManualClock.h"

#include <optional>
#include <utility>

namespace quillmere::platform {

struct ManualClock::State {
    struct Entry {
        Millis due;  // on the steady reading
        Millis interval;
        bool repeating;
        // Shared so that advance() can keep the function alive while it runs, even when the
        // callback cancels its own timer and the entry is erased.
        std::shared_ptr<std::function<void()>> callback;
    };
    Millis now{0};  // the steady reading: time advanced since the start
    WallTime start;
    WallTime::duration wallShift{0};  // how far the wall time was set away from the steady pace
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Entry> timers;
};

namespace {

class ManualTimer final : public Timer {
public:
    ManualTimer(std::weak_ptr<ManualClock::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) { }
    ~ManualTimer() override { cancel(); }
    void cancel() override {
        if (auto s = state_.lock()) s->timers.erase(id_);
    }
    bool active() const override {
        auto s = state_.lock();
        return s && s->timers.contains(id_);
    }

private:
    std::weak_ptr<ManualClock::State> state_;
    std::uint64_t id_;
};

}  // namespace

ManualClock::ManualClock(WallTime start) : state_(std::make_shared<State>()) { state_->start = start; }

ManualClock::~ManualClock() = default;

WallTime ManualClock::now() const { return state_->start + state_->now + state_->wallShift; }

SteadyTime ManualClock::steady() const { return SteadyTime(state_->now); }

// The shift is worked out afresh rather than added to the last one. Ten seconds after the start,
// setting the wall time to start - 1h gives a shift of -1h - 10s, and later advances count on from
// there.
void ManualClock::setWallTime(WallTime wall) { state_->wallShift = wall - (state_->start + state_->now); }

std::unique_ptr<Timer> ManualClock::arm(Millis delay, std::function<void()> callback, bool repeating) {
    // A negative delay counts as zero. Such a timer is due at once but still waits for the next
    // advance(), and advance(0) is enough to fire it.
    delay = std::max(delay, Millis(0));
    const auto id = state_->nextId++;
    state_->timers.emplace(id,
        State::Entry{
            state_->now + delay, delay, repeating, std::make_shared<std::function<void()>>(std::move(callback))});
    return std::make_unique<ManualTimer>(state_, id);
}

void ManualClock::advance(Millis by) {
    const Millis target = state_->now + std::max(by, Millis(0));
    // The search starts over after each callback, because a callback may arm or cancel timers, and
    // one armed on the way can fall due before the target too.
    for (;;) {
        // Earliest due timer; ties go to the one armed first (lowest id).
        auto best = state_->timers.end();
        for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
            if (it->second.due <= target && (best == state_->timers.end() || it->second.due < best->second.due))
                best = it;
        }
        if (best == state_->timers.end()) break;
        state_->now = std::max(state_->now, best->second.due);
        auto callback = best->second.callback;
        // The next due time counts from the last one, so a 100 ms timer advanced by 350 ms fires
        // at 100, 200 and 300. A repeating timer with a zero interval would stay due for ever and
        // hang the loop, so it fires once and is erased. Either change comes before the callback,
        // which then finds its own timer already up to date.
        if (best->second.repeating && best->second.interval.count() > 0)
            best->second.due += best->second.interval;
        else
            state_->timers.erase(best);
        (*callback)();
    }
    state_->now = target;
}

std::size_t ManualClock::pendingTimers() const { return state_->timers.size(); }

std::optional<Millis> ManualClock::nextDue() const {
    std::optional<Millis> best;
    for (const auto& [id, e] : state_->timers) {
        auto d = std::chrono::duration_cast<Millis>(e.due - state_->now);
        if (!best || d < *best) best = d;
    }
    return best;
}

}  // namespace quillmere::platform
