// The voice desk's find on queries and canvases built to hurt: duplicate and excess query words cost
// nothing, and the work grows with the canvas alone.
#include "core/documents/WorkSteps.h"
#include "core/voice/DeviceDeskText.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::core {
namespace {

using DeviceDeskText::CanvasHit;
using DeviceDeskText::findInCanvas;

std::string words(std::size_t count, bool distinct) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += (distinct ? "word" + std::to_string(i) : std::string("budget")) + " ";
    return out;
}

std::string canvas(std::size_t lines) {
    std::string out = "# Notes";
    for (std::size_t i = 0; i < lines; ++i) out += "\nline " + std::to_string(i) + " with the budget and the plan";
    return out;
}

std::uint64_t findSteps(const std::string& text, const std::string& query) {
    const std::uint64_t before = WorkSteps::count;
    (void)findInCanvas(text, query);
    return WorkSteps::count - before;
}

TEST(HostileVoiceText, FindWorkGrowsWithTheCanvasNotTheQuery) {
    const std::string page = canvas(200);
    struct Shape {
        const char* name;
        bool distinct;
    };
    for (const Shape& shape : {Shape{"one word repeated", false}, Shape{"distinct words", true}}) {
        const std::uint64_t small = findSteps(page, words(8'000, shape.distinct));
        const std::uint64_t large = findSteps(page, words(64'000, shape.distinct));
        ASSERT_GT(small, 0u) << shape.name;
        // The query is cut to its first stems, so eight times the query is no more work.
        EXPECT_LE(large, small) << shape.name;
    }
    const std::string query = words(100, true) + " budget";
    const std::uint64_t small = findSteps(canvas(500), query);
    const std::uint64_t large = findSteps(canvas(4'000), query);
    EXPECT_LE(static_cast<double>(large) / static_cast<double>(small), 8.0 * 1.25);
}

TEST(HostileVoiceText, AQueryWithinTheBoundKeepsItsAnswers) {
    // Forty-nine filler stems and the one that matters: still found.
    const std::string query = words(49, true) + "plan";
    const auto hits = findInCanvas(canvas(3), query);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits.front().text, "line 0 with the budget and the plan");
    // Past the bound the stem is ignored.
    EXPECT_TRUE(findInCanvas(canvas(3), words(60, true) + "plan").empty());
}

}  // namespace
}  // namespace quillmere::core
