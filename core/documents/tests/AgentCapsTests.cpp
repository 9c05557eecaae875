/*
 * Checks the size limits on the two texts a user can give the agent. The about-me text is measured
 * in UTF-16 units against 2,000, and the memory in UTF-8 bytes against 25,600 and in lines against
 * 200. For both, the tests pin the error sentence, the count label and the flag for being near the
 * limit, with inputs just below, at and above each boundary. The helpers build texts of an exact
 * size for this.
 */
#include "core/documents/AgentCaps.h"

#include <string>

#include <gtest/gtest.h>

namespace AgentCaps = quillmere::core::AgentCaps;

namespace {

// The count is of pieces, not bytes: repeat(kEuro, 8534) is 25,602 bytes long.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// n lines of equal length filling exactly `bytes` bytes (each line ends with a line feed except the last).
std::string linesOfBytes(int n, int bytes) {
    // The n - 1 line feeds use up part of the budget. For 200 lines in 25,600 bytes, 25,401
    // letters remain. Keep bytes at 2n - 1 or more: with fewer, the last line would be empty and
    // lines() would count one less than n.
    const int letters = bytes - (n - 1);
    std::string out;
    for (int i = 0; i < n; ++i) {
        // The remainder goes to the first lines, one letter each: 25,401 over 200 lines gives one
        // line of 128 letters and 199 of 127.
        const int width = letters / n + (i < letters % n ? 1 : 0);
        out += std::string(static_cast<std::size_t>(width), 'x');
        if (i + 1 < n) out += '\n';
    }
    return out;
}

const std::string kAstral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units, four UTF-8 bytes
const std::string kEuro = "\xE2\x82\xAC";        // U+20AC, one UTF-16 unit, three UTF-8 bytes

}  // namespace

TEST(AgentCaps, LineCount) {
    struct Case {
        std::string text;
        int lines;
    };
    // One final line feed ends the last line and does not open another, so "a\n" is 1 but "a\n\n"
    // is 2. Empty text has no line at all, while a lone line feed has one.
    const std::vector<Case> cases = {
        {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}, {"\n", 1}, {"\n\n", 2},
        {"a\r\nb", 1},                         // CRLF is one character, not a line feed
        {"a\r\n", 1}, {"a\r\n\n", 1},          // the final LF is dropped, the CRLF separates nothing
        {"a\n\r\nb\n", 2}, {"\n\xCC\x81", 2},  // a combining mark does not join a line feed
    };
    for (const auto& c : cases) EXPECT_EQ(AgentCaps::lines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(AgentCaps, GroupedUsesEnglishGroupingAlways) {
    EXPECT_EQ(AgentCaps::grouped(2000), "2,000");
    EXPECT_EQ(AgentCaps::grouped(25600), "25,600");
    EXPECT_EQ(AgentCaps::grouped(999), "999");
    // Two separators, so grouping has to repeat and not stop after the first three digits.
    EXPECT_EQ(AgentCaps::grouped(1234567), "1,234,567");
    EXPECT_EQ(AgentCaps::grouped(0), "0");
}

TEST(AgentCaps, AboutMeCountsUtf16Units) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
        std::string count;
        bool near;
    };
    // The near flag starts at 1,800, nine tenths of the limit, and the error only past 2,000, so a
    // text of exactly 2,000 units is near but valid. The count goes on past the limit instead of
    // stopping at it.
    const std::vector<Case> cases = {
        {"", std::nullopt, "0 of 2,000", false},
        {std::string(1799, 'a'), std::nullopt, "1,799 of 2,000", false},
        {std::string(1800, 'a'), std::nullopt, "1,800 of 2,000", true},
        {std::string(2000, 'a'), std::nullopt, "2,000 of 2,000", true},
        {std::string(2001, 'a'), "About you is limited to 2,000 characters. This is 2,001.", "2,001 of 2,000", true},
        {std::string(2345, 'a'), "About you is limited to 2,000 characters. This is 2,345.", "2,345 of 2,000", true},
        // 1000 astral characters are 2000 units: within the limit; one more makes 2002.
        {repeat(kAstral, 1000), std::nullopt, "2,000 of 2,000", true},
        {repeat(kAstral, 1001), "About you is limited to 2,000 characters. This is 2,002.", "2,002 of 2,000", true},
        // Two-byte UTF-8 characters are one unit each: bytes are not what is counted.
        {repeat("\xC3\xA9", 1500), std::nullopt, "1,500 of 2,000", false},
        {repeat(kAstral, 899) + "a", std::nullopt, "1,799 of 2,000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(AgentCaps::aboutMeError(c.text), c.error);
        EXPECT_EQ(AgentCaps::aboutMeCount(c.text), c.count);
        EXPECT_EQ(AgentCaps::aboutMeNearCap(c.text), c.near);
    }
}

// When both limits are broken only the byte message is given: 300 lines in 25,601 bytes says
// nothing of lines. Byte numbers are grouped ("30,000"), but line numbers are not ("1200").
TEST(AgentCaps, MemoryLimitsBytesFirstThenLines) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> error;
    };
    // With 200 lines, one more line feed just ends the last line; a second one adds an empty line
    // and makes 201.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"25600 bytes in 200 lines", linesOfBytes(200, 25600), std::nullopt},
        {"201 lines", linesOfBytes(201, 25600), "Memory is limited to 200 lines. This would be 201."},
        {"1200 lines", linesOfBytes(1200, 5000), "Memory is limited to 200 lines. This would be 1200."},
        {"25601 bytes in 300 lines", linesOfBytes(300, 25601),
            "Memory is limited to 25 KB (25,600 bytes). This would be 25,601."},
        {"30000 bytes", std::string(30000, 'm'), "Memory is limited to 25 KB (25,600 bytes). This would be 30,000."},
        {"200 lines and a final line feed", linesOfBytes(200, 1000) + "\n", std::nullopt},
        {"200 lines and two final line feeds", linesOfBytes(200, 1000) + "\n\n",
            "Memory is limited to 200 lines. This would be 201."},
        // Bytes of the UTF-8 form, not characters: 8534 euro signs are 25602 bytes, 6400 astral
        // characters exactly 25600.
        {"three-byte characters over the limit", repeat(kEuro, 8534),
            "Memory is limited to 25 KB (25,600 bytes). This would be 25,602."},
        {"four-byte characters at the limit", repeat(kAstral, 6400), std::nullopt},
        {"four-byte characters one over", repeat(kAstral, 6400) + "a",
            "Memory is limited to 25 KB (25,600 bytes). This would be 25,601."},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentCaps::memoryError(c.text), c.error) << c.name;
}

