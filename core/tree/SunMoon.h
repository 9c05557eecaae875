// Where the sun and moon stand for a moment and place, in double precision, before the sky is lit.
// Internal to the library; TreeSky.state rounds these to the floats of its state.
#pragma once

namespace quillmere::core {

struct SkyPositions {
    double theta = 0;  // local sidereal angle, degrees in [0, 360)
    double sunElevation = 0;
    double sunAzimuth = 0;
    double sunEast = 0, sunUp = 0, sunSouth = 0;
    double moonElevation = 0;  // topocentric
    double moonAzimuth = 0;
    double moonEast = 0, moonUp = 0, moonSouth = 0;
    double moonLit = 0;
    double morning = 0;  // 1 through the morning hours, 0 after noon
};

// `at` in seconds since 1970-01-01 00:00:00 UTC; latitude and longitude in degrees.
SkyPositions skyPositions(double at, double latitude, double longitude);

}  // namespace quillmere::core
