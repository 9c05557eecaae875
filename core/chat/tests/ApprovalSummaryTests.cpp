#include "core/chat/ApprovalSummary.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using ApprovalSummary::of;

TEST(ApprovalSummary, CondensesToolInputs) {
    const std::string subject61 = std::string(58, 's') + "  x";  // 61 characters, spaces at 59 and 60
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {R"({"to":"Ann","subject":"Lunch\nplans","body":"See you"})", "To Ann \u00B7 Subject: Lunch \u00B7 See you"},
        {R"({"file_path":"/Users/me/src/app/"})", "app"},
        {R"({"path":"///"})", "///"},
        {R"({"command":"ls -la\nsecond line"})", "ls -la"},
        {R"({"count":3})", std::nullopt},
        {R"({"to":["a","b"]})", "To a, b"},
        {R"({"to":["a",1],"recipient":"Bo"})", "To Bo"},
        {R"({"to":[],"email":"e@x"})", "To e@x"},
        {R"({"to":"   ","recipient":"Cy"})", "To Cy"},
        {R"({"url":"https://example.com/a?b=1"})", "example.com/a?b=1"},
        {R"({"url":"ftp://example.com"})", "ftp://example.com"},
        {R"({"to":"T","subject":"S","path":"/p/f","url":"http://u","command":"c"})", "To T \u00B7 Subject: S \u00B7 f"},
        {R"({"query":"  \n  find me\nmore"})", "find me"},
        {R"({"command":"run","text":"ignored"})", "run"},
        {R"("word")", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"(42)", std::nullopt},
        {"not json\nsecond", "not json"},
        {"\n  \n\t first real line \n", "first real line"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string(150, 'x'), std::string(99, 'x') + "\u2026"},
        {R"({"subject":")" + std::string(60, 'q') + R"("})", "Subject: " + std::string(60, 'q')},
        {R"({"subject":")" + subject61 + R"("})", "Subject: " + std::string(58, 's') + "\u2026"},
        {R"({"subject":")" + std::string(61, 'q') + R"("})", "Subject: " + std::string(59, 'q') + "\u2026"},
        {R"({"command":")" + std::string(81, 'c') + R"("})", std::string(79, 'c') + "\u2026"},
        // Characters are grapheme clusters: a flag of two code points counts once.
        {R"({"to":")" + std::string(59, 'a') + "\U0001F1E9\U0001F1EA" + R"("})",
            "To " + std::string(59, 'a') + "\U0001F1E9\U0001F1EA"},
    };
    for (const auto& [input, want] : cases) EXPECT_EQ(of(input), want) << input.value_or("(none)");
}

TEST(ApprovalSummary, TooDeepIsUnreadableAndBrokenInputFallsBackToItsFirstLine) {
    // Valid JSON nested past the reader's depth is unreadable: nothing to show, not a line of brackets.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_EQ(of(deep), std::nullopt);
    // Within the depth the same shape is JSON (an array, so none), and a broken one is a plain line.
    EXPECT_EQ(of(std::string(500, '[') + std::string(500, ']')), std::nullopt);
    EXPECT_EQ(of("[[[ not json"), "[[[ not json");
    // Ill-formed UTF-8 is not JSON; its line is shown with replacement characters.
    EXPECT_EQ(of(std::string("ab\xFF"
                             "c")),
        "ab\uFFFD"
        "c");
}

}  // namespace
}  // namespace quillmere::core
