#include "core/text/AsciiText.h"
#include "core/text/Graphemes.h"
#include "core/text/IcuText.h"
#include "core/text/PercentCoding.h"
#include "core/text/TextRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text = quillmere::core::text;
namespace icutext = quillmere::core::icutext;

namespace {

TEST(TextCoding, PercentEncodingKeepsOnlyUnreservedBytes) {
    // RFC 3986 section 2.3: ALPHA DIGIT "-" "." "_" "~" stay; every other byte is "%" and two
    // upper-case hex digits, UTF-8 bytes one by one.
    EXPECT_EQ(text::percentEncoded("Az09-._~"), "Az09-._~");
    EXPECT_EQ(text::percentEncoded("users/u 1/a+b?c=d&e"), "users%2Fu%201%2Fa%2Bb%3Fc%3Dd%26e");
    EXPECT_EQ(text::percentEncoded("\xC3\xA9%"), "%C3%A9%25");
    EXPECT_EQ(text::percentEncoded(std::string("a\0b", 3)), "a%00b");
    // Bytes named as also kept stay.
    EXPECT_EQ(text::percentEncoded("https://x.y/p?q=1 2", ":/?"), "https://x.y/p?q%3D1%202");
}

TEST(TextCoding, PercentDecodingLenientAndStrict) {
    struct Case {
        std::string in;
        std::string lenient;
        std::optional<std::string> strict;
    };
    const std::vector<Case> cases = {
        {"a%20b", "a b", "a b"},
        {"%C3%a9", "\xC3\xA9", "\xC3\xA9"},           // either case of hex digit
        {"100%", "100%", std::nullopt},               // "%" at the end
        {"%2", "%2", std::nullopt},                   // one digit only
        {"%zz1", "%zz1", std::nullopt},               // not hex
        {"%FF", "\xFF", std::nullopt},                // decodes, but not UTF-8
        {"%ED%A0%80", "\xED\xA0\x80", std::nullopt},  // a surrogate is not UTF-8
        {"%%41", "%A", std::nullopt},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::percentDecoded(c.in), c.lenient) << c.in;
        EXPECT_EQ(text::percentDecodedUTF8(c.in), c.strict) << c.in;
    }
}

TEST(TextCoding, AsciiRules) {
    EXPECT_EQ(text::lowerASCII("HeLLo \xC3\x89Z@[`{"), "hello \xC3\x89z@[`{");  // É stays
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},
        {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}};
    for (const auto& [c, value] : digits) EXPECT_EQ(text::hexDigitValue(c), value) << int(c);
    EXPECT_EQ(text::trimmedSpacesTabs(" \t a b\t \n"), "a b\t \n");                // the line break ends the trim
    EXPECT_EQ(text::trimmedSpacesTabs("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space stays
    EXPECT_EQ(text::trimmedSpacesTabs(" \t "), "");
}

TEST(TextCoding, CutsAtCodePointsAndAtCharacters) {
    // "e" and a combining acute accent are one character of two code points; the flag is one
    // character of two astral code points.
    const std::string accented = "e\xCC\x81";
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    EXPECT_EQ(text::firstCodePoints(accented + "x", 1), "e");
    EXPECT_EQ(text::firstCodePoints(accented + "x", 2), accented);
    EXPECT_EQ(text::firstCodePoints("ab", 5), "ab");
    EXPECT_EQ(text::firstCharacters(accented + "x", 1), accented);
    EXPECT_EQ(text::firstCharacters(flag + flag + "z", 2), flag + flag);
    EXPECT_EQ(text::firstCharacters("abc", 0), "");
    // Ill-formed bytes become U+FFFD, one character each.
    EXPECT_EQ(text::firstCharacters("\xFF"
                                    "ab",
                  2),
        "\xEF\xBF\xBD"
        "a");
    EXPECT_TRUE(text::charactersWithin(flag + accented, 2));
    EXPECT_FALSE(text::charactersWithin(flag + accented + "x", 2));
    EXPECT_TRUE(text::charactersWithin("", 0));
    EXPECT_FALSE(text::charactersWithin("a", 0));
}

TEST(TextCoding, GraphemeWalkGivesByteRangesAndStops) {
    const std::string s = "a\xCC\x81"
                          "b\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    EXPECT_TRUE(text::eachGraphemeUTF8(s, [&](std::size_t start, std::size_t end) {
        seen.emplace_back(start, end);
        return true;
    }));
    const std::vector<std::pair<std::size_t, std::size_t>> all = {{0, 3}, {3, 4}, {4, 12}};
    EXPECT_EQ(seen, all);
    seen.clear();
    text::eachGraphemeUTF8(s, [&](std::size_t start, std::size_t end) {
        seen.emplace_back(start, end);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen.size(), 2u);
    // A walk of one text leaves the thread's iterator ready for the next caller.
    EXPECT_EQ(icutext::graphemeCount(icutext::fromUTF8(s)), 3u);
}

TEST(TextCoding, TrimsOfTabsAndSpaceSeparators) {
    // U+3000 and U+00A0 are space separators (Zs); a line break and U+200B are not.
    EXPECT_EQ(
        icutext::toUTF8(icutext::trimmedTabsAndSpaceSeparators(icutext::fromUTF8("\t\xE3\x80\x80 a \xC2\xA0"))), "a");
    EXPECT_EQ(icutext::toUTF8(icutext::trimmedTabsAndSpaceSeparators(icutext::fromUTF8("\n a\xE2\x80\x8B"))),
        "\n a\xE2\x80\x8B");
}

}  // namespace
