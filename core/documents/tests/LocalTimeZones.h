#pragma once
// The TZ values under which every local-time text is checked against the C library's own reading of
// the instant (localtime_r after tzset): zone names, POSIX rules with and without daylight time, a zone
// file's path, a name the database does not know (UTC to the C library), and TZ unset (then
// /etc/localtime decides).
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core::testsupport {

inline const std::vector<std::optional<std::string>>& localTimeZones() {
    static const std::vector<std::optional<std::string>> zones{
        std::nullopt,
        "UTC",
        "America/New_York",
        "Asia/Kolkata",
        "Pacific/Chatham",
        ":Europe/Berlin",
        "<-06>6",
        "<+0530>-5:30",
        "<-0330>3:30",
        "EST5EDT",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
        "<-03>3<-02>,M3.2.0,M11.1.0",
        "/usr/share/zoneinfo/Asia/Tokyo",
        "GMT+3",
        "UTC+3",
        "Nowhere/Unknown",
    };
    return zones;
}

inline std::string zoneName(const std::optional<std::string>& zone) { return zone ? "TZ=" + *zone : "TZ unset"; }

// Sets TZ for one scope (none: unsets it) and tells the C library; puts the old value back after.
class PinnedTZ {
public:
    explicit PinnedTZ(const std::optional<std::string>& zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(zone);
    }
    ~PinnedTZ() { set(old_); }
    PinnedTZ(const PinnedTZ&) = delete;
    PinnedTZ& operator=(const PinnedTZ&) = delete;

private:
    static void set(const std::optional<std::string>& zone) {
        if (zone)
            ::setenv("TZ", zone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> old_;
};

// The C library's local time of an instant (milliseconds since 1970) under the current TZ.
inline std::tm libcLocalTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    std::tm out{};
    ::localtime_r(&seconds, &out);
    return out;
}

// The same formatted with strftime.
inline std::string libcLocalText(std::int64_t ms, const char* format) {
    const std::tm local = libcLocalTime(ms);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// American English short time ("9:05 AM", the space a narrow no-break one), from the C library's
// hours and minutes.
inline std::string libcEnglishShortTime(std::int64_t ms) {
    const std::tm local = libcLocalTime(ms);
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    const std::string minutes = (local.tm_min < 10 ? "0" : "") + std::to_string(local.tm_min);
    return std::to_string(hour) + ":" + minutes + "\u202F" + (local.tm_hour < 12 ? "AM" : "PM");
}

// Instants that fall on different local days and clock readings across the zones above, in winter
// and in summer of both hemispheres.
inline const std::vector<std::int64_t>& localTimeInstants() {
    static const std::vector<std::int64_t> instants{
        1'800'000'000'000 + 5 * 60'000 + 3'600'000,       // 2027-01-15 09:05 UTC
        1'800'000'000'000 - 8 * 3'600'000 - 10 * 60'000,  // 2027-01-14 23:50 UTC
        1'815'705'300'000,                                // 2027-07-16 02:35 UTC
    };
    return instants;
}

}  // namespace quillmere::core::testsupport
