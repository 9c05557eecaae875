// The principal city of each time zone the tree's sky knows, in ascending byte order of the IANA id.
// Internal to the library; generated from tzdata (see scripts/gen-zone-coordinates) and checked in.
#pragma once

#include <span>
#include <string_view>

namespace quillmere::core {

struct ZoneCoordinateRow {
    std::string_view id;
    double latitude;   // degrees north, two decimals
    double longitude;  // degrees east, two decimals
};

std::span<const ZoneCoordinateRow> zoneCoordinates();

}  // namespace quillmere::core
