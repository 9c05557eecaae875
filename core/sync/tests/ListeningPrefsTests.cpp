// Listening preferences: depths and their words, player speeds and labels, snapping and decoding.
#include "core/documents/SpeakPrefs.h"
#include "core/documents/PlayerSpeeds.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

TEST(ListeningPrefsTest, DepthsSpeedsAndLabels) {
    EXPECT_EQ(word(SpeakDepth::brief), "Brief");
    EXPECT_EQ(word(SpeakDepth::summary), "Summary");
    EXPECT_EQ(word(SpeakDepth::full), "Full");
    EXPECT_EQ(allSpeakDepths, (std::array{SpeakDepth::brief, SpeakDepth::summary, SpeakDepth::full}));

    struct Step {
        double from, to;
    };
    // The steps wrap from 2 back to 1. A speed that is not one of them, such as 1.3, also goes to
    // 1 and not to the next higher step.
    for (const auto& [from, to] : std::vector<Step>{{1, 1.25}, {1.25, 1.5}, {1.5, 1.75}, {1.75, 2}, {2, 1}, {1.3, 1}})
        EXPECT_EQ(PlayerSpeeds::next(from), to) << from;
    EXPECT_EQ(PlayerSpeeds::label(1), "1\u00d7");
    EXPECT_EQ(PlayerSpeeds::label(1.25), "1.25\u00d7");
    EXPECT_EQ(PlayerSpeeds::label(1.75), "1.75\u00d7");
    EXPECT_EQ(PlayerSpeeds::label(2), "2\u00d7");
}

TEST(ListeningPrefsTest, ConstructorsSnapWhileDecodingKeepsTheStoredSpeed) {
    // A speed off the list falls back to 1.0, not to the nearest step: 1.6 does not become 1.5.
    EXPECT_EQ(SpeakPrefs::snapped(SpeakDepth::full, 1.6), (SpeakPrefs{SpeakDepth::full, 1.0}));
    EXPECT_EQ(SpeakPrefs::snapped(SpeakDepth::brief, 1.75), (SpeakPrefs{SpeakDepth::brief, 1.75}));
    // No value at all gives no preferences, while an empty object gives the defaults. Each field
    // falls back by itself, so an unknown depth becomes `summary` and the valid speed beside it is
    // kept.
    EXPECT_EQ(SpeakPrefs::fromRaw(std::nullopt), std::nullopt);
    EXPECT_EQ(SpeakPrefs::fromRaw(JSONObject{}), (SpeakPrefs{SpeakDepth::summary, 1.0}));
    EXPECT_EQ(SpeakPrefs::fromRaw(JSONObject{{"depth", JSONValue("full")}, {"speed", JSONValue(1.6)}}),
        (SpeakPrefs{SpeakDepth::full, 1.0}));
    EXPECT_EQ(SpeakPrefs::fromRaw(JSONObject{{"depth", JSONValue("loud")}, {"speed", JSONValue(2)}}),
        (SpeakPrefs{SpeakDepth::summary, 2.0}));
    EXPECT_EQ(SpeakPrefs::fromRaw(JSONObject{{"depth", JSONValue(3)}, {"speed", JSONValue("fast")}}),
        (SpeakPrefs{SpeakDepth::summary, 1.0}));

    // Wire decoding is the strict path: it keeps 1.6 as it stands, but throws on a missing or
    // unknown depth and on a speed given as text.
    EXPECT_EQ(wire::decode<SpeakPrefs>(R"({"depth":"full","speed":1.6})"), (SpeakPrefs{SpeakDepth::full, 1.6}));
    for (const char* bad : {R"({"speed":1})", R"({"depth":"loud","speed":1})", R"({"depth":"full","speed":"1"})"})
        EXPECT_THROW(wire::decode<SpeakPrefs>(bad), CoreError) << bad;
}

}  // namespace
}  // namespace quillmere::core
