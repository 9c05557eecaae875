#include <algorithm>

#include "core/documents/Zones.h"
#include "core/tree/TreeSky.h"
#include "core/tree/ZoneCoordinates.h"

namespace quillmere::core::TreeSky {

ZonePlace coordinates(std::string_view identifier, const icu::TimeZone& zone, std::int64_t atMs) {
    // The id is looked up as given: ICU's own data may not know a newer zone, or may not take its case.
    const auto rows = zoneCoordinates();
    const auto it = std::lower_bound(rows.begin(), rows.end(), identifier,
        [](const ZoneCoordinateRow& row, std::string_view id) { return row.id < id; });
    if (it != rows.end() && it->id == identifier) {
        return {it->latitude, it->longitude};
    }
    // A zone the system's database knows takes its offsets from there; a zone of the caller's own
    // making keeps its rules.
    std::int64_t whole = 0;
    std::int64_t saving = 0;
    icu::UnicodeString zoneId;
    zone.getID(zoneId);
    std::string name;
    zoneId.toUTF8String(name);
    if (Zones::isKnown(name)) {
        whole = Zones::offsetAt(name, atMs).value_or(0);
        saving = Zones::savingAt(name, atMs).value_or(0);
    } else {
        std::int32_t raw = 0;
        std::int32_t daylight = 0;
        UErrorCode status = U_ZERO_ERROR;
        zone.getOffset(static_cast<UDate>(atMs), false, raw, daylight, status);
        if (U_SUCCESS(status)) {
            whole = static_cast<std::int64_t>(raw) + daylight;
            saving = daylight;
        }
    }
    return {40, ((static_cast<double>(whole - saving) / 1000) / 3600) * 15};
}

}  // namespace quillmere::core::TreeSky
