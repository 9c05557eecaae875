/*
 * Checks how the sun and moon turn into a sky state, and the two keyframe tables that state is
 * blended from. The atmosphere tests pass sun elevation, morning share, lit part of the moon, moon
 * elevation and the two directions, then compare single fields with worked values. The state tests
 * cover equality and the log line, and the last tests compare the evening and morning tables
 * directly. Exact comparisons are used where a value should come through unblended, and
 * float-tolerant ones where arithmetic rounds.
 */
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/tree/SkyKeyframes.h"
#include "core/tree/TreeSky.h"

namespace quillmere::core {
namespace {

constexpr Vec3 up{0, 1, 0};
constexpr Vec3 down{0, -1, 0};

// Compares by component with gtest's tolerance of four units in the last place, so directions that
// went through trigonometry or normalising can still match.
void expectVec(Vec3 actual, Vec3 expected, const char* what) {
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.z, expected.z) << what;
}

TEST(TreeSkyAtmosphere, HighSunUsesTheFirstEveningKeyframeAlone) {
    // From 45 degrees up there is nothing to blend with, so the values must equal the table's
    // exactly. The sun direction passes through unchanged because it is already high.
    for (float e : {45.0f, 70.0f, 90.0f}) {
        const TreeSkyState s = TreeSky::atmosphere(e, 0, 0, -30, up, down);
        EXPECT_EQ(s.exposure, 0.8f);
        EXPECT_EQ(s.sunDiscRadiance, 90.0f);
        EXPECT_EQ(s.keyColor, (Vec3{1, 0.96f, 0.9f}));
        EXPECT_FALSE(s.keyIsMoon);
        EXPECT_EQ(s.keyIntensity, 3.4f);
        EXPECT_EQ(s.keyDir, up);
    }
}

TEST(TreeSkyAtmosphere, BlendsBetweenKeyframesAndTables) {
    // 7 degrees lies halfway between the 10 and 4 degree looks.
    EXPECT_FLOAT_EQ(TreeSky::atmosphere(7, 0, 0, -30, up, down).sunDiscRadiance, 67.5f);

    struct Case {
        float morning;
        float fogDensity;
        float fogFalloff;
    };
    // The sun stands on the 0 degree keyframe, so only the evening and morning tables are mixed.
    // At morning 0.5 the density is (0.004 + 0.0025) / 2 = 0.00325 and the falloff (0.06 + 0.034)
    // / 2 = 0.047.
    for (const Case& c : {Case{1, 0.004f, 0.06f}, Case{0.5f, 0.00325f, 0.047f}, Case{0, 0.0025f, 0.034f}}) {
        const TreeSkyState s = TreeSky::atmosphere(0, c.morning, 0, -30, up, down);
        EXPECT_FLOAT_EQ(s.fogDensity, c.fogDensity) << "morning " << c.morning;
        EXPECT_FLOAT_EQ(s.fogFalloff, c.fogFalloff) << "morning " << c.morning;
    }
}

TEST(TreeSkyAtmosphere, LowestKeyframeBelowMinus18) {
    // Elevations below the last keyframe hold its look instead of extrapolating; -40 and -90 give
    // the same colours as -18.
    for (float e : {-18.0f, -40.0f, -90.0f}) {
        expectVec(keyframe(e, 1).sunColor, {1, 0.5f, 0.26f}, "morning");
        expectVec(keyframe(e, 0).sunColor, {1, 0.42f, 0.16f}, "evening");
    }
}

TEST(TreeSkyAtmosphere, KeyTurnsToTheMoonAtMinus3) {
    // The moon direction matches its elevation of 30 degrees: y is sin 30 = 0.5 and the horizontal
    // part is cos 30 = 0.866. It is high enough to be used as the key direction without lifting.
    const TreeSkyState moonKey = TreeSky::atmosphere(-3, 0, 1, 30, up, Vec3{0, 0.5f, -0.8660254f});
    EXPECT_TRUE(moonKey.keyIsMoon);
    EXPECT_EQ(moonKey.keyColor, (Vec3{0.62f, 0.74f, 1}));
    expectVec(moonKey.keyDir, {0, 0.5f, -0.8660254f}, "moon key direction");

    // One degree higher the key still belongs to the sun, but with no intensity left. The log line
    // then names no key at all, since it looks at the intensity as well as the source.
    const TreeSkyState sunKey = TreeSky::atmosphere(-2, 0, 1, 30, up, down);
    EXPECT_FALSE(sunKey.keyIsMoon);
    EXPECT_EQ(sunKey.keyIntensity, 0.0f);
    EXPECT_NE(sunKey.logLine().find(" key=none "), std::string::npos) << sunKey.logLine();
}

TEST(TreeSkyAtmosphere, LowKeySourceIsLiftedToFourDegrees) {
    struct Case {
        Vec3 source;
        Vec3 keyDir;
    };
    // The lifted directions have y = sin 4 = 0.0698 and a horizontal length of cos 4 = 0.9976. A
    // source pointing straight down has no azimuth to keep, so it needs a fixed one.
    const std::vector<Case> cases{
        {{1, 0, 0}, {0.9975641f, 0.06975647f, 0}},
        {{0, -1, 0}, {0, 0.06975647f, -0.9975641f}},       // straight down: due north
        {{0, -0.6f, 0.8f}, {0, 0.06975647f, 0.9975641f}},  // keeps its azimuth
        {{0, 0.5f, 0.8660254f}, {0, 0.5f, 0.8660254f}},    // high enough already
    };
    for (const Case& c : cases) {
        // The sun elevation of 20 is independent of the source vector here, which lets each case
        // test the lift alone.
        const TreeSkyState s = TreeSky::atmosphere(20, 0, 0, -30, c.source, down);
        expectVec(s.keyDir, c.keyDir, "key direction");
    }
}

TEST(TreeSkyAtmosphere, MoonBrightensTheNightSky) {
    // A direction 45 degrees up, matching the moon elevation passed below.
    const Vec3 moonDir{0, 0.7071068f, -0.7071068f};
    // With nothing of the moon lit, the night look must be the keyframe's own, even though the
    // moon is above the horizon.
    const TreeSkyState dark = TreeSky::atmosphere(-30, 0, 0, 45, down, moonDir);
    EXPECT_EQ(dark.moonAureole, 0.0f);
    EXPECT_EQ(dark.keyIntensity, 0.0f);
    EXPECT_EQ(dark.zenith, keyframe(-30, 0).zenith);
    EXPECT_EQ(dark.shaftGain, 0.0f);

    // A full moon high in a deep night: M = 1, so the sky colours triple and the key is the moon's.
    const TreeSkyState full = TreeSky::atmosphere(-30, 0, 1, 45, down, moonDir);
    EXPECT_FLOAT_EQ(full.keyIntensity, 0.3f);
    EXPECT_FLOAT_EQ(full.moonAureole, 0.06f);
    EXPECT_FLOAT_EQ(full.zenith.z, 3 * keyframe(-30, 0).zenith.z);
    // The lit clouds gain a fixed 0.1 in z on top of the keyframe, unlike the zenith, which is
    // multiplied.
    EXPECT_FLOAT_EQ(full.cloudLit.z, keyframe(-30, 0).cloudLit.z + 0.1f);
    EXPECT_FLOAT_EQ(full.shaftGain, 0.1f);
    EXPECT_EQ(full.shaftSource, moonDir);
    EXPECT_EQ(full.cameraBody, moonDir);
    EXPECT_FLOAT_EQ(full.exposure, 1.3f);  // no night lift under a full moon
    // The keyframe's exposure is 1.3; the moonless night adds the whole lift of 0.7.
    EXPECT_FLOAT_EQ(dark.exposure, 1.3f + 0.7f);
    EXPECT_FLOAT_EQ(full.moonDiscRadiance, 1.6f);
    EXPECT_FLOAT_EQ(dark.starVisibility, 1);
    EXPECT_FLOAT_EQ(full.starVisibility, 0.45f);
    EXPECT_FLOAT_EQ(dark.milkyWay, 1);
    EXPECT_EQ(full.milkyWay, 0.0f);
    EXPECT_FLOAT_EQ(full.nightGrade, 0.35f);
    EXPECT_FLOAT_EQ(full.statusLight, 0.4f);
}

TEST(TreeSkyAtmosphere, FlareFollowsTheSingleSpanSmoothStep) {
    // S(-0.8, 0.6, e) divides by the single-precision span 1.4000001.
    const float flareTop = keyframe(0.7f, 0).flare;
    // 0.7 lies above the upper edge of 0.6, so the step is 1 and the keyframe's flare comes
    // through whole. At the lower edge of -0.8 the step is 0.
    EXPECT_EQ(TreeSky::atmosphere(0.7f, 0, 0, -30, up, down).flareGain, flareTop);
    EXPECT_EQ(TreeSky::atmosphere(-0.8f, 0, 0, -30, up, down).flareGain, 0.0f);
    // About 0.7 / 1.4 = 0.5, where the smooth step also gives about half. The comparison is exact,
    // so the order of the float operations here has to match that of the code under test.
    const float t = (-0.1f - -0.8f) / 1.4000001f;
    EXPECT_EQ(TreeSky::atmosphere(-0.1f, 0, 0, -30, up, down).flareGain,
        t * t * (3.0f - 2.0f * t) * keyframe(-0.1f, 0).flare);
}

TEST(TreeSkyAtmosphere, NanSunElevationGivesAFiniteState) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN elevation takes the look of the lowest keyframe, so no NaN enters the blend.
    EXPECT_EQ(keyframe(nan, 0), keyframe(-18, 0));
    const TreeSkyState s = TreeSky::atmosphere(nan, 0.5f, 0.5f, 10, up, down);
    // Each value carries its name so that a failure says which field was not finite.
    const std::vector<std::pair<const char*, float>> scalars{{"keyIntensity", s.keyIntensity}, {"exposure", s.exposure},
        {"glowMie", s.glowMie}, {"fogDensity", s.fogDensity}, {"starVisibility", s.starVisibility},
        {"milkyWay", s.milkyWay}, {"statusLight", s.statusLight}, {"flareGain", s.flareGain},
        {"shaftGain", s.shaftGain}, {"moonDiscRadiance", s.moonDiscRadiance}, {"nightGrade", s.nightGrade},
        {"bloomGain", s.bloomGain}};
    for (const auto& [name, value] : scalars) {
        EXPECT_TRUE(std::isfinite(value)) << name;
    }
    for (const Vec3& v : {s.keyDir, s.keyColor, s.zenith, s.horizon, s.ground, s.skyLight, s.glow, s.fogColor, s.fogSun,
             s.cloudLit, s.cloudDark, s.shaftSource, s.cameraBody}) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
}

