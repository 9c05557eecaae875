#include "core/documents/IcuZones.h"

#include "core/documents/Zones.h"

#include <unicode/simpletz.h>
#include <unicode/unistr.h>

namespace quillmere::core::Zones {

std::unique_ptr<icu::TimeZone> icuZoneAt(std::string_view id, std::int64_t at) {
    const std::int64_t offset = offsetAt(id, at).value_or(0);
    return std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(offset),
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size()))));
}

std::unique_ptr<icu::TimeZone> icuDefaultZoneAt(std::int64_t at) {
    std::unique_ptr<icu::TimeZone> fallback(icu::TimeZone::createDefault());
    std::string name;
    if (fallback) {
        icu::UnicodeString id;
        fallback->getID(id);
        id.toUTF8String(name);
    }
    if (!isKnown(name)) name = deviceId();
    return icuZoneAt(name, at);
}

}  // namespace quillmere::core::Zones
