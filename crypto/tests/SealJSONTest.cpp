/*
 * Pins the text canonicalJSON writes, the values it refuses, how SealJSON compares, and how one is
 * built from a parsed nlohmann value. Refusals are thrown by the write and not by building the
 * SealJSON, so an integer out of range or bad UTF-8 can sit in a value until it is written. The
 * conversion from nlohmann reports a misfit as nullopt instead of throwing.
 */
#include "crypto/CryptoError.h"
#include "crypto/SealJSON.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace quillmere::crypto {
namespace {

using quillmere::test::ThrowsCode;

// 2^53 - 1, the end of the range in which a double holds all integers exactly. It is the last
// accepted value on both sides of zero, and one step beyond it is refused.
constexpr std::int64_t kMax = 9'007'199'254'740'991;

TEST(CanonicalJSON, WritesTheExactText) {
    struct Case {
        SealJSON value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-12, "-12"},
        {kMax, "9007199254740991"},
        {-kMax, "-9007199254740991"},
        {"", "\"\""},
        {'x', "\"x\""},
        {"tab\there \"q\" \x1f end", "\"tab\\there \\\"q\\\" \\u001f end\""},
        {"a/b é \x7f \\", "\"a/b é \x7f \\\\\""},
        {"\b\f\n\r\x01\x1e", "\"\\b\\f\\n\\r\\u0001\\u001e\""},
        {SealJSON::array({}), "[]"},
        {SealJSON::object({}), "{}"},
        {SealJSON::array({1, "two", nullptr, SealJSON::array({false})}), "[1,\"two\",null,[false]]"},
        {SealJSON::object({{"aa", 3}, {"a", 2}, {"B", 1}}), "{\"B\":1,\"a\":2,\"aa\":3}"},
        // A key above U+FFFF starts with a high surrogate (D83D), which sorts before U+E000 and U+FF01,
        // although its code point is the largest of the three.
        {SealJSON::object({{"\xef\xbc\x81", 1}, {"\xf0\x9f\x98\x80", 2}, {"\xee\x80\x80", 3}}),
            "{\"\xf0\x9f\x98\x80\":2,\"\xee\x80\x80\":3,\"\xef\xbc\x81\":1}"},
        {SealJSON::object({{"k", SealJSON::object({{"z", 1}, {"y", SealJSON::array({})}})}}),
            "{\"k\":{\"y\":[],\"z\":1}}"},
        // Later value wins for a key written twice.
        {SealJSON::object({{"a", 1}, {"a", 2}}), "{\"a\":2}"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalJSON(c.value), c.text);
}

TEST(CanonicalJSON, RefusesWhatNoOtherClientCouldRead) {
    // The elements become SealJSON here without throwing, so the refusal has to come from the
    // write below. The third value hides its integer three containers deep, which checks that the
    // range rule is applied on the way down and not just at the top.
    const std::vector<SealJSON> refused = {
        kMax + 1,
        -kMax - 1,
        SealJSON::array({1, SealJSON::object({{"deep", SealJSON::array({kMax + 1})}})}),
        std::string("\xff"),
        std::string("ok \xc3"),           // truncated sequence
        std::string("\xed\xa0\x80"),      // encoded surrogate
        std::string("\xc0\xaf"),          // overlong "/"
        std::string("\xf4\x90\x80\x80"),  // above U+10FFFF
        SealJSON::object({{std::string("\xfe"), 1}}),
        SealJSON(UINT64_MAX),  // must not wrap to -1
        SealJSON(std::uint64_t{1} << 63),
    };
    for (const auto& v : refused) EXPECT_THAT([&] { canonicalJSON(v); }, ThrowsCode(CryptoError::Code::badSeal));
}

// Every byte that needs an escape, at every place within and across eight-byte runs of plain text,
// written as nlohmann's dump writes the same string (the same fixed escapes, lower-case hex).
TEST(CanonicalJSON, EscapesAnywhereInLongTextAsTheReferenceWriterDoes) {
    // The last four entries need no escape. They check that 7f, the slash and multi-byte UTF-8 are
    // copied unchanged at the same places.
    const std::string special[] = {"\"", "\\", "\x01", "\x1f", "\n", "\t", "\x7f", "/", "\xc3\xa9", "\xf0\x9f\x98\x80"};
    for (const auto& c : special) {
        // Offsets 0 to 17 cover two whole eight-byte runs and the first two places of a third. The
        // plain letters add up to 20 whatever the offset, so the second copy of the character
        // stays at the end of the string.
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text = std::string(at, 'a') + c + std::string(20 - at, 'b') + c;
            SCOPED_TRACE(text);
            EXPECT_EQ(canonicalJSON(SealJSON(text)), nlohmann::json(text).dump());
        }
    }
}

