// The frame in which day words are counted: always the Gregorian calendar, in one time zone.
// Tests pass a fixed zone; the clients pass the device's zone.
#pragma once

#include <string>

namespace quillmere::core {

struct DayCalendar {
    std::string timeZoneId;  // an IANA zone id such as "America/New_York"

    // The device's current zone (from the TZ variable or /etc/localtime).
    static DayCalendar device();

    bool operator==(const DayCalendar&) const = default;
};

}  // namespace quillmere::core
