/*
 * Produces the lighting look for a sun elevation and a morning weight by blending rows of two
 * fixed tables. keyframe first mixes the evening and morning rows with the same index, then mixes
 * the results of two neighbouring elevations, so one look can draw on four rows. Both tables share
 * their row order with keyframeElevations, from high sun to low, so a row moved in one has to move
 * in all three. The morning table starts as a copy of the evening one, so an edit to an evening
 * row also reaches the morning unless that field is overridden there.
 */
#include "core/tree/SkyKeyframes.h"

namespace quillmere::core {

namespace {

// When both ends are equal and t is finite, the result is exactly that value, so fields the two
// tables share do not change with the morning weight. A t outside 0 to 1 continues the line past
// its ends.
Vec3 mixVec(Vec3 a, Vec3 b, float t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}; }

float mixFloat(float a, float b, float t) { return a + t * (b - a); }

}  // namespace

Keyframes Keyframes::mix(const Keyframes& a, const Keyframes& b, float t) {
    // Every field has to be named here, in the order the struct declares them. One left out would
    // still compile and take its default, 0 for the floats, at every elevation instead of being
    // blended.
    return Keyframes{.sunColor = mixVec(a.sunColor, b.sunColor, t),
        .sunIntensity = mixFloat(a.sunIntensity, b.sunIntensity, t),
        .skyLight = mixVec(a.skyLight, b.skyLight, t),
        .ground = mixVec(a.ground, b.ground, t),
        .exposure = mixFloat(a.exposure, b.exposure, t),
        .disc = mixFloat(a.disc, b.disc, t),
        .zenith = mixVec(a.zenith, b.zenith, t),
        .horizon = mixVec(a.horizon, b.horizon, t),
        .glow = mixVec(a.glow, b.glow, t),
        .tightGlow = mixFloat(a.tightGlow, b.tightGlow, t),
        .wideGlow = mixFloat(a.wideGlow, b.wideGlow, t),
        .belt = mixFloat(a.belt, b.belt, t),
        .fogColor = mixVec(a.fogColor, b.fogColor, t),
        .fogSun = mixVec(a.fogSun, b.fogSun, t),
        .fogDensity = mixFloat(a.fogDensity, b.fogDensity, t),
        .falloff = mixFloat(a.falloff, b.falloff, t),
        .cloudLit = mixVec(a.cloudLit, b.cloudLit, t),
        .cloudDark = mixVec(a.cloudDark, b.cloudDark, t),
        .silver = mixFloat(a.silver, b.silver, t),
        .flare = mixFloat(a.flare, b.flare, t),
        .shaft = mixFloat(a.shaft, b.shaft, t),
        .bloom = mixFloat(a.bloom, b.bloom, t)};
}

