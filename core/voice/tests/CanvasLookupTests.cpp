/*
 * Checks how a Markdown canvas is searched for a voice call. canvasSections splits it at headings,
 * sectionIndex picks a section from a loosely spoken name, sectionOf reads that section in parts
 * and findInCanvas returns matching lines with their section. canvasReadFields joins these into
 * the JSON fields of an answer, so its test comes last and relies on the rules pinned before it.
 */
#include "core/voice/DeviceDeskText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere::core {
namespace {

using namespace DeviceDeskText;

TEST(CanvasLookup, SectionNames) {
    // Text before the first heading becomes section 0, which answers to "opening"; the headings
    // follow from 1.
    const auto sections = canvasSections("intro\n# Next Steps:\n# Budget Q3\n# Plan for the trip\n# Planet list");
    EXPECT_EQ(sectionIndex(sections, "Next steps"), 1);
    EXPECT_EQ(sectionIndex(sections, "budget"), 2);
    EXPECT_EQ(sectionIndex(sections, "trip plan"), 3);
    // "Plan for the trip" must win over "Planet list", which merely begins with the same letters.
    EXPECT_EQ(sectionIndex(sections, "plan"), 3);
    EXPECT_EQ(sectionIndex(sections, "opening"), 0);
    EXPECT_EQ(sectionIndex(sections, "?!"), -1);
    EXPECT_EQ(sectionIndex(sections, "weather report"), -1);
    EXPECT_EQ(sectionIndex(sections, "the trip budget"), 3);  // overlap: two of its three words
    EXPECT_EQ(sectionIndex({}, "plan"), -1);
}

TEST(CanvasLookup, SectionsReadInParts) {
    const std::string canvas = "# A\nalpha\n## Sub1\nbeta\n## Sub2\ngamma\n# B\ndelta";
    // A section runs to the next heading of its own level, so the subsections belong to it, with
    // their heading marks removed.
    EXPECT_EQ(sectionOf(canvas, "a", 1), (SectionRead{"A", "alpha\nSub1\nbeta\nSub2\ngamma", 1, 1}));
    EXPECT_EQ(sectionOf("top\n# A\nx", "opening", 1), (SectionRead{"Opening", "top", 1, 1}));
    EXPECT_EQ(sectionOf("# Empty", "empty", 1), (SectionRead{"Empty", "", 1, 1}));
    EXPECT_EQ(sectionOf("", "a", 1), std::nullopt);

    // Builds one section of seven equally long lines, a to g, so that the letters show which lines
    // a part holds.
    auto canvasOf = [](std::size_t lineUnits) {
        std::string out = "# S";
        for (char c = 'a'; c < 'a' + 7; ++c) out += "\n" + std::string(lineUnits, c);
        return out;
    };
    // Three lines and two line breaks make 2,999 units and fit a part of 3,000, so seven lines
    // split 3, 3, 1.
    const std::string c999 = canvasOf(999);
    EXPECT_EQ(sectionOf(c999, "S", 3)->parts, 3);
    EXPECT_EQ(sectionOf(c999, "S", 1)->text,
        std::string(999, 'a') + "\n" + std::string(999, 'b') + "\n" + std::string(999, 'c'));
    EXPECT_EQ(sectionOf(c999, "S", 3)->text, std::string(999, 'g'));
    const std::string c1000 = canvasOf(1000);
    EXPECT_EQ(sectionOf(c1000, "S", 1)->parts, 4);
    EXPECT_EQ(sectionOf(c1000, "S", 4)->text, std::string(1000, 'g'));

    // Fractions are cut off and the number is held within 1 to 4, while NaN and both infinities
    // give part 1. The values near 9.3e18 lie just outside a 64-bit integer, where a plain
    // conversion from double is undefined in C++.
    const std::pair<double, std::int64_t> parts[] = {{0, 1}, {-4, 1}, {1.9, 1}, {2.5, 2}, {9, 4}, {NAN, 1},
        {INFINITY, 1}, {-INFINITY, 1}, {1e300, 4}, {-1e300, 1}, {9.3e18, 4}, {-9.3e18, 1}};
    for (const auto& [asked, got] : parts) EXPECT_EQ(sectionOf(c1000, "S", asked)->part, got) << asked;

    // A single line longer than a part is cut to 3,000 units, and the rest does not become a
    // second part.
    EXPECT_EQ(sectionOf("# S\n" + std::string(5000, 'x'), "s", 1), (SectionRead{"S", std::string(3000, 'x'), 1, 1}));
}

TEST(CanvasLookup, Find) {
    const std::string canvas =
        "# Plans\nWe planned the route.\nThe planet is far.\nA car and a cart.\nBoxes 7 and x\n# Trip";
    auto found = [&](const char* query) {
        std::vector<std::string> out;
        for (const CanvasHit& h : findInCanvas(canvas, query)) out.push_back(h.section + "|" + h.text);
        return out;
    };
    // Word forms match loosely but not freely: "planning" finds "planned" and neither "Plans" nor
    // "planet".
    EXPECT_EQ(found("planning"), (std::vector<std::string>{"Plans|We planned the route."}));
    EXPECT_EQ(found("plans"),
        (std::vector<std::string>{"Plans|Plans", "Plans|We planned the route.", "Plans|The planet is far."}));
    EXPECT_EQ(found("car"), (std::vector<std::string>{"Plans|A car and a cart."}));
    EXPECT_EQ(found("box 7"), (std::vector<std::string>{"Plans|Boxes 7 and x"}));
    // Filler words and single letters find nothing by themselves, even though "the" and "x" do
    // occur in the canvas.
    EXPECT_TRUE(found("what is the").empty());
    EXPECT_TRUE(found("x y z").empty());
    EXPECT_EQ(found("trip route"), (std::vector<std::string>{"Plans|We planned the route.", "Trip|Trip"}));

    std::string seven = "# Notes";
    for (int i = 1; i <= 7; ++i) seven += "\nitem " + std::to_string(i) + " budget";
    // All seven lines match equally well, so the limit of six keeps the earliest.
    std::vector<CanvasHit> hits = findInCanvas(seven, "budget");
    ASSERT_EQ(hits.size(), 6u);
    EXPECT_EQ(hits.front().text, "item 1 budget");
    EXPECT_EQ(hits.back().text, "item 6 budget");
    // A better line later on is kept, and the result is in document order.
    hits = findInCanvas(seven + "\nbudget total", "budget total");
    ASSERT_EQ(hits.size(), 6u);
    EXPECT_EQ(hits.front().text, "item 1 budget");
    EXPECT_EQ(hits.back().text, "budget total");
}

TEST(CanvasLookup, ReadFields) {
    // The two lines and their break take 4,001 units, which makes the section two parts long.
    const std::string canvas = "# Plan\n" + std::string(2000, 'p') + "\n" + std::string(2000, 'q') + "\n# Empty";
    JSONObject fields = canvasReadFields(canvas, "plan", "nothing here", 1.0);
    EXPECT_EQ(fields.at("section_heading"), JSONValue("Plan"));
    EXPECT_EQ(fields.at("section"), JSONValue(std::string(2000, 'p')));
    EXPECT_EQ(fields.at("section_part"), JSONValue("part 1 of 2; pass part 2 to read on"));
    // A search without hits gives a sentence here, where hits give an array.
    EXPECT_EQ(fields.at("found"), JSONValue("Nothing on the canvas mentions that."));
    fields = canvasReadFields(canvas, "plan", std::nullopt, 2.0);
    EXPECT_EQ(fields.at("section_part"), JSONValue("part 2 of 2, the last"));
    // With no find argument there is no "found" field at all, and a blank one below is treated the
    // same way.
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(canvasReadFields(canvas, "empty", std::nullopt, std::nullopt),
        (JSONObject{{"section_heading", "Empty"}, {"section", "(empty section)"}}));
    EXPECT_EQ(canvasReadFields(canvas, "budget", "  ", std::nullopt),
        (JSONObject{{"section", "(no section by that name; see canvas_outline, or pass find)"}}));
    EXPECT_EQ(canvasReadFields(canvas, " ", std::nullopt, std::nullopt), JSONObject{});
    EXPECT_EQ(canvasReadFields(canvas, std::nullopt, "plan", std::nullopt),
        (JSONObject{{"found", JSONArray{JSONObject{{"section", "Plan"}, {"text", "Plan"}}}}}));
}

}  // namespace
}  // namespace quillmere::core
