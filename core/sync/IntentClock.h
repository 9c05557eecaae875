#pragma once
// Intent times on the service's time line: the local time plus a smoothed estimate of how far the
// service's clock is ahead, learnt from server times the client sees and kept in the user defaults.
#include "core/documents/Ulid.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace quillmere::core {

class IntentClock {
public:
    static constexpr std::string_view defaultsKey = "qm-clock-offset";

    explicit IntentClock(DefaultsStore& defaults);

    // The date's milliseconds since 1970 plus the offset in force, and above every time this clock
    // gave before, so a later action never ties with or loses to an earlier one. Since a time once
    // given cannot be taken back, the offset in force rises only as far as the last two samples
    // agree: one server time far ahead moves it not at all, and once the samples agree the times
    // are back on the service's time line (the smoothed offset) as soon as that line has caught up
    // with the last time given.
    std::int64_t now(std::chrono::system_clock::time_point date);

    // Learns from one server time seen at localDate, and stores the new offset. A sample whose
    // arithmetic leaves the 64-bit range is ignored.
    void observe(std::int64_t serverTimeMs, std::chrono::system_clock::time_point localDate);

    // The smoothed offset, as stored.
    std::int64_t offset() const;

    // Milliseconds since 1970 of a date, the fraction dropped toward zero.
    static std::int64_t localMilliseconds(std::chrono::system_clock::time_point date) noexcept;

private:
    mutable std::mutex lock_;
    std::int64_t offset_ = 0;
    // The offset now() adds: the smoothed one, except that it rises no higher than the smaller of
    // the last two samples.
    std::int64_t inForce_ = 0;
    std::optional<std::int64_t> lastSample_;
    std::optional<std::int64_t> last_;
    DefaultsStore& defaults_;
};

}  // namespace quillmere::core
