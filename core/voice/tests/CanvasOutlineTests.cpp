/*
 * Checks how canvas text is split into sections, condensed to an outline and compared before and
 * after in one spoken line. Parsing is tested first because the outline expectations are built on
 * the same headings and lines. Exact strings are compared, so wording, order, limits and
 * punctuation are all fixed here. The trimming test draws from a fixed seed, so a failing line
 * comes up again on the next run.
 */
#include "core/voice/DeviceDeskText.h"

#include <gtest/gtest.h>

#include "core/text/IcuText.h"
#include "core/text/TextRules.h"

#include <random>

namespace quillmere::core {
namespace {

using namespace DeviceDeskText;

// Joins n copies with single spaces, so the text counts as n words; words(12, "word") is 12 * 4 +
// 11 = 59 characters, short enough to escape the outline's cut at 100. Zero gives an empty string.
std::string words(int n, const char* word = "w") {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(word);
    return out;
}

TEST(CanvasOutline, SectionsAtTheirOwnHeadingPattern) {
    const std::string canvas =
        "intro line   \r\n\n  # Plan  \n  indented\t\n####### seven\n#nospace\n## \n###\tTabbed\n";
    // Blank lines vanish, indentation of ordinary lines stays, and seven marks or a mark with no
    // space after it do not make a heading.
    const std::vector<CanvasSection> want{
        {"", 0, {"intro line"}},
        {"Plan", 1, {"  indented", "####### seven", "#nospace", "## "}},
        {"Tabbed", 3, {}},
    };
    // "## " trims to "##", which has no white space after its marks, so it is an ordinary line;
    // its trailing space is removed.
    auto got = canvasSections(canvas);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1].lines, (std::vector<std::string>{"  indented", "####### seven", "#nospace", "##"}));
    EXPECT_EQ(got[2], want[2]);
    EXPECT_TRUE(canvasSections("").empty());
    EXPECT_TRUE(canvasSections(" \n\t\n").empty());
}

// Trailing white space goes as the pattern "\\s+$" removes it.
TEST(CanvasOutline, TrailingSpaceAsThePatternRemovesIt) {
    static const icutext::Pattern trailing(u"\\s+$");
    const char* pieces[] = {"a", " ", "\t", "\r", "\v", "\f", "\u0085", "\u2028", "\u00A0", "\u3000", "b"};
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string line = "x";
        const int n = static_cast<int>(random() % 8);
        // The leading x keeps the line from being blank, so one section must come back, and the
        // letters among the pieces put white space mid-line, where it has to survive.
        for (int i = 0; i < n; ++i) line += pieces[random() % std::size(pieces)];
        const auto sections = canvasSections(line);
        ASSERT_EQ(sections.size(), 1u) << line;
        const std::string want = icutext::toUTF8(trailing.replaceAll(icutext::fromUTF8(line), u""));
        EXPECT_EQ(sections[0].lines.at(0), want) << line;
    }
}

TEST(CanvasOutline, Outline) {
    const std::string paragraph = words(12, "word");
    const std::string canvas = paragraph + "\n# Plan\n" + words(20) + "\n" + words(10) + "\n## Budget\n";
    // Plan counts both of its lines, 20 + 10 words, but quotes just the first; Budget has no lines
    // and so shows neither count nor quote.
    EXPECT_EQ(outlineOf(canvas),
        "Opening (12 words): " + slice(paragraph, 100) + "\nPlan (30 words): " + words(20) + "\n  Budget");
    EXPECT_EQ(outlineOf(""), "");
    EXPECT_EQ(outlineOf("just text"), "Opening (2 words): just text");
    // Levels 3 and 4 print with zero and two spaces, so the indent is relative to the canvas's own
    // headings, not to level 1.
    EXPECT_EQ(outlineOf("### Deep\none\n#### Deeper"), "Deep (1 word): one\n  Deeper");
    EXPECT_EQ(outlineOf("## A\n### B\n## C"), "A\n  B\nC");
    EXPECT_EQ(outlineOf(std::string(150, 'x')), "Opening (1 word): " + std::string(100, 'x'));

    std::string many;
    for (int i = 1; i <= 41; ++i) many += "# S" + std::to_string(i) + "\n";
    const std::string outline = outlineOf(many);
    EXPECT_TRUE(outline.ends_with("\nS40\nand 1 more sections")) << outline;
    // Forty headings and the closing line make 41 lines, hence 40 breaks.
    EXPECT_EQ(std::count(outline.begin(), outline.end(), '\n'), 40);
}

TEST(CanvasOutline, ChangeLine) {
    const std::string before = "# Plan\n- Book flights.\n- Find hotel\n";
    const std::string after = "# Plan\n- Book flights.\n- Find a cheap hotel.\n## Risks\n- Weather.\n- Cost;\n";
    EXPECT_EQ(canvasChangeLine(before, after),
        "What changed on the canvas: added the section Risks (Weather; Cost); updated the section Plan (now: "
        "Find a cheap hotel).");
    EXPECT_EQ(canvasChangeLine("# Plan\na", "# Goals\na"),
        "What changed on the canvas: added the section Goals (a); removed the section Plan.");
    // Headings match regardless of case and a final colon, so this is no rename.
    EXPECT_EQ(canvasChangeLine("# Plan:\na", "# PLAN\na"), "");
    EXPECT_EQ(canvasChangeLine("# Plan\na\nb", "# Plan\na"), "What changed on the canvas: updated the section Plan.");
    EXPECT_EQ(canvasChangeLine("top\n# A\nx", "# A\nx"), "What changed on the canvas: removed the text at the top.");
    EXPECT_EQ(canvasChangeLine("# A\nx", "top\n# A\nx"), "What changed on the canvas: added text at the top (top).");
    EXPECT_EQ(canvasChangeLine("# A\n1\n# B\n2", "# B\n2\n\n# A\n1  "), "");
    EXPECT_EQ(canvasChangeLine("# A\n1\n# B\n2", "# A\n\n# B\n2\n1"),
        "What changed on the canvas: updated the section A, the section B (now: 1).");
    // Three sections are named at most, so D is dropped; the next case limits quoted lines to
    // three in the same way.
    EXPECT_EQ(canvasChangeLine("", "# A\n# B\n# C\n# D"),
        "What changed on the canvas: added the section A, the section B, the section C.");
    EXPECT_EQ(canvasChangeLine("", "# A\n1. [x] done it.\n- [ ] open;:\n3. third\n4. fourth"),
        "What changed on the canvas: added the section A (done it; open; third).");

    const std::string longer = canvasChangeLine("", "# " + std::string(700, 'h'));
    EXPECT_EQ(text::utf16Units(longer), 600u);
    EXPECT_EQ(longer, slice("What changed on the canvas: added the section " + std::string(700, 'h'), 600));
}

}  // namespace
}  // namespace quillmere::core