// As the sun sinks, its intensity falls from 3.4 to 0 at row 5 while exposure climbs from 0.8 to
// 1.3. The belt is nonzero only in rows 4 and 5, so it appears between 4 and -9 degrees and peaks
// at -4. The sun colour is the same from row 4 down, so below the horizon its strength fades but
// its hue does not shift.
const std::array<Keyframes, 8>& eveningKeyframes() {
    // The language makes concurrent first calls wait until this static is initialised, and the
    // reference handed out stays valid until the program ends.
    static const std::array<Keyframes, 8> table{// 0: 45 degrees
        Keyframes{.sunColor = {1, 0.96f, 0.9f},
            .sunIntensity = 3.4f,
            .skyLight = {0.2f, 0.35f, 0.74f},
            .ground = {0.14f, 0.13f, 0.09f},
            .exposure = 0.8f,
            .disc = 90,
            .zenith = {0.035f, 0.14f, 0.6f},
            .horizon = {0.4f, 0.6f, 0.9f},
            .glow = {1, 0.95f, 0.85f},
            .tightGlow = 0.3f,
            .wideGlow = 0,
            .belt = 0,
            .fogColor = {0.42f, 0.63f, 0.945f},
            .fogSun = {0.75f, 0.72f, 0.675f},
            .fogDensity = 0.0017f,
            .falloff = 0.03f,
            .cloudLit = {1.09f, 1.09f, 1.09f},
            .cloudDark = {0.2f, 0.31f, 0.76f},
            .silver = 2.5f,
            .flare = 0.9f,
            .shaft = 0.22f,
            .bloom = 0.05f},
        // 1: 22 degrees
        Keyframes{.sunColor = {1, 0.94f, 0.84f},
            .sunIntensity = 3.1f,
            .skyLight = {0.214f, 0.358f, 0.737f},
            .ground = {0.14f, 0.13f, 0.09f},
            .exposure = 0.8f,
            .disc = 90,
            .zenith = {0.045f, 0.16f, 0.62f},
            .horizon = {0.42f, 0.6f, 0.88f},
            .glow = {1, 0.94f, 0.84f},
            .tightGlow = 0.3f,
            .wideGlow = 0,
            .belt = 0,
            .fogColor = {0.441f, 0.63f, 0.924f},
            .fogSun = {0.75f, 0.705f, 0.63f},
            .fogDensity = 0.0017f,
            .falloff = 0.03f,
            .cloudLit = {1.0925f, 1.0925f, 1.0925f},
            .cloudDark = {0.208f, 0.321f, 0.773f},
            .silver = 2.5f,
            .flare = 1,
            .shaft = 0.32f,
            .bloom = 0.05f},
        // 2: 10 degrees
        Keyframes{.sunColor = {1, 0.8f, 0.56f},
            .sunIntensity = 2.7f,
            .skyLight = {0.23f, 0.33f, 0.62f},
            .ground = {0.15f, 0.12f, 0.08f},
            .exposure = 0.86f,
            .disc = 80,
            .zenith = {0.05f, 0.15f, 0.52f},
            .horizon = {0.52f, 0.58f, 0.72f},
            .glow = {1, 0.74f, 0.42f},
            .tightGlow = 0.42f,
            .wideGlow = 0.12f,
            .belt = 0,
            .fogColor = {0.55f, 0.6f, 0.74f},
            .fogSun = {0.82f, 0.62f, 0.4f},
            .fogDensity = 0.002f,
            .falloff = 0.03f,
            .cloudLit = {1.15f, 1, 0.82f},
            .cloudDark = {0.24f, 0.3f, 0.62f},
            .silver = 2.8f,
            .flare = 1.15f,
            .shaft = 0.42f,
            .bloom = 0.055f},
        // 3: 4 degrees
        Keyframes{.sunColor = {1, 0.62f, 0.32f},
            .sunIntensity = 2,
            .skyLight = {0.25f, 0.3f, 0.52f},
            .ground = {0.14f, 0.1f, 0.07f},
            .exposure = 0.98f,
            .disc = 55,
            .zenith = {0.055f, 0.13f, 0.43f},
            .horizon = {0.62f, 0.52f, 0.5f},
            .glow = {1, 0.56f, 0.24f},
            .tightGlow = 0.55f,
            .wideGlow = 0.35f,
            .belt = 0,
            .fogColor = {0.64f, 0.54f, 0.52f},
            .fogSun = {0.88f, 0.52f, 0.26f},
            .fogDensity = 0.0023f,
            .falloff = 0.032f,
            .cloudLit = {1.2f, 0.84f, 0.56f},
            .cloudDark = {0.26f, 0.26f, 0.48f},
            .silver = 3,
            .flare = 1.25f,
            .shaft = 0.5f,
            .bloom = 0.065f},
        // 4: 0 degrees
        Keyframes{.sunColor = {1, 0.42f, 0.16f},
            .sunIntensity = 1.3f,
            .skyLight = {0.26f, 0.28f, 0.46f},
            .ground = {0.1f, 0.08f, 0.065f},
            .exposure = 1.08f,
            .disc = 26,
            .zenith = {0.05f, 0.1f, 0.34f},
            .horizon = {0.58f, 0.4f, 0.38f},
            .glow = {1, 0.42f, 0.13f},
            .tightGlow = 0.6f,
            .wideGlow = 0.55f,
            .belt = 0.25f,
            .fogColor = {0.56f, 0.42f, 0.42f},
            .fogSun = {0.85f, 0.42f, 0.2f},
            .fogDensity = 0.0025f,
            .falloff = 0.034f,
            .cloudLit = {1.25f, 0.62f, 0.36f},
            .cloudDark = {0.22f, 0.2f, 0.38f},
            .silver = 2,
            .flare = 1,
            .shaft = 0.5f,
            .bloom = 0.065f},
        // 5: -4 degrees
        Keyframes{.sunColor = {1, 0.42f, 0.16f},
            .sunIntensity = 0,
            .skyLight = {0.17f, 0.22f, 0.42f},
            .ground = {0.05f, 0.05f, 0.06f},
            .exposure = 1.2f,
            .disc = 26,
            .zenith = {0.03f, 0.07f, 0.26f},
            .horizon = {0.26f, 0.26f, 0.38f},
            .glow = {1, 0.4f, 0.16f},
            .tightGlow = 0.25f,
            .wideGlow = 0.45f,
            .belt = 0.5f,
            .fogColor = {0.24f, 0.25f, 0.38f},
            .fogSun = {0.55f, 0.32f, 0.26f},
            .fogDensity = 0.0026f,
            .falloff = 0.034f,
            .cloudLit = {0.62f, 0.34f, 0.32f},
            .cloudDark = {0.09f, 0.1f, 0.2f},
            .silver = 0.5f,
            .flare = 0,
            .shaft = 0.3f,
            .bloom = 0.06f},
        // 6: -9 degrees
        Keyframes{.sunColor = {1, 0.42f, 0.16f},
            .sunIntensity = 0,
            .skyLight = {0.13f, 0.17f, 0.32f},
            .ground = {0.036f, 0.042f, 0.058f},
            .exposure = 1.3f,
            .disc = 26,
            .zenith = {0.012f, 0.024f, 0.085f},
            .horizon = {0.055f, 0.07f, 0.14f},
            .glow = {0.6f, 0.32f, 0.24f},
            .tightGlow = 0.05f,
            .wideGlow = 0.12f,
            .belt = 0,
            .fogColor = {0.05f, 0.064f, 0.125f},
            .fogSun = {0.1f, 0.085f, 0.12f},
            .fogDensity = 0.0024f,
            .falloff = 0.032f,
            .cloudLit = {0.085f, 0.095f, 0.15f},
            .cloudDark = {0.024f, 0.03f, 0.062f},
            .silver = 0,
            .flare = 0,
            .shaft = 0,
            .bloom = 0.07f},
        // 7: -18 degrees
        Keyframes{.sunColor = {1, 0.42f, 0.16f},
            .sunIntensity = 0,
            .skyLight = {0.105f, 0.14f, 0.26f},
            .ground = {0.032f, 0.038f, 0.054f},
            .exposure = 1.3f,
            .disc = 26,
            .zenith = {0.0045f, 0.008f, 0.022f},
            .horizon = {0.012f, 0.017f, 0.034f},
            .glow = {0, 0, 0},
            .tightGlow = 0,
            .wideGlow = 0,
            .belt = 0,
            .fogColor = {0.014f, 0.019f, 0.036f},
            .fogSun = {0.014f, 0.019f, 0.036f},
            .fogDensity = 0.0022f,
            .falloff = 0.03f,
            .cloudLit = {0.02f, 0.025f, 0.042f},
            .cloudDark = {0.008f, 0.011f, 0.022f},
            .silver = 0,
            .flare = 0,
            .shaft = 0,
            .bloom = 0.07f}};
    return table;
}

