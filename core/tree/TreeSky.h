// The tree view's sky: one value a renderer draws from, made from the sun and moon at a moment and place.
// Every client lights the tree alike because every step is fixed single or double arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/timezone.h>

#include "core/tree/Vec3.h"

namespace quillmere::core {

// Frame: x east, y up, z south; angles in degrees, azimuth from north through east in [0, 360).
// Colours are not clamped and exceed 1 in places.
struct TreeSkyState {
    Vec3 sunDir{0, 1, 0};
    Vec3 moonDir{0, -1, 0};
    float sunElevation = 0;
    float sunAzimuth = 0;
    float moonElevation = 0;
    float moonAzimuth = 0;
    float moonLit = 0;  // illuminated fraction of the moon's disc
    // Rows east, up, south of the rotation from equatorial (x vernal equinox, z celestial pole) to local.
    std::array<Vec3, 3> celestialRows{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    Vec3 keyDir{0, 1, 0};
    Vec3 keyColor{1, 1, 1};
    float keyIntensity = 0;
    bool keyIsMoon = false;
    Vec3 zenith{};
    Vec3 horizon{};
    Vec3 ground{};
    Vec3 skyLight{};
    Vec3 glow{};
    Vec3 fogColor{};
    Vec3 fogSun{};
    Vec3 cloudLit{};
    Vec3 cloudDark{};
    float glowMie = 0;
    float glowWide = 0;
    float beltOfVenus = 0;
    float silver = 0;
    float moonAureole = 0;
    float fogDensity = 0;
    float fogFalloff = 0;
    float exposure = 1;
    float sunDiscRadiance = 0;
    float moonDiscRadiance = 0;
    float starVisibility = 0;
    float milkyWay = 0;
    float nightGrade = 0;
    float statusLight = 1;
    float flareGain = 0;
    float shaftGain = 0;
    float bloomGain = 0;
    Vec3 shaftSource{0, 1, 0};
    Vec3 cameraBody{0, 1, 0};

    // Equal when a redraw would look the same: sunDir, moonDir, moonLit, keyDir, keyIntensity, zenith and
    // exposure; the other fields follow from these for states made by TreeSky.
    bool operator==(const TreeSkyState& other) const;

    // "sun=12.3/180 moon=-4.0/90 lit=0.50 key=sun exp=0.80", for diagnostic logs; locale-independent.
    std::string logLine() const;
};

// A place on Earth in degrees, latitude north and longitude east positive.
struct ZonePlace {
    double latitude = 0;
    double longitude = 0;

    bool operator==(const ZonePlace&) const = default;
};

namespace TreeSky {

// The sky for given sun and moon elevations (degrees) and directions. `morning` weighs the morning
// lighting table against the evening one (0 evening, 1 morning). Azimuths come back 0 and the celestial
// rows the identity. A pure function; never fails (a NaN sun elevation lights the tree as deep night).
TreeSkyState atmosphere(
    float sunElevation, float morning, float moonLit, float moonElevation, Vec3 sunDir, Vec3 moonDir);

// The sky at `at` (seconds since 1970-01-01 00:00:00 UTC) seen from a place; reads no clock or location.
TreeSkyState state(double at, double latitude, double longitude);

// A place for a time zone without a location service. `identifier` is the IANA id as the caller has it
// (looked up case-sensitively in the built-in table of principal cities); `zone` supplies the offsets
// for a zone the table does not know: latitude 40 and 15 degrees of longitude per hour of standard
// offset at `atMs` (milliseconds since 1970).
ZonePlace coordinates(std::string_view identifier, const icu::TimeZone& zone, std::int64_t atMs);

}  // namespace TreeSky

}  // namespace quillmere::core
