#include "core/text/TextRules.h"

#include <gtest/gtest.h>

namespace text = quillmere::core::text;

TEST(TextRules, Utf16Units) {
    EXPECT_EQ(text::utf16Units(""), 0u);
    EXPECT_EQ(text::utf16Units("abc"), 3u);
    EXPECT_EQ(text::utf16Units("\xC3\xA9\xE2\x82\xAC"), 2u);  // é €: one unit each
    EXPECT_EQ(text::utf16Units("\xF0\x9F\x98\x80"
                               "a"),
        3u);  // astral counts two
    EXPECT_EQ(text::utf16Units("\xFF"
                               "a"),
        2u);  // a stray byte counts one
}

TEST(TextRules, TrimsUnicodeWhiteSpaceAndLineBreaks) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"  a b \n", "a b"},
        {"\t\r\n\xE2\x80\xA8x\xC2\xA0\xE3\x80\x80", "x"},    // U+2028, no-break space, ideographic space
        {"\xC2\x85y\xE2\x80\x89", "y"},                      // NEL, thin space
        {" \n\t ", ""}, {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmedWhitespace(c.in), c.out) << c.in;
}

TEST(TextRules, FirstCharactersCountsGraphemeClusters) {
    EXPECT_EQ(text::firstCharacters("abcdef", 3), "abc");
    EXPECT_EQ(text::firstCharacters("ab", 5), "ab");
    // e + combining acute is one character; a flag is one character of two code points.
    EXPECT_EQ(text::firstCharacters("e\xCC\x81"
                                    "f",
                  1),
        "e\xCC\x81");
    EXPECT_EQ(text::firstCharacters("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                                    "x",
                  1),
        "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    EXPECT_EQ(text::firstCharacters("\r\nx", 1), "\r\n");
}

// Cluster boundaries as UAX #29 draws them: a combining mark and a zero-width joiner stay with the
// character before, a pair of regional indicators is one flag, CR LF is one character.
TEST(TextRules, CountsAndTakesTheLastCharacters) {
    const std::string accented = "e\xCC\x81";
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    struct Case {
        std::string in;
        std::size_t count;
        std::size_t last;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"", 0, 3, ""},
        {"abc", 3, 0, ""},
        {"abc", 3, 2, "bc"},
        {"abc", 3, 5, "abc"},
        {accented + "x" + accented, 3, 1, accented},
        {flag + flag + "z", 3, 2, flag + "z"},
        {"a\r\n", 2, 1, "\r\n"},
        {"a" + family, 2, 1, family},
        // Ill-formed bytes are U+FFFD, one character each.
        {"\xFF"
         "ab",
            3, 3,
            "\xEF\xBF\xBD"
            "ab"},
        {"a\xFF"
         "b",
            3, 1, "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::characterCount(c.in), c.count) << c.in;
        EXPECT_EQ(text::lastCharacters(c.in, c.last), c.tail) << c.in << " " << c.last;
    }
}

TEST(TextRules, LeadingListMark) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"- likes tea", "likes tea"},
        {"*\t\tbold", "bold"},
        {"\xE2\x80\xA2 old note", "old note"},
        {"-dash kept", "-dash kept"},
        {"- - two marks", "- two marks"},
        {"a - b", "a - b"},
        {"+ plus", "+ plus"},
        {"-\xE2\x80\x83"
         "em space",
            "em space"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::withoutLeadingListMark(c.in), c.out) << c.in;
}