const std::array<Keyframes, 8>& morningKeyframes() {
    // The morning differs from the evening only in the warmer, mistier low-sun looks.
    static const std::array<Keyframes, 8> table = [] {
        // A full copy, so the writes below leave the evening table alone. Rows 0 and 1 are not
        // overridden, which means the morning weight has no effect at 22 degrees and above.
        std::array<Keyframes, 8> t = eveningKeyframes();
        t[2].sunColor = {1, 0.84f, 0.64f};
        t[2].glow = {1, 0.78f, 0.52f};
        t[2].fogDensity = 0.0028f;
        t[2].falloff = 0.045f;
        t[3].sunColor = {1, 0.68f, 0.42f};
        t[3].glow = {1, 0.62f, 0.36f};
        t[3].fogColor = {0.64f, 0.58f, 0.58f};
        t[3].fogSun = {0.9f, 0.62f, 0.4f};
        t[3].fogDensity = 0.0036f;
        t[3].falloff = 0.055f;
        t[3].cloudLit = {1.18f, 0.88f, 0.68f};
        t[4].sunColor = {1, 0.5f, 0.26f};
        t[4].horizon = {0.56f, 0.42f, 0.44f};
        t[4].glow = {1, 0.5f, 0.3f};
        t[4].fogColor = {0.56f, 0.47f, 0.5f};
        t[4].fogSun = {0.86f, 0.52f, 0.36f};
        // Morning fog is densest with the sun on the horizon: 0.0028, 0.0036, 0.004 and 0.0036
        // over rows 2 to 5, where the evening stays between 0.002 and 0.0026. A morning weight of
        // 0.5 gives this row 0.0025 + 0.5 * 0.0015 = 0.00325.
        t[4].fogDensity = 0.004f;
        t[4].falloff = 0.06f;
        t[4].cloudLit = {1.2f, 0.66f, 0.52f};
        t[5].sunColor = {1, 0.5f, 0.26f};
        t[5].glow = {1, 0.46f, 0.3f};
        t[5].fogDensity = 0.0036f;
        t[5].falloff = 0.055f;
        t[5].cloudLit = {0.6f, 0.36f, 0.4f};
        // Rows 6 and 7 take over only the sun colour of the rows above. Without these two lines
        // the colour would drift back to the evening's as the sun goes from -4 to -9 degrees.
        t[6].sunColor = {1, 0.5f, 0.26f};
        t[7].sunColor = {1, 0.5f, 0.26f};
        return t;
    }();
    return table;
}

