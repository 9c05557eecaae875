// The sky's lighting keyframes: one lighting look per sun elevation, in an evening and a morning table.
// Internal to the library; TreeSky.atmosphere blends them.
#pragma once

#include <array>

#include "core/tree/Vec3.h"

namespace quillmere::core {

struct Keyframes {
    Vec3 sunColor;
    float sunIntensity = 0;
    Vec3 skyLight;
    Vec3 ground;
    float exposure = 0;
    float disc = 0;
    Vec3 zenith;
    Vec3 horizon;
    Vec3 glow;
    float tightGlow = 0;
    float wideGlow = 0;
    float belt = 0;
    Vec3 fogColor;
    Vec3 fogSun;
    float fogDensity = 0;
    float falloff = 0;
    Vec3 cloudLit;
    Vec3 cloudDark;
    float silver = 0;
    float flare = 0;
    float shaft = 0;
    float bloom = 0;

    bool operator==(const Keyframes&) const = default;

    // a + t·(b − a) for every component of every field, in single precision.
    static Keyframes mix(const Keyframes& a, const Keyframes& b, float t);
};

// The sun elevation (degrees) each of the eight keyframes belongs to, from high to low.
inline constexpr std::array<float, 8> keyframeElevations{45, 22, 10, 4, 0, -4, -9, -18};

// Built once on first use, read without locks afterwards.
const std::array<Keyframes, 8>& eveningKeyframes();
const std::array<Keyframes, 8>& morningKeyframes();

// The blended look for a sun elevation and a morning weight (not clamped). A NaN elevation, which
// matches no bracket, gives the lowest keyframe.
Keyframes keyframe(float sunElevation, float morning);

}  // namespace quillmere::core
