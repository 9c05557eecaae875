#include "core/sync/IntentClock.h"

#include "core/documents/JSONNumber.h"

#include <algorithm>
#include <limits>

namespace quillmere::core {

IntentClock::IntentClock(DefaultsStore& defaults) : defaults_(defaults) {
    if (auto stored = defaults_.valueForKey(defaultsKey)) {
        if (auto number = stored->doubleValue()) offset_ = toInt64(*number, IntRounding::towardZero).value_or(0);
    }
}

std::int64_t IntentClock::localMilliseconds(std::chrono::system_clock::time_point date) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

std::int64_t IntentClock::now(std::chrono::system_clock::time_point date) {
    std::lock_guard guard(lock_);
    const std::int64_t local = localMilliseconds(date);
    std::int64_t target = local;
    if (__builtin_add_overflow(local, offset_, &target)) target = local;
    std::int64_t value = target;
    if (last_) {
        std::int64_t floor = *last_;
        // A fall of the service time by more than the lead allowance (an outlier leaving the offset, a
        // wall clock set far back) lets the floor fall with it, so one bad sample cannot hold every
        // later intent time at one value for hours.
        std::int64_t fall = 0;
        std::int64_t capped = 0;
        if (!__builtin_sub_overflow(lastTarget_, target, &fall) && fall > maxLeadMs &&
            !__builtin_add_overflow(target, maxLeadMs - 1, &capped))
            floor = std::min(floor, capped);
        if (floor >= target && floor < std::numeric_limits<std::int64_t>::max()) value = floor + 1;
    }
    last_ = value;
    lastTarget_ = target;
    return value;
}

void IntentClock::observe(std::int64_t serverTimeMs, std::chrono::system_clock::time_point localDate) {
    std::lock_guard guard(lock_);
    std::int64_t sample = 0;
    if (__builtin_sub_overflow(serverTimeMs, localMilliseconds(localDate), &sample)) return;
    std::int64_t next = sample;
    if (offset_ != 0) {
        const double smoothed = 0.3 * static_cast<double>(sample) + 0.7 * static_cast<double>(offset_);
        const auto rounded = toInt64(smoothed, IntRounding::halfAwayFromZero);
        if (!rounded) return;
        next = *rounded;
    }
    offset_ = next;
    defaults_.setValue(defaultsKey, JSONValue(offset_));
}

std::int64_t IntentClock::offset() const {
    std::lock_guard guard(lock_);
    return offset_;
}

}  // namespace quillmere::core
