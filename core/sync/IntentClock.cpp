#include "core/sync/IntentClock.h"

#include "core/documents/JSONNumber.h"

#include <algorithm>
#include <limits>

namespace quillmere::core {

IntentClock::IntentClock(DefaultsStore& defaults) : defaults_(defaults) {
    if (auto stored = defaults_.valueForKey(defaultsKey)) {
        if (auto number = stored->doubleValue()) offset_ = toInt64(*number, IntRounding::towardZero).value_or(0);
    }
    inForce_ = offset_;
    // A stored estimate stands for the samples it was learnt from: the first sample of this launch
    // raises the offset in force only as far as it agrees with it.
    if (offset_ != 0) lastSample_ = offset_;
}

std::int64_t IntentClock::localMilliseconds(std::chrono::system_clock::time_point date) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

std::int64_t IntentClock::now(std::chrono::system_clock::time_point date) {
    std::lock_guard guard(lock_);
    const std::int64_t local = localMilliseconds(date);
    std::int64_t value = local;
    if (__builtin_add_overflow(local, inForce_, &value)) value = local;
    if (last_ && *last_ >= value && *last_ < std::numeric_limits<std::int64_t>::max()) value = *last_ + 1;
    last_ = value;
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
    // A rise of the times is for good, so the offset in force follows the smoothed one up only as far
    // as two samples in a row bear it out; it follows it down at once.
    const std::int64_t agreed = lastSample_ ? std::min(sample, *lastSample_) : sample;
    inForce_ = std::min(next, std::max(inForce_, agreed));
    lastSample_ = sample;
    offset_ = next;
    defaults_.setValue(defaultsKey, JSONValue(offset_));
}

std::int64_t IntentClock::offset() const {
    std::lock_guard guard(lock_);
    return offset_;
}

}  // namespace quillmere::core
