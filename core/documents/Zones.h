#pragma once
// The one zone layer: every offset, local day and wall-time conversion of the libraries comes from the
// system's zone database (/usr/share/zoneinfo, the tzdata package), the same data the other clients use.
// ICU's built-in zone data is years old, so it decides no day; where an ICU calendar or formatter needs a
// zone it gets a fixed-offset zone with the offset this layer computed for that instant.
//
// Zone files are read once per thread and kept (a bounded cache), so no lock is taken on the hot path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::Zones {

// True when the zone database holds a zone of this id, or the id is the device's own TZ rule.
bool isKnown(std::string_view id);

// The zone's offset from UTC, in milliseconds, at an instant (milliseconds since 1970). None for an
// unknown id.
std::optional<std::int64_t> offsetAt(std::string_view id, std::int64_t at);

// The daylight-saving part of that offset (0 in standard time), in milliseconds. None for an unknown id.
std::optional<std::int64_t> savingAt(std::string_view id, std::int64_t at);

// The instant of a local wall time, given as milliseconds since 1970-01-01 00:00 on the local clock.
// A skipped wall time (the hour a clock moves forward over) reads with the offset before the change,
// so 2:30 becomes 3:30 daylight time; a repeated one is its first occurrence. None for an unknown id
// or a time beyond the 64-bit range.
std::optional<std::int64_t> instantOfLocal(std::string_view id, std::int64_t local);

// The first instant of the local day that holds `at`. None for an unknown id.
std::optional<std::int64_t> startOfDay(std::string_view id, std::int64_t at);

// The device's zone as the C library reads it: the TZ variable (a zone name, ":name", a path inside
// the zone database, or a POSIX rule such as "<-06>6"), else /etc/localtime. A fixed whole-hour POSIX
// rule is named by its database zone ("Etc/GMT+6"), since the id is also sent to the service; an
// empty or unreadable TZ is UTC.
std::string deviceId();

// A POSIX TZ rule's offsets, for tests and the device zone: the offset at an instant, none when the
// text is not a rule.
std::optional<std::int64_t> posixOffsetAt(std::string_view rule, std::int64_t at);

}  // namespace quillmere::core::Zones
