// The notice under a message whose run waits in the queue: nothing at first, then what the run
// reports, why nothing happens yet (no computer paired, the computer asleep), or that starting
// takes longer than usual. Time and zone are arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/DayCalendar.h"
#include "core/documents/RunDoc.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

// The presence record of one computer as clients read it.
struct HostPresence {
    std::optional<std::string> status;  // "asleep" while the computer sleeps
    std::optional<std::int64_t> last_seen_at;

    bool operator==(const HostPresence&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(optional("status", &HostPresence::status), optional("last_seen_at", &HostPresence::last_seen_at));
    }
};

namespace QueueNotice {

inline constexpr std::int64_t slowMs = 15'000;
inline constexpr std::int64_t stuckMs = 90'000;
inline constexpr std::int64_t hostAsleepAfterMs = 600'000;
inline constexpr std::int64_t hostWaitQuietMs = 15'000;

std::optional<std::string> text(
    const RunDoc& run, std::int64_t now, const std::optional<std::vector<HostPresence>>& hosts, const DayCalendar& tz);
std::optional<std::string> hostWait(
    const std::vector<HostPresence>& hosts, std::int64_t now, const DayCalendar& tz, std::int64_t waited);
bool hostAwake(const HostPresence& host, std::int64_t now);
// A past time relative to now, counted in calendar days of the zone ("yesterday 11:50 pm").
std::string since(std::int64_t time, std::int64_t now, const DayCalendar& tz);

}  // namespace QueueNotice

}  // namespace quillmere::core
