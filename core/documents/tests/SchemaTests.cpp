/*
 * Checks the enumerations, small shared records and time limits that the larger documents build
 * on. Record cases run through one table in which a text is decoded, encoded again and compared
 * exactly, or has to throw. The remaining tests call the limit check and the comparison operators
 * directly, with values at or near their edges.
 */
#include "core/documents/Schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace quillmere::core;

TEST(Schema, EnumerationsFallBackToUnknown) {
    EXPECT_EQ(wire::decode<AgentState>(R"("awaiting_input")"), AgentState::awaiting_input);
    // Matching is case sensitive, so the upper-case form is just another unfamiliar text.
    EXPECT_EQ(wire::decode<AgentState>(R"("AWAITING_INPUT")"), AgentState::unknown);
    EXPECT_EQ(wire::decode<Engine>(R"("codex")"), Engine::codex);
    EXPECT_EQ(wire::decode<Engine>(R"("gemini")"), Engine::unknown);
    // The fallback to unknown is part of decoding; fromString reports an unfamiliar text as
    // nothing.
    EXPECT_EQ(fromString<Engine>("gemini"), std::nullopt);
    EXPECT_THROW(wire::decode<Engine>("1"), CoreError);
    // Pins the number of states, so adding or removing one fails here.
    EXPECT_EQ(wire::allCases<AgentState>().size(), 8u);
}

TEST(Schema, SharedRecords) {
    // Uses only the type of the sample value, not its contents. The returned functions share one
    // signature, which lets a single table hold different record types.
    auto as = [](auto tag) {
        using T = decltype(tag);
        return [](const std::string& bytes) { return wire::encode(wire::decode<T>(bytes)); };
    };
    struct RoundTrip {
        std::string in;
        // No value means that decoding must throw.
        std::optional<std::string> out;
        std::function<std::string(const std::string&)> via;
    };
    // A missing expected_ms is left out on writing, but a link's title is written as null. An
    // unfamiliar kind becomes unknown, whereas an unfamiliar speak depth throws. The extra key x
    // is dropped, and the bad target inside prioritize_options is ignored, though an array in
    // place of that object fails.
    const std::vector<RoundTrip> cases = {
        {R"({"started_at":5})", R"({"started_at":5})", as(RunProgress{})},
        {R"({"started_at":5,"expected_ms":60000})", R"({"expected_ms":60000,"started_at":5})", as(RunProgress{})},
        {R"({"expected_ms":1})", std::nullopt, as(RunProgress{})},
        {R"({"wall":"2026-01-05","all_day":true})", R"({"all_day":true,"wall":"2026-01-05"})", as(WallTime{})},
        {R"({"wall":"2026-01-05"})", std::nullopt, as(WallTime{})},
        {R"({"id":"l","url":"https://x/y","kind":"source"})",
            R"({"id":"l","kind":"source","title":null,"url":"https://x/y"})", as(Link{})},
        {R"({"id":"l","url":"u","kind":"weird","title":null})", R"({"id":"l","kind":"unknown","title":null,"url":"u"})",
            as(Link{})},
        {R"({"id":"l","url":"u","kind":"output","title":"T"})", R"({"id":"l","kind":"output","title":"T","url":"u"})",
            as(Link{})},
        {R"({"id":"a","name":"n","mime":"m","size":3,"kind":"video","path":"p","url":"u","created_at":1})",
            R"({"created_at":1,"id":"a","kind":"unknown","mime":"m","name":"n","path":"p","size":3,"url":"u"})",
            as(Attachment{})},
        {R"({"id":"a","name":"n","mime":"m","size":3,"kind":"image","path":"p","url":"u"})", std::nullopt,
            as(Attachment{})},
        {R"({"id":"a","name":"n","mime":"m","size":3.5,"kind":"image","path":"p","url":"u","created_at":1})",
            std::nullopt, as(Attachment{})},
        {"{}", "{}", as(UserDoc{})},
        {R"({"mcp_grants":["a"],"speak":{"depth":"brief","speed":1.25},"prioritize_options":{"target":"x"},"x":1})",
            R"({"mcp_grants":["a"],"prioritize_options":{"subtasks":false},"speak":{"depth":"brief","speed":1.25}})",
            as(UserDoc{})},
        {R"({"speak":{"depth":"brief"}})", std::nullopt, as(UserDoc{})},
        {R"({"speak":{"depth":"loud","speed":1}})", std::nullopt, as(UserDoc{})},
        {R"({"prioritize_options":[]})", std::nullopt, as(UserDoc{})},
    };
    for (const RoundTrip& c : cases) {
        if (c.out) {
            EXPECT_EQ(c.via(c.in), *c.out) << c.in;
        } else {
            EXPECT_THROW(c.via(c.in), CoreError) << c.in;
        }
    }
}

TEST(Schema, PrioritizeLimits) {
    const std::int64_t now = 1767225600000;
    // The limit is exclusive: a stamp exactly one window old is outside, and one that is a
    // millisecond younger is inside.
    EXPECT_FALSE(withinPrioritizeLimit(now, now - PRIORITIZE_UNDO_WINDOW_MS, PRIORITIZE_UNDO_WINDOW_MS));
    EXPECT_TRUE(withinPrioritizeLimit(now, now - PRIORITIZE_UNDO_WINDOW_MS + 1, PRIORITIZE_UNDO_WINDOW_MS));
    EXPECT_TRUE(withinPrioritizeLimit(now, now - PRIORITIZE_VALVE_MS + 1, PRIORITIZE_VALVE_MS));
    EXPECT_FALSE(withinPrioritizeLimit(now, now - PRIORITIZE_VALVE_MS, PRIORITIZE_VALVE_MS));
    // Stamps from documents can be anything; the difference must not overflow.
    EXPECT_FALSE(withinPrioritizeLimit(now, std::numeric_limits<std::int64_t>::min(), PRIORITIZE_VALVE_MS));
    // A stamp later than now counts as within the limit. Plain subtraction would give about
    // -1.8e12 minus 9.2e18, just below the smallest 64-bit integer.
    EXPECT_TRUE(withinPrioritizeLimit(-now, std::numeric_limits<std::int64_t>::max(), PRIORITIZE_VALVE_MS));
}

TEST(SpeakPrefs, EqualityByDepthAndSpeed) {
    EXPECT_EQ((SpeakPrefs{SpeakDepth::full, 1.5}), wire::decode<SpeakPrefs>(R"({"speed":1.5,"depth":"full"})"));
    EXPECT_NE((SpeakPrefs{SpeakDepth::full, 1.5}), (SpeakPrefs{SpeakDepth::brief, 1.5}));
    EXPECT_NE((SpeakPrefs{SpeakDepth::full, 1.5}), (SpeakPrefs{SpeakDepth::full, 1.0}));
    // A whole speed is written without a fraction, so 1.0 becomes 1.
    EXPECT_EQ(wire::encode(SpeakPrefs{SpeakDepth::summary, 1.0}), R"({"depth":"summary","speed":1})");
}
