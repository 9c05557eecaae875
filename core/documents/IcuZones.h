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

// ICU's default zone (the device's, unless a caller set another) at `at`, its offset from the zone
// database; where the database does not know ICU's id, the device's zone as the C library reads it.
std::unique_ptr<icu::TimeZone> icuDefaultZoneAt(std::int64_t at);

}  // namespace quillmere::core::Zones
