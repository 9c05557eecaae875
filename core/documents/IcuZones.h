#pragma once
// ICU calendars and formatters get their zone from the zone layer: a fixed-offset zone holding the
// offset the system's zone database gives at the instant being formatted, so no ICU zone rule decides
// a day.
#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/timezone.h>

namespace quillmere::core::Zones {

// The zone's offset at `at` as an ICU zone (UTC for an id the database does not know).
std::unique_ptr<icu::TimeZone> icuZoneAt(std::string_view id, std::int64_t at);

// The device's zone as the C library reads it (deviceId: TZ, a POSIX rule included, else
// /etc/localtime) at `at`. Every local time the program shows is formatted in it; ICU's own default
// zone is not asked, since it reads a POSIX TZ rule as /etc/localtime's zone.
std::unique_ptr<icu::TimeZone> icuDeviceZoneAt(std::int64_t at);

}  // namespace quillmere::core::Zones
