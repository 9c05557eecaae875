/*
 * Checks the sun and moon formulas and the sky state built on them. skyPositions is compared with
 * fixed reference moments, with known equinoxes and solstices seen from the poles, and with a file
 * of ephemeris rows. TreeSky::state is then tied to those positions, and its direction vectors and
 * celestial rows are checked by separate arithmetic. Moments are seconds since 1970 in UTC and
 * angles are degrees throughout, with conversion to radians where a sine or cosine needs it.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tree/SunMoon.h"
#include "core/tree/TreeSky.h"

namespace quillmere::core {
namespace {

// sys_days counts whole days since 1970, so the time of day is added by hand, without leap
// seconds. The chrono types are written in full below because the parameters year, month and day
// hide their names.
double utcSeconds(int year, unsigned month, unsigned day, int hour, int minute) {
    using namespace std::chrono;
    const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return static_cast<double>(date.time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60;
}

// Signed difference of two azimuths in degrees, in (-180, 180].
double azimuthDelta(double a, double b) {
    // fmod keeps the sign of its first operand, so the remainder lies between -360 and 360 and one
    // turn is enough to bring it into range. For 359 and 1 it is 358, which becomes -2.
    double delta = std::fmod(a - b, 360);
    if (delta > 180) {
        delta -= 360;
    }
    if (delta <= -180) {
        delta += 360;
    }
    return delta;
}

// moonLit is the lit share of the disc, and morning goes from 1 at dawn to 0 at dusk. The rows
// fill these fields by position, so a field added in the middle shifts the values after it.
struct Reference {
    const char* name;
    double at;
    double latitude, longitude;
    double sunElevation, sunAzimuth, moonElevation, moonAzimuth, moonLit, morning;
};

TEST(TreeSkySunMoon, ReferenceMoments) {
    const std::vector<Reference> rows{
        {"J2000 noon", utcSeconds(2000, 1, 1, 12, 0), 0, 0, 66.95, 178.06, 30.51, 257.26, 0.2295, 0.529},
        {"full moon dusk", utcSeconds(2024, 1, 25, 17, 54), 0, 0, 4.31, 250.99, -6.18, 66.30, 0.998, 0},
        {"London solstice noon", utcSeconds(2024, 6, 21, 12, 0), 51.51, -0.13, 61.92, 178.81, -66.29, 15.36, 0.995,
            0.521},
        {"London solstice dawn", utcSeconds(2024, 6, 21, 4, 0), 51.51, -0.13, 1.18, 52.18, -11.82, 239.00, 0.989, 1},
        {"London solstice dusk", utcSeconds(2024, 6, 21, 20, 0), 51.51, -0.13, 1.79, 306.87, -5.40, 131.68, 0.998, 0},
        {"New York new moon night", utcSeconds(2024, 2, 9, 23, 0), 40.71, -74.01, -7.57, 257.23, -10.03, 253.24, 0.0014,
            0},
    };
    for (const Reference& r : rows) {
        SCOPED_TRACE(r.name);
        const SkyPositions p = skyPositions(r.at, r.latitude, r.longitude);
        EXPECT_NEAR(p.sunElevation, r.sunElevation, 0.01);
        EXPECT_NEAR(p.sunAzimuth, r.sunAzimuth, 0.01);
        EXPECT_NEAR(p.moonElevation, r.moonElevation, 0.01);
        EXPECT_NEAR(p.moonAzimuth, r.moonAzimuth, 0.01);
        EXPECT_NEAR(p.moonLit, r.moonLit, 0.001);
        EXPECT_NEAR(p.morning, r.morning, 0.001);

        // The state carries the same numbers, rounded to floats, and its lighting comes from them.
        const TreeSkyState s = TreeSky::state(r.at, r.latitude, r.longitude);
        // Exact comparison works because the double is rounded to float once on both sides. A
        // state computed in float from the start could differ in the last bits.
        EXPECT_EQ(s.sunElevation, static_cast<float>(p.sunElevation));
        EXPECT_EQ(s.sunAzimuth, static_cast<float>(p.sunAzimuth));
        EXPECT_EQ(s.moonElevation, static_cast<float>(p.moonElevation));
        EXPECT_EQ(s.moonAzimuth, static_cast<float>(p.moonAzimuth));
        EXPECT_EQ(s.moonLit, static_cast<float>(p.moonLit));
        // atmosphere receives neither time nor place, so the equality below shows that the
        // compared lighting follows from these six values.
        const TreeSkyState lit = TreeSky::atmosphere(
            s.sunElevation, static_cast<float>(p.morning), s.moonLit, s.moonElevation, s.sunDir, s.moonDir);
        EXPECT_EQ(s, lit);
        EXPECT_EQ(s.horizon, lit.horizon);
        EXPECT_EQ(s.fogDensity, lit.fogDensity);
    }
}

// At the North Pole the sun's elevation is its declination: 0 at the published moment of an equinox,
// the obliquity (23.44 degrees) at the June solstice and its negative at the December one.
TEST(TreeSkySunMoon, EquinoxAndSolsticeAtThePole) {
    struct Moment {
        const char* name;
        double at;
        double declination;
    };
    const std::vector<Moment> moments{
        {"March equinox 2024", utcSeconds(2024, 3, 20, 3, 6), 0},
        {"June solstice 2024", utcSeconds(2024, 6, 20, 20, 51), 23.44},
        {"September equinox 2024", utcSeconds(2024, 9, 22, 12, 44), 0},
        {"December solstice 2024", utcSeconds(2024, 12, 21, 9, 21), -23.44},
    };
    for (const Moment& m : moments) {
        // At a pole cos(latitude) is 0, so the hour angle drops out of the elevation and the
        // longitude passed here has no effect. The South Pole sees the same angle with its sign
        // turned.
        EXPECT_NEAR(skyPositions(m.at, 90, 0).sunElevation, m.declination, 0.02) << m.name;
        EXPECT_NEAR(skyPositions(m.at, -90, 0).sunElevation, -m.declination, 0.02) << m.name;
    }
}

TEST(TreeSkySunMoon, DirectionsAndCelestialRows) {
    const double at = utcSeconds(2000, 1, 1, 12, 0);
    const TreeSkyState s = TreeSky::state(at, 0, 0);
    // The sun stands high in the south.
    EXPECT_NEAR(s.sunDir.x, 0.0133, 0.0001);
    // y points up, x east and z south. With elevation 66.95 and azimuth 178.06, y is sin(66.95) =
    // 0.9202 and z is -cos(66.95) * cos(178.06) = 0.3913.
    EXPECT_NEAR(s.sunDir.y, 0.9202, 0.0001);
    EXPECT_NEAR(s.sunDir.z, 0.3913, 0.0001);
    EXPECT_NEAR(std::asin(s.moonDir.y) / 0.017453292519943295, s.moonElevation, 0.001);
    EXPECT_NEAR(std::hypot(s.moonDir.x, s.moonDir.y, s.moonDir.z), 1, 1e-6);

    // The rows turn the sun's equatorial vector into its local direction.
    const double d = at / 86400 - 10957.5;
    const double rad = 0.017453292519943295;
    // The sun's ecliptic longitude in degrees: a mean longitude with two corrections from the mean
    // anomaly. At d = 0 it is 280.46 - 0.0826 - 0.0017, about 280.3757.
    const double lambda = d * 0.9856474 + 280.46 + 1.915 * std::sin((d * 0.9856003 + 357.528) * rad) +
        0.02 * std::sin(2 * (d * 0.9856003 + 357.528) * rad);
    const double eps = (23.439 - 0.0000004 * d) * rad;
    // The sun is taken to lie on the ecliptic, so turning (cos, sin, 0) by eps about the x axis
    // gives its equatorial unit vector.
    const double eq[3] = {
        std::cos(lambda * rad), std::cos(eps) * std::sin(lambda * rad), std::sin(eps) * std::sin(lambda * rad)};
    const float local[3] = {s.sunDir.x, s.sunDir.y, s.sunDir.z};
    // The dot product with one row gives one local component, in the order x, y, z.
    for (int row = 0; row < 3; ++row) {
        const Vec3& r = s.celestialRows[row];
        EXPECT_NEAR(r.x * eq[0] + r.y * eq[1] + r.z * eq[2], local[row], 1e-5) << "row " << row;
    }
}

TEST(TreeSkySunMoon, PolesAndTheDateLine) {
    const double at = utcSeconds(2024, 3, 20, 6, 30);
    for (double latitude : {90.0, -90.0}) {
        const TreeSkyState s = TreeSky::state(at, latitude, 12);
        // Azimuth has no natural zero at a pole, and a division by cos(latitude) would be one by
        // almost nothing. NaN or infinity from such a step would show in these values.
        for (float v : {s.sunElevation, s.sunAzimuth, s.moonElevation, s.moonAzimuth, s.moonLit, s.exposure,
                 s.keyIntensity, s.keyDir.x, s.keyDir.y, s.keyDir.z, s.zenith.x, s.celestialRows[2].z}) {
            EXPECT_TRUE(std::isfinite(v)) << latitude;
        }
        EXPECT_GE(s.sunAzimuth, 0);
        EXPECT_LT(s.sunAzimuth, 360);
    }
    for (double at2 : {at, utcSeconds(1995, 7, 4, 22, 10), utcSeconds(2049, 12, 31, 23, 59)}) {
        const TreeSkyState west = TreeSky::state(at2, -33.9, -180);
        const TreeSkyState east = TreeSky::state(at2, -33.9, 180);
        // Both longitudes name the same meridian, and the comparison is exact. Sines of angles a
        // full turn apart can differ in their last bits, so even a rounding difference between the
        // two sides would fail.
        EXPECT_EQ(west, east);
        EXPECT_EQ(west.sunAzimuth, east.sunAzimuth);
        EXPECT_EQ(west.moonAzimuth, east.moonAzimuth);
        EXPECT_EQ(skyPositions(at2, -33.9, -180).morning, skyPositions(at2, -33.9, 180).morning);
    }
}

struct EphemRow {
    double t, latitude, longitude, sunElevation, sunAzimuth, moonElevation, moonLit;
};

std::vector<EphemRow> ephemRows() {
    // The macro has to be a string literal to join with the path. If the file can't be opened, the
    // text stays empty and parse throws, so the test fails instead of running with no rows.
    std::ifstream file(QUILLMERE_SOURCE_DIR "/core/tree/tests/fixtures/sky-ephem.json");
    std::stringstream text;
    text << file.rdbuf();
    const auto json = nlohmann::json::parse(text.str());
    std::vector<EphemRow> rows;
    for (const auto& r : json) {
        rows.push_back({r.at("t"), r.at("lat"), r.at("lon"), r.at("sunElevation"), r.at("sunAzimuth"),
            r.at("moonElevation"), r.at("moonLit")});
    }
    return rows;
}

// PyEphem's full theory (refraction off) against the low-precision formulas, over 1990 to 2050.
TEST(TreeSkySunMoon, AgreesWithAnIndependentEphemeris) {
    const std::vector<EphemRow> rows = ephemRows();
    // An empty list would leave the worst values at 0 and pass the limits below, so the count is
    // checked first.
    ASSERT_EQ(rows.size(), 2000u);
    double worstSun = 0, worstAzimuth = 0, worstMoon = 0, worstLit = 0;
    for (const EphemRow& r : rows) {
        const SkyPositions p = skyPositions(r.t, r.latitude, r.longitude);
        worstSun = std::max(worstSun, std::abs(p.sunElevation - r.sunElevation));
        // Azimuth lines crowd together towards the zenith, so the difference is scaled to a
        // distance on the sky. At elevation 80, 0.1 degrees of azimuth counts as about 0.017.
        worstAzimuth = std::max(worstAzimuth,
            std::abs(azimuthDelta(p.sunAzimuth, r.sunAzimuth)) * std::cos(r.sunElevation * 0.017453292519943295));
        worstMoon = std::max(worstMoon, std::abs(p.moonElevation - r.moonElevation));
        worstLit = std::max(worstLit, std::abs(p.moonLit - r.moonLit));
    }
    EXPECT_LT(worstSun, 0.02);
    EXPECT_LT(worstAzimuth, 0.02);
    EXPECT_LT(worstMoon, 0.5);
    EXPECT_LT(worstLit, 0.005);
}

}  // namespace
}  // namespace quillmere::core