// Bad UTF-8 is refused wherever it sits after long plain runs, in values and in keys.
TEST(CanonicalJSON, RefusesBadUtf8AfterLongPlainText) {
    const std::string bad[] = {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"};
    for (const auto& b : bad) {
        // 7, 8 and 9 lie just before, on and just after the first eight-byte boundary; 16 and 23
        // are the first and last places of the third run.
        for (std::size_t at : {7u, 8u, 9u, 16u, 23u}) {
            // The trailing letters make a lone c3 a lead byte followed by a wrong byte, not a
            // sequence cut off by the end of the string.
            const std::string text = std::string(at, 'a') + b + "zz";
            EXPECT_THAT([&] { canonicalJSON(SealJSON(text)); }, ThrowsCode(CryptoError::Code::badSeal)) << at;
            EXPECT_THAT(
                [&] {
                    canonicalJSON(SealJSON::object({{text, 1}}));
                },
                ThrowsCode(CryptoError::Code::badSeal))
                << at;
        }
    }
}

TEST(SealJSON, EqualityIsStructural) {
    EXPECT_EQ(SealJSON::object({{"a", 1}, {"b", 2}}), SealJSON::object({{"b", 2}, {"a", 1}}));
    EXPECT_NE(SealJSON::array({1, 2}), SealJSON::array({2, 1}));
    EXPECT_NE(SealJSON(true), SealJSON(1));
    EXPECT_NE(SealJSON(nullptr), SealJSON(""));
}

TEST(SealJSON, FromFoundationKeepsOnlyRepresentableValues) {
    struct Case {
        const char* json;
        std::optional<SealJSON> expected;
    };
    // A float with an integral value is taken, so 2.0 becomes 2, but 1e300 is integral too and
    // fails on range. One misfit anywhere makes the whole result nullopt, as in [1, 0.25], rather
    // than leaving a gap. The null row expects a result that holds JSON null, which is not the
    // same as nullopt.
    const std::vector<Case> cases = {
        {"1.5", std::nullopt},
        {"2.0", SealJSON(2)},
        {"true", SealJSON(true)},
        {"null", SealJSON(nullptr)},
        {"9007199254740991", SealJSON(kMax)},
        {"-9007199254740991", SealJSON(-kMax)},
        {"9007199254740992", std::nullopt},
        {"-9007199254740992", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1e300", std::nullopt},
        {"[1, \"x\", {\"a\": false}]", SealJSON::array({1, "x", SealJSON::object({{"a", false}})})},
        {"[1, 0.25]", std::nullopt},
        {"{\"a\": {\"b\": 1.5}}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = nlohmann::json::parse(c.json);
        EXPECT_EQ(SealJSON::fromNlohmannJSON(&parsed), c.expected) << c.json;
    }
    // A null pointer reads as JSON null, not as a failed conversion.
    EXPECT_EQ(SealJSON::fromNlohmannJSON(nullptr), SealJSON(nullptr));
}

}  // namespace
}  // namespace quillmere::crypto