TEST(TreeSkyState, EqualityIgnoresFieldsThatDoNotDecideARedraw) {
    TreeSkyState a = TreeSky::atmosphere(-8, 0.3f, 0.7f, 20, Vec3{0, -0.1f, 0.99f}, Vec3{0.3f, 0.34f, -0.89f});
    TreeSkyState b = a;
    // These four changes must leave the states equal; a field added to the comparison by mistake
    // would show up here.
    b.starVisibility += 0.25f;
    b.milkyWay = 7;
    b.sunAzimuth = 123;
    b.celestialRows[1].x = 0.5f;
    EXPECT_EQ(a, b);

    // The lambdas capture nothing, so they convert to plain function pointers. Each one alters a
    // fresh copy, which proves that its single field is enough to make the states differ.
    for (auto change : std::vector<void (*)(TreeSkyState&)>{[](TreeSkyState& s) { s.sunDir.x += 0.01f; },
             [](TreeSkyState& s) { s.moonDir.z += 0.01f; }, [](TreeSkyState& s) { s.moonLit += 0.01f; },
             [](TreeSkyState& s) { s.keyDir.y += 0.01f; }, [](TreeSkyState& s) { s.keyIntensity += 0.01f; },
             [](TreeSkyState& s) { s.zenith.y += 0.01f; }, [](TreeSkyState& s) { s.exposure += 0.01f; }}) {
        TreeSkyState c = a;
        change(c);
        EXPECT_NE(a, c);
    }
    TreeSkyState withNan = a;
    // NaN is unequal to itself, so the comparison has to be made on float values; comparing the
    // bytes would call the state equal to itself.
    withNan.exposure = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(withNan, withNan);
}

