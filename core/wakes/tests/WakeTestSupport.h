#pragma once
// Small builders shared by the wake tests: instants from UTC fields and wakes by their few fields.
#include "core/documents/DayCalendar.h"
#include "core/documents/TaskWake.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::core::wakes_test {

inline const DayCalendar NewYork{"America/New_York"};

// Milliseconds since 1970 of a UTC wall time.
inline std::int64_t utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    const sys_days day = year{y} / month{m} / std::chrono::day{d};
    return duration_cast<milliseconds>(day.time_since_epoch() + hours{h} + minutes{mi} + seconds{s}).count();
}

inline TaskWake wake(
    std::string id, std::int64_t at, std::optional<std::string> day = std::nullopt, std::string state = "pending") {
    TaskWake w;
    w.id = std::move(id);
    w.at = at;
    w.day = std::move(day);
    w.state = std::move(state);
    return w;
}

}  // namespace quillmere::core::wakes_test
