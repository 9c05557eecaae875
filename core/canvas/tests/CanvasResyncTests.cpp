/*
 * Fixes the numbers behind canvas resubscription, stalled revisions and catch-up marks by calling
 * the functions directly with plain values, including both ends of the 64-bit range.
 */
#include "core/canvas/CanvasResync.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmere::core {
namespace {

TEST(CanvasResync, Delays) {
    // The delay doubles from 1 at attempt 1 to 16 at attempt 5; attempt 6 would give 32 and is
    // held at 30. Attempts of zero or less wait as long as the first.
    const std::vector<std::pair<std::int64_t, double>> cases = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 16},
        {6, 30}, {7, 30}, {std::numeric_limits<std::int64_t>::max(), 30},
        {std::numeric_limits<std::int64_t>::min(), 1}};
    for (const auto& [attempt, want] : cases)
        EXPECT_DOUBLE_EQ(CanvasResync::resubscribeDelay(attempt), want) << attempt;
    EXPECT_DOUBLE_EQ(CanvasResync::minGap, 1.5);
    EXPECT_DOUBLE_EQ(CanvasResync::revGrace, 3.0);
}

TEST(CanvasResync, Stalls) {
    EXPECT_TRUE(CanvasResync::revStalled(100, std::nullopt));
    EXPECT_TRUE(CanvasResync::revStalled(100, 99));
    EXPECT_FALSE(CanvasResync::revStalled(100, 100));
    EXPECT_FALSE(CanvasResync::revStalled(100, 101));
}

TEST(CanvasCatchUp, Marks) {
    EXPECT_EQ(CanvasCatchUp::trustedMark(123, 1), 0);
    EXPECT_EQ(CanvasCatchUp::trustedMark(123, 2), 123);
    // The result is the mark less 60000, never below 0, and the smallest integer must not wrap
    // around.
    EXPECT_EQ(CanvasCatchUp::fromSeq(60000), 0);
    EXPECT_EQ(CanvasCatchUp::fromSeq(60001), 1);
    EXPECT_EQ(CanvasCatchUp::fromSeq(std::numeric_limits<std::int64_t>::min()), 0);
    EXPECT_EQ(CanvasCatchUp::fromSeq(std::numeric_limits<std::int64_t>::max()),
        std::numeric_limits<std::int64_t>::max() - 60000);
    // The entry 5 is flagged true and passed over, which leaves 4.
    EXPECT_EQ(CanvasCatchUp::confirmedMark(false, {{5, true}, {3, false}, {4, false}}), 4);
    EXPECT_EQ(CanvasCatchUp::confirmedMark(false, {{5, true}}), std::nullopt);
    EXPECT_EQ(CanvasCatchUp::confirmedMark(true, {{3, false}}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