TEST(TreeSkyState, LogLine) {
    EXPECT_EQ(TreeSkyState{}.logLine(), "sun=0.0/0 moon=0.0/0 lit=0.00 key=none exp=1.00");

    TreeSkyState s;
    s.sunElevation = 12.25f;  // an exact tie rounds to even, as printf does
    s.sunAzimuth = 180.5f;
    s.moonElevation = -0.04f;
    s.moonAzimuth = 89.5f;
    s.moonLit = 0.505f;  // stored just below 0.505
    s.keyIntensity = 0.01f;
    s.keyIsMoon = true;
    s.exposure = 0.805f;  // stored just above 0.805
    // Ties go to the even digit, so 12.25 gives 12.2, 180.5 gives 180 and 89.5 gives 90. The small
    // negative elevation keeps its sign as -0.0.
    EXPECT_EQ(s.logLine(), "sun=12.2/180 moon=-0.0/90 lit=0.50 key=moon exp=0.81");
    s.keyIsMoon = false;
    EXPECT_NE(s.logLine().find(" key=sun "), std::string::npos);
    // Here the key is too weak to be named, while 0.01 above was enough.
    s.keyIntensity = 0.0019f;
    EXPECT_NE(s.logLine().find(" key=none "), std::string::npos);
}

// Every cell of a keyframe, named, so the two tables can be compared cell by cell.
std::vector<std::pair<std::string, std::vector<float>>> cells(const Keyframes& k) {
    auto v = [](Vec3 c) { return std::vector<float>{c.x, c.y, c.z}; };
    // Colours become three floats and scalars one, so one vector comparison serves both. A field
    // added to Keyframes has to be added here by hand, or the tables are not compared on it.
    return {{"sunColor", v(k.sunColor)}, {"sunIntensity", {k.sunIntensity}}, {"skyLight", v(k.skyLight)},
        {"ground", v(k.ground)}, {"exposure", {k.exposure}}, {"disc", {k.disc}}, {"zenith", v(k.zenith)},
        {"horizon", v(k.horizon)}, {"glow", v(k.glow)}, {"tightGlow", {k.tightGlow}}, {"wideGlow", {k.wideGlow}},
        {"belt", {k.belt}}, {"fogColor", v(k.fogColor)}, {"fogSun", v(k.fogSun)}, {"fogDensity", {k.fogDensity}},
        {"falloff", {k.falloff}}, {"cloudLit", v(k.cloudLit)}, {"cloudDark", v(k.cloudDark)}, {"silver", {k.silver}},
        {"flare", {k.flare}}, {"shaft", {k.shaft}}, {"bloom", {k.bloom}}};
}

