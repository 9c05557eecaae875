/*
 * Checks how a conversation is loaded backwards in pages and which answer counts as the latest
 * reply. needsMore and showLoadEarlier choose between loading on and offering a button;
 * planBackwardPage turns a cursor into fetches and a new cursor; remainingFrom counts what still
 * lies before a cursor. These must agree: what a page covers is exactly what the remaining count
 * loses. Fixed cases pin the limits and the 64-bit extremes, and a seeded random test checks the
 * agreement over many lists.
 */
#include "core/chat/TimelineWindow.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace quillmere::core {
namespace {

using namespace TimelineWindow;

TEST(TimelineWindow, LoadsByItselfOrOffersTheButton) {
    struct Case {
        Loaded loaded;
        bool more;
        bool button;
    };
    // The button needs something left to load and enough already shown. With 100 items, both a
    // span of 1'200'000 and 100 remaining are required; one less of either keeps loading
    // automatic. At 400 items the span no longer matters and a single remaining message brings the
    // button. With nothing remaining, both answers are false.
    const Case cases[] = {
        {{59, 0, 1'000'000'000, 5000}, true, false},
        {{100, 0, 1'200'000, 100}, false, true},
        {{100, 0, 1'199'999, 100}, true, false},
        {{100, 0, 1'200'000, 99}, true, false},
        {{0, 0, 0, 0}, false, false},
        {{500, 0, 0, 0}, false, false},
        {{400, 0, 0, 1}, false, true},
        // Times from a document may be anything: the span saturates instead of overflowing.
        {{100, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 100}, false, true},
        {{100, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 100}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(needsMore(c.loaded), c.more) << c.loaded.count << " " << c.loaded.remaining;
        EXPECT_EQ(showLoadEarlier(c.loaded), c.button) << c.loaded.count << " " << c.loaded.remaining;
    }
}

TEST(TimelineWindow, LabelsAndGrouping) {
    EXPECT_EQ(loadEarlierLabel(1), "Load 1 earlier message");
    EXPECT_EQ(loadEarlierLabel(5), "Load 5 earlier messages");
    // One press loads at most 200 messages, so the label names the size of the page and not the
    // 4000 that remain.
    EXPECT_EQ(loadEarlierLabel(4000), "Load 200 earlier messages");
    EXPECT_EQ(loadEarlierLabel(0), "Load 0 earlier messages");
    EXPECT_EQ(grouped(1234567), "1,234,567");
    EXPECT_EQ(grouped(1234), "1,234");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(-1234), "-1,234");
    // The smallest 64-bit value has no positive counterpart, so grouping can't simply negate it
    // and format the digits.
    EXPECT_EQ(grouped(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
    EXPECT_EQ(grouped(std::numeric_limits<std::int64_t>::max()), "9,223,372,036,854,775,807");
}

// A cursor holds a run index and the lowest item number already loaded there; an index equal to
// the number of runs means nothing is loaded yet. Ranges exclude their end. Wanting 4 takes items
// 1 and 2 of B, then 2 and 3 of A, and lists the fetches oldest first. The new cursor {0, 2}
// leaves only item 1 of A for the next page.
TEST(TimelineWindow, PlansPagesBackwardsAcrossRuns) {
    const std::vector<RunMeta> runs{{"A", 3}, {"B", 2}};
    const BackwardPage first = planBackwardPage(runs, {2, 1}, 4);
    EXPECT_EQ(first.fetches, (std::vector<Fetch>{{"A", {2, 4}}, {"B", {1, 3}}}));
    EXPECT_EQ(first.cursor, (Cursor{0, 2}));
    const BackwardPage second = planBackwardPage(runs, first.cursor, 4);
    EXPECT_EQ(second.fetches, (std::vector<Fetch>{{"A", {1, 2}}}));
    EXPECT_EQ(second.cursor, (Cursor{0, 1}));

    // When there is nothing to fetch, the cursor comes back exactly as given, even the invalid
    // {-1, 5}.
    EXPECT_EQ(planBackwardPage(runs, {2, 1}, 0), (BackwardPage{{}, {2, 1}}));
    EXPECT_EQ(planBackwardPage(runs, {0, 1}, 4), (BackwardPage{{}, {0, 1}}));
    EXPECT_EQ(planBackwardPage(runs, {-1, 5}, 4), (BackwardPage{{}, {-1, 5}}));
    EXPECT_EQ(planBackwardPage({}, {0, 1}, 4), (BackwardPage{{}, {0, 1}}));
    // A run without items contributes no fetch.
    EXPECT_EQ(planBackwardPage({{"A", 2}, {"E", 0}}, {2, 1}, 9).fetches, (std::vector<Fetch>{{"A", {1, 3}}}));
}

TEST(TimelineWindow, CountsAndPlansNeverLeaveTheListOrOverflow) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    const std::vector<RunMeta> runs{{"A", 3}, {"B", 2}};
    EXPECT_EQ(remainingFrom(runs, {2, 1}), 5);
    EXPECT_EQ(remainingFrom(runs, {0, 1}), 0);
    // The 3 items of A plus the one item of B below floor 2.
    EXPECT_EQ(remainingFrom(runs, {1, 2}), 4);
    EXPECT_EQ(remainingFrom(runs, {-3, 9}), 0);
    EXPECT_EQ(remainingFrom(runs, {99, 7}), 5);
    // A negative item count and a floor below 1 both count as zero instead of lowering the sum.
    EXPECT_EQ(remainingFrom({{"A", -4}, {"B", 2}}, {1, -10}), 0);
    // The sum of two such counts does not fit in 64 bits, so it stops at the largest value.
    EXPECT_EQ(remainingFrom({{"A", big}, {"B", big}}, {2, 1}), big);
    EXPECT_EQ(remainingFrom({{"A", big}}, {0, big}), big - 1);

    // A cursor past the list reads as the empty window, whatever floor it carries.
    EXPECT_EQ(planBackwardPage(runs, {7, 50}, 2), planBackwardPage(runs, {2, 1}, 2));
    EXPECT_EQ(planBackwardPage(runs, {big, big}, 2).fetches, (std::vector<Fetch>{{"B", {1, 3}}}));
    // Huge counts and wants: pages stay inside the 64-bit range.
    const BackwardPage huge = planBackwardPage({{"A", big}, {"B", big}}, {2, 1}, big);
    // The end of a range is exclusive, so B's page can reach no further than big and covers big -
    // 1 items. The one still wanted comes from A as {big - 1, big}, which makes the total exactly
    // big.
    EXPECT_EQ(huge.fetches, (std::vector<Fetch>{{"A", {big - 1, big}}, {"B", {1, big}}}));
    EXPECT_EQ(huge.cursor, (Cursor{0, big - 1}));
    // In the run where the cursor stands, the floor sets the end of the page, not the item count
    // of 3.
    EXPECT_EQ(planBackwardPage({{"A", 3}}, {0, big}, big).fetches, (std::vector<Fetch>{{"A", {1, big}}}));
}

TEST(TimelineWindow, PropertyOverRandomRunsAndCursors) {
    // The fixed seed, and plain remainders instead of library distributions, make the rounds the
    // same on every platform, so a failure can be repeated.
    std::mt19937_64 random(42);
    for (int round = 0; round < 2000; ++round) {
        std::vector<RunMeta> runs;
        const int n = static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i)
            runs.push_back({"r" + std::to_string(i), static_cast<std::int64_t>(random() % 9) - 2});
        // The index may equal n, the empty window. Otherwise the floor runs from 1 to one past the
        // item count, with negative counts taken as 0, so these cursors stay within the list.
        const auto runIdx = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n + 1));
        std::int64_t seqFloor = 1;
        if (runIdx < n)
            seqFloor = 1 +
                static_cast<std::int64_t>(
                    random() % static_cast<std::uint64_t>(std::max<std::int64_t>(runs[runIdx].itemCount, 0) + 1));
        const Cursor cursor{runIdx, seqFloor};
        const std::int64_t want = static_cast<std::int64_t>(random() % 12) - 1;
        const std::int64_t remaining = remainingFrom(runs, cursor);

        const BackwardPage plan = planBackwardPage(runs, cursor, want);
        std::int64_t covered = 0;
        for (const Fetch& f : plan.fetches) {
            const bool listed =
                std::any_of(runs.begin(), runs.end(), [&](const RunMeta& r) { return r.id == f.runId; });
            EXPECT_TRUE(listed);
            EXPECT_LT(f.page.from, f.page.to);
            EXPECT_GE(f.page.from, 1);
            covered += f.page.to - f.page.from;
        }
        // A page takes what was wanted or what is left, whichever is less, and a negative want
        // takes nothing. The next line ties the new cursor to it: nothing is skipped or fetched
        // twice.
        EXPECT_EQ(covered, std::min(std::max<std::int64_t>(want, 0), remaining));
        EXPECT_EQ(remainingFrom(runs, plan.cursor), remaining - covered);

        const Loaded loaded{
            static_cast<std::int64_t>(random() % 500), 0, static_cast<std::int64_t>(random() % 2'400'000), remaining};
        if (remaining >= 1) {
            // While messages remain, exactly one of the two holds; if both were false, the earlier
            // messages could not be reached.
            EXPECT_NE(needsMore(loaded), showLoadEarlier(loaded));
        } else {
            EXPECT_FALSE(needsMore(loaded) || showLoadEarlier(loaded));
        }
    }
}

TEST(LatestReply, PicksTheNewestCompleteAssistantAnswer) {
    using C = ReplyCandidate;
    // Text of white space alone does not count as an answer.
    const C blank{9, "message", "assistant", "complete", " \n\t ", std::nullopt, std::nullopt};
    EXPECT_EQ(LatestReply::pickIndex({blank}), std::nullopt);

    const std::vector<C> list{
        {3, "message", "assistant", "complete", "old", std::nullopt, std::nullopt},
        {7, "message", "assistant", "complete", "first of two", std::nullopt, false},
        {7, "message", "assistant", "complete", "second of two", "voice", std::nullopt},
        {8, "message", "assistant", "streaming", "still writing", std::nullopt, std::nullopt},
        {9, "message", "user", "complete", "from the user", std::nullopt, std::nullopt},
        {10, "message", "assistant", "complete", "taken back", std::nullopt, true},
        {11, "thinking", "assistant", "complete", "thought", std::nullopt, std::nullopt},
        {12, "message", "assistant", "complete", std::nullopt, std::nullopt, std::nullopt},
        blank,
    };
    // The highest number among the qualifying entries wins, and of the two with 7 the earlier in
    // the list. The entries numbered 8 to 12 each fail one condition: status, role, the final
    // flag, kind or text. That flag may be absent or false.
    EXPECT_EQ(LatestReply::pickIndex(list), 1u);
    EXPECT_EQ(LatestReply::pick(list)->text, "first of two");
    EXPECT_EQ(LatestReply::pick({}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
