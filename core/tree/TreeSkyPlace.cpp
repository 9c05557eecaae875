#include <algorithm>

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
    std::int32_t raw = 0;
    std::int32_t daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(atMs), false, raw, daylight, status);
    if (U_FAILURE(status)) {
        raw = 0;
        daylight = 0;
    }
    const double whole = static_cast<double>(raw + daylight) / 1000;
    const double saving = static_cast<double>(daylight) / 1000;
    return {40, ((whole - saving) / 3600) * 15};
}

}  // namespace quillmere::core::TreeSky