TEST(SkyKeyframes, MorningDiffersFromEveningInTheWarmLowSunCellsOnly) {
    // Each entry is the keyframe's index in the tables followed by the cell's name.
    const std::set<std::string> expected{"2 sunColor", "2 glow", "2 fogDensity", "2 falloff", "3 sunColor", "3 glow",
        "3 fogColor", "3 fogSun", "3 fogDensity", "3 falloff", "3 cloudLit", "4 sunColor", "4 horizon", "4 glow",
        "4 fogColor", "4 fogSun", "4 fogDensity", "4 falloff", "4 cloudLit", "5 sunColor", "5 glow", "5 fogDensity",
        "5 falloff", "5 cloudLit", "6 sunColor", "7 sunColor"};
    // A set swallows duplicates, so the size check catches an entry typed twice in the list above.
    ASSERT_EQ(expected.size(), 26u);
    std::set<std::string> differing;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto evening = cells(eveningKeyframes()[i]);
        const auto morning = cells(morningKeyframes()[i]);
        ASSERT_EQ(evening.size(), 22u);
        for (std::size_t f = 0; f < evening.size(); ++f) {
            // Exact float comparison: the tables must hold identical values wherever no difference
            // is listed, not merely close ones.
            if (evening[f].second != morning[f].second) {
                differing.insert(std::to_string(i) + " " + evening[f].first);
            }
        }
    }
    EXPECT_EQ(differing, expected);
}

TEST(SkyKeyframes, SharedBoundsGiveTheSameLook) {
    // Each of these elevations ends one blend span and begins the next, so whichever span is
    // chosen must give the keyframe itself.
    for (float e : {22.0f, 10.0f, 4.0f, 0.0f, -4.0f, -9.0f}) {
        const Keyframes k = keyframe(e, 0.25f);
        std::size_t i = 0;
        // The search has no end test, so every elevation in the list above must occur exactly in
        // keyframeElevations.
        while (keyframeElevations[i] != e) {
            ++i;
        }
        // The expected look mixes only the two tables, a quarter of the way from evening to
        // morning, with no blending between elevations.
        const Keyframes exact = Keyframes::mix(eveningKeyframes()[i], morningKeyframes()[i], 0.25f);
        EXPECT_FLOAT_EQ(k.disc, exact.disc) << e;
        EXPECT_FLOAT_EQ(k.zenith.z, exact.zenith.z) << e;
        EXPECT_FLOAT_EQ(k.sunColor.y, exact.sunColor.y) << e;
    }
}

}  // namespace
}  // namespace quillmere::core
