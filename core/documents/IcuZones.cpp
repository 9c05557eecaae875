/*
 * Asks the zone layer for the offset at one instant and wraps it in an ICU zone that has no rules,
 * so each zone fits only instants that share that offset.
 */
#include "core/documents/IcuZones.h"

#include "core/documents/Zones.h"

#include <unicode/simpletz.h>
#include <unicode/unistr.h>

namespace quillmere::core::Zones {

std::unique_ptr<icu::TimeZone> icuZoneAt(std::string_view id, std::int64_t at) {
    const std::int64_t offset = offsetAt(id, at).value_or(0);
    // SimpleTimeZone takes its offset in milliseconds.
    return std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(offset),
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size()))));
}

std::unique_ptr<icu::TimeZone> icuDeviceZoneAt(std::int64_t at) { return icuZoneAt(deviceId(), at); }

}  // namespace quillmere::core::Zones