Keyframes keyframe(float sunElevation, float morning) {
    const auto& evening = eveningKeyframes();
    const auto& mornings = morningKeyframes();
    // Rows are blended on demand, so only the one or two that the elevation needs are mixed.
    auto blended = [&](std::size_t i) { return Keyframes::mix(evening[i], mornings[i], morning); };
    const float e = sunElevation;
    const auto& el = keyframeElevations;
    // From 45 degrees up the look stops changing, as it does from -18 down, so infinite elevations
    // are answered by these two tests. What they leave for the loop lies between two neighbouring
    // entries or is NaN.
    if (e >= el.front()) {
        return blended(0);
    }
    if (e <= el.back()) {
        return blended(el.size() - 1);
    }
    for (std::size_t i = 0; i + 1 < el.size(); ++i) {
        // Both ends are inclusive, so an elevation equal to an inner entry matches the upper
        // bracket first: 10 degrees is found between 22 and 10 with weight 1, which gives the row
        // for 10 up to rounding.
        if (el[i + 1] <= e && e <= el[i]) {
            // The weight runs from 0 at the higher elevation to 1 at the lower. For 7 degrees it
            // is (10 - 7) / (10 - 4) = 0.5, so with morning 0 the sun intensity is halfway between
            // 2.7 and 2, or 2.35. The divisor is never zero, as the elevations strictly fall.
            return Keyframes::mix(blended(i), blended(i + 1), (el[i] - e) / (el[i] - el[i + 1]));
        }
    }
    // Only a NaN elevation falls through every bracket: it is lit as the lowest keyframe.
    return blended(el.size() - 1);
}

}  // namespace quillmere::core