TEST(AgentCaps, MemoryCountAndNearCap) {
    struct Case {
        std::string name;
        std::string text;
        std::string count;
        bool near;
    };
    // The size is bytes / 1024 to one decimal, so 1,076 / 1024 = 1.0508 shows as 1.1. Either limit
    // can set the near flag: 180 lines or 23,040 bytes. The flag uses the exact bytes and not the
    // shown figure: 23,039 and 23,040 both read 22.5, yet only the second is near.
    const std::vector<Case> cases = {
        {"empty", "", "0 of 200 lines, 0.0 of 25 KB", false},
        {"3 lines, 2048 bytes", linesOfBytes(3, 2048), "3 of 200 lines, 2.0 of 25 KB", false},
        {"10 lines, 25600 bytes", linesOfBytes(10, 25600), "10 of 200 lines, 25.0 of 25 KB", true},
        {"rounds to nearest tenth", std::string(1075, 'x'), "1 of 200 lines, 1.0 of 25 KB", false},  // 1.0498
        {"rounds up", std::string(1076, 'x'), "1 of 200 lines, 1.1 of 25 KB", false},                // 1.0508
        {"23039 bytes, 179 lines", linesOfBytes(179, 23039), "179 of 200 lines, 22.5 of 25 KB", false},
        {"23040 bytes, 179 lines", linesOfBytes(179, 23040), "179 of 200 lines, 22.5 of 25 KB", true},
        {"180 short lines", linesOfBytes(180, 400), "180 of 200 lines, 0.4 of 25 KB", true},
        {"1024 euro signs are 3072 bytes", repeat(kEuro, 1024), "1 of 200 lines, 3.0 of 25 KB", false},
        {"7680 euro signs reach nine tenths", repeat(kEuro, 7680), "1 of 200 lines, 22.5 of 25 KB", true},
        {"5759 astral characters stay below", repeat(kAstral, 5759), "1 of 200 lines, 22.5 of 25 KB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentCaps::memoryCount(c.text), c.count);
        EXPECT_EQ(AgentCaps::memoryNearCap(c.text), c.near);
    }
}
