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

    // How far a time may run ahead of the date plus the offset after the service time fell back.
    static constexpr std::int64_t maxLeadMs = 1000;

    // The date's milliseconds since 1970 plus the offset, and above every time this clock gave
    // before, so a later action does not tie with or lose to an earlier one; unless the date plus
    // the offset fell by more than maxLeadMs since the last call: then the time is at most maxLeadMs
    // ahead of it, so the clock is back on the service's time line as soon as the offset is.
    std::int64_t now(std::chrono::system_clock::time_point date);

    // Learns from one server time seen at localDate, and stores the new offset. A sample whose
    // arithmetic leaves the 64-bit range is ignored.
    void observe(std::int64_t serverTimeMs, std::chrono::system_clock::time_point localDate);

    std::int64_t offset() const;

    // Milliseconds since 1970 of a date, the fraction dropped toward zero.
    static std::int64_t localMilliseconds(std::chrono::system_clock::time_point date) noexcept;

private:
    mutable std::mutex lock_;
    std::int64_t offset_ = 0;
    std::optional<std::int64_t> last_;
    std::int64_t lastTarget_ = 0;  // the date plus the offset at the last call
    DefaultsStore& defaults_;
};

}  // namespace quillmere::core
