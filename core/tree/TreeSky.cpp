/*
 * Works out where the sun and moon stand for a time and place and turns that into light, colours
 * and visibility weights for the sky. The path runs from state to skyPositions, in double
 * precision, then through atmosphere in single precision. state finally adds the azimuths and the
 * star rotation, which atmosphere does not set. Direction vectors are ordered east, up, south
 * throughout. Smooth weights hide the handover from sun to moon.
 */
#include "core/tree/TreeSky.h"

#include <charconv>
#include <cmath>

#include "core/tree/SkyKeyframes.h"
#include "core/tree/SunMoon.h"

namespace quillmere::core {

namespace {

// Smooth step t·t·(3 − 2t) over [a, b] in single precision; b below a runs the step downwards. fmin and
// fmax return the number when the other operand is NaN, so a NaN x gives 0.
float smooth(float a, float b, float x) {
    // With a = -4, b = -10 and x = -7 both differences are negative, so t is 0.5 and the result
    // 0.5.
    const float span = b - a;
    const float t = std::fmin(std::fmax((x - a) / span, 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

Vec3 scaled(float s, Vec3 v) { return {s * v.x, s * v.y, s * v.z}; }

// Sine and cosine of 4 degrees.
constexpr float sin4 = 0.06975647f;
constexpr float cos4 = 0.9975641f;

// The key light never comes from below 4 degrees: a lower source keeps its azimuth, lifted to 4 degrees.
Vec3 keyDirection(Vec3 d) {
    if (d.y >= sin4) {
        return d;
    }
    // Dividing by the horizontal length and scaling by cos4 gives a unit vector again. A source
    // straight below has no azimuth, so the light comes from the north, which is -z.
    const float h = std::sqrt(d.x * d.x + d.z * d.z);
    if (h > 0.00001f) {
        return {cos4 * d.x / h, sin4, cos4 * d.z / h};
    }
    return {0, sin4, -cos4};
}

// to_chars ignores the locale, so the decimal point is always a dot. Even the largest float with
// two decimals fits in the buffer.
void appendFixed(std::string& out, float value, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

}  // namespace

// Compares a chosen set of fields; states that differ only in others, such as the azimuths or the
// horizon colour, are equal.
bool TreeSkyState::operator==(const TreeSkyState& other) const {
    return sunDir == other.sunDir && moonDir == other.moonDir && moonLit == other.moonLit && keyDir == other.keyDir &&
        keyIntensity == other.keyIntensity && zenith == other.zenith && exposure == other.exposure;
}

// Gives elevation/azimuth pairs, as in "sun=12.3/181 moon=-4.0/75 lit=0.50 key=sun exp=1.00".
std::string TreeSkyState::logLine() const {
    std::string line = "sun=";
    appendFixed(line, sunElevation, 1);
    line += '/';
    appendFixed(line, sunAzimuth, 0);
    line += " moon=";
    appendFixed(line, moonElevation, 1);
    line += '/';
    appendFixed(line, moonAzimuth, 0);
    line += " lit=";
    appendFixed(line, moonLit, 2);
    line += " key=";
    line += keyIntensity < 0.002f ? "none" : keyIsMoon ? "moon" : "sun";
    line += " exp=";
    appendFixed(line, exposure, 2);
    return line;
}

namespace {

constexpr double radian = 0.017453292519943295;

double sinDeg(double degrees) { return std::sin(degrees * radian); }
double cosDeg(double degrees) { return std::cos(degrees * radian); }

struct Local {
    double east;
    double up;
    double south;
};

// An equatorial unit vector in the local frame at sidereal angle theta and latitude phi (degrees).
Local toLocal(double x, double y, double z, double theta, double phi) {
    // Turns about the polar axis by theta, then tilts by the latitude. The pole (0, 0, 1) gets up
    // = sin(phi), so it stands as high as the latitude, due north.
    const double st = sinDeg(theta), ct = cosDeg(theta), sp = sinDeg(phi), cp = cosDeg(phi);
    return {ct * y - st * x, cp * ct * x + cp * st * y + sp * z, sp * ct * x + sp * st * y - cp * z};
}

// Rounding can push a unit vector's component just past 1, where asin would give NaN.
double elevationOf(double up) { return std::asin(std::fmin(std::fmax(up, -1.0), 1.0)) / radian; }

// Counts from north through east: east is 90, south 180, and west comes out of atan2 as -90 and
// becomes 270.
double azimuthOf(double east, double south) {
    const double a = std::atan2(east, -south) / radian;
    return a < 0 ? a + 360 : a;
}

Vec3 toFloat(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

namespace TreeSky {

TreeSkyState atmosphere(
    float sunElevation, float morning, float moonLit, float moonElevation, Vec3 sunDir, Vec3 moonDir) {
    const float e = sunElevation;
    const float mu = moonElevation;
    const Keyframes k = keyframe(e, morning);
    const float night = smooth(-4, -10, e);
    // A product, so daylight, a new moon or a moon below -1 degree each bring it to 0. A half-lit
    // moon high in full night gives about 0.35.
    const float moon = night * smooth(-1, 8, mu) * std::pow(moonLit, 1.5f);

    TreeSkyState s;
    Vec3 source;
    // Both lights are at zero at the -3 switch: the sun's fades out by -1.6 and the moon's starts
    // below -4. The jump in direction therefore never shows.
    if (e > -3) {
        s.keyIsMoon = false;
        s.keyColor = k.sunColor;
        s.keyIntensity = smooth(-1.6f, 0.4f, e) * k.sunIntensity;
        source = sunDir;
    } else {
        s.keyIsMoon = true;
        s.keyColor = {0.62f, 0.74f, 1};
        s.keyIntensity = 0.3f * moon;
        source = moonDir;
    }
    s.keyDir = keyDirection(source);

    // Moonlight brightens these colours up to threefold, while without it the keyframe values
    // stand unchanged.
    const float g = 2 * moon + 1;
    const float j = 0.1f * moon;
    s.zenith = scaled(g, k.zenith);
    s.horizon = scaled(g, k.horizon);
    s.fogColor = scaled(g, k.fogColor);
    s.fogSun = scaled(g, k.fogSun);
    s.cloudDark = scaled(g, k.cloudDark);
    // Adds the moon's tint in the same proportions as the moon's key colour.
    s.cloudLit = {k.cloudLit.x + 0.62f * j, k.cloudLit.y + 0.74f * j, k.cloudLit.z + j};
    s.ground = k.ground;
    s.skyLight = k.skyLight;
    s.glow = k.glow;

    s.glowMie = k.tightGlow;
    s.glowWide = k.wideGlow;
    s.beltOfVenus = k.belt;
    s.silver = k.silver;
    s.moonAureole = 0.06f * moon;
    s.fogDensity = k.fogDensity;
    s.fogFalloff = k.falloff;
    // Only a dark night gets the extra exposure, up to 0.7; a full moon weight cancels it.
    s.exposure = k.exposure + smooth(-9, -16, e) * (0.7f * (1 - moon));
    s.sunDiscRadiance = k.disc;
    s.moonDiscRadiance = (0.45f + 1.1500001f * night) * smooth(-1.5f, 1, mu);
    s.starVisibility = smooth(-5, -12, e) * (1 - 0.55f * moon);
    // The squared factor clears the Milky Way quickly: a moon weight of 0.5 leaves a quarter.
    s.milkyWay = smooth(-12, -18, e) * (1 - moon) * (1 - moon);
    s.nightGrade = 0.35f * night;
    s.statusLight = 1 - 0.6f * smooth(2, -8, e);
    s.flareGain = smooth(-0.8f, 0.6f, e) * k.flare;
    s.bloomGain = k.bloom;

    // Both gains are 0 at -5, so the source changes while no shafts show.
    if (e > -5) {
        s.shaftSource = sunDir;
        s.shaftGain = smooth(-5, -1, e) * k.shaft;
    } else {
        s.shaftSource = moonDir;
        s.shaftGain = smooth(-5, -8, e) * j;
    }
    // The moon weight is 0 until the sun is below -4, so in effect the change comes only after
    // that.
    s.cameraBody = (e <= -3 && mu > 3 && moon > 0.05f) ? moonDir : sunDir;

    s.sunDir = sunDir;
    s.moonDir = moonDir;
    s.sunElevation = sunElevation;
    s.moonElevation = moonElevation;
    s.moonLit = moonLit;
    return s;
}

TreeSkyState state(double at, double latitude, double longitude) {
    const SkyPositions p = skyPositions(at, latitude, longitude);
    TreeSkyState s = atmosphere(static_cast<float>(p.sunElevation), static_cast<float>(p.morning),
        static_cast<float>(p.moonLit), static_cast<float>(p.moonElevation), toFloat(p.sunEast, p.sunUp, p.sunSouth),
        toFloat(p.moonEast, p.moonUp, p.moonSouth));
    s.sunAzimuth = static_cast<float>(p.sunAzimuth);
    s.moonAzimuth = static_cast<float>(p.moonAzimuth);
    const double st = sinDeg(p.theta), ct = cosDeg(p.theta), sp = sinDeg(latitude), cp = cosDeg(latitude);
    // These rows are toLocal's coefficients, so multiplying them by an equatorial vector gives
    // east, up and south, the same axes as sunDir.
    s.celestialRows = {toFloat(-st, ct, 0), toFloat(cp * ct, cp * st, sp), toFloat(sp * ct, sp * st, -cp)};
    return s;
}

}  // namespace TreeSky

SkyPositions skyPositions(double at, double latitude, double longitude) {
    // Turns Unix seconds into days from the J2000 epoch: 946728000 gives 0.
    const double d = at / 86400 - 10957.5;
    double theta = std::fmod(longitude + (d * 360.98564736629 + 280.46061837), 360);
    // fmod keeps the sign of its operand, so -30 has to become 330.
    if (theta < 0) {
        theta += 360;
    }
    const double phi = latitude;

    // The sun by the almanac's low-precision formulas.
    const double g = d * 0.9856003 + 357.528;
    const double meanLongitude = d * 0.9856474 + 280.46;
    const double lambda = meanLongitude + (1.915 * sinDeg(g) + 0.02 * sinDeg(2 * g));
    const double epsilon = d * -0.0000004 + 23.439;
    // The sun lies on the ecliptic, so its longitude is enough; the moon below also needs its
    // latitude betaM.
    const double sx = cosDeg(lambda), sy = cosDeg(epsilon) * sinDeg(lambda), sz = sinDeg(epsilon) * sinDeg(lambda);
    const Local sun = toLocal(sx, sy, sz, theta, phi);
    const double sunElevation = elevationOf(sun.up);
    const double sunAzimuth = azimuthOf(sun.east, sun.south);

    // The moon by the almanac's low-precision lunar series.
    const double t = d / 36525;
    const double lambdaM = 218.32 + 481267.881 * t + 6.29 * sinDeg(135 + 477198.87 * t) -
        1.27 * sinDeg(259.3 - 413335.36 * t) + 0.66 * sinDeg(235.7 + 890534.22 * t) +
        0.21 * sinDeg(269.9 + 954397.74 * t) - 0.19 * sinDeg(357.5 + 35999.05 * t) -
        0.11 * sinDeg(186.5 + 966404.03 * t);
    const double betaM = 5.13 * sinDeg(93.3 + 483202.02 * t) + 0.28 * sinDeg(228.2 + 960400.89 * t) -
        0.28 * sinDeg(318.3 + 6003.15 * t) - 0.17 * sinDeg(217.6 - 407332.21 * t);
    const double mx = cosDeg(betaM) * cosDeg(lambdaM);
    const double my = cosDeg(epsilon) * cosDeg(betaM) * sinDeg(lambdaM) - sinDeg(epsilon) * sinDeg(betaM);
    const double mz = sinDeg(epsilon) * cosDeg(betaM) * sinDeg(lambdaM) + cosDeg(epsilon) * sinDeg(betaM);
    const Local moon = toLocal(mx, my, mz, theta, phi);
    const double h = elevationOf(moon.up);
    const double moonAzimuth = azimuthOf(moon.east, moon.south);
    // The series gives the direction from the earth's centre, while an observer on the surface
    // sees the moon lower: 0 becomes -0.95 and 60 becomes about 59.5.
    const double hTopo = h + cosDeg(h) * -0.95;  // horizontal parallax of 0.95 degrees
    const double moonCos = cosDeg(hTopo);

    // The dot product is the cosine of the angle between sun and moon: 0 when they align, 0.5 at a
    // right angle, 1 when opposite.
    const double moonLit = (1 - (sx * mx + sy * my + sz * mz)) * 0.5;

    // The morning weight follows the sun's hour angle: 1 through the morning, 0 after noon.
    const double alpha = std::atan2(sy, sx);
    // Gives 0.5 at noon. An hour angle of -30 degrees yields 1.5, clamped to 1, and +30 yields
    // -0.5, clamped to 0.
    const double morning = std::fmin(std::fmax(0.5 - 2 * std::sin(theta * radian - alpha), 0.0), 1.0);

    SkyPositions p;
    p.theta = theta;
    p.sunElevation = sunElevation;
    p.sunAzimuth = sunAzimuth;
    p.sunEast = sun.east;
    p.sunUp = sun.up;
    p.sunSouth = sun.south;
    p.moonElevation = hTopo;
    p.moonAzimuth = moonAzimuth;
    // Rebuilt from the lowered elevation and the unchanged azimuth, so the vector agrees with
    // moonElevation; the earlier moon vector does not include the parallax.
    p.moonEast = sinDeg(moonAzimuth) * moonCos;
    p.moonUp = sinDeg(hTopo);
    p.moonSouth = -cosDeg(moonAzimuth) * moonCos;
    p.moonLit = moonLit;
    p.morning = morning;
    return p;
}

}  // namespace quillmere::core
