/*
 * Checks the arithmetic that turns a drag in an indented list into a move. The dragged row is
 * taken out with the deeper rows that follow it, and a slot or index counted in the remaining
 * rows, plus a wished depth, decides where the block goes back in and which parent and sibling it
 * gets; movePayload then reduces that target to the ids of the move. Fixed cases mostly use one
 * seven-row outline, and the random test recomputes parent and sibling with its own backward scans
 * and compares them with the target.
 */
#include "core/board/OutlinePlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace quillmere::core;
using namespace quillmere::core::OutlinePlacement;

namespace {

using Rows = std::vector<OutlineRow>;

// "a:0 b:1 c:0" style outlines.
Rows outline(std::initializer_list<std::pair<const char*, int>> rows) {
    Rows out;
    for (const auto& [id, depth] : rows) out.push_back(OutlineRow{id, depth});
    return out;
}

const Rows kSample = outline({{"a", 0}, {"a1", 1}, {"a2", 1}, {"a21", 2}, {"b", 0}, {"b1", 1}, {"c", 0}});

// The parent is the nearest earlier row that is shallower. The loop tests k before lowering it, so
// row 0 skips the loop and gets no parent.
std::optional<std::string> parentOf(const Rows& rows, std::size_t i) {
    for (std::size_t k = i; k-- > 0;)
        if (rows[k].depth < rows[i].depth) return rows[k].id;
    return std::nullopt;
}

std::optional<std::string> previousSibling(const Rows& rows, std::size_t i) {
    for (std::size_t k = i; k-- > 0;) {
        if (rows[k].depth == rows[i].depth) return rows[k].id;
        // A shallower row is the parent, so a row of equal depth before it belongs elsewhere and
        // is no sibling.
        if (rows[k].depth < rows[i].depth) return std::nullopt;
    }
    return std::nullopt;
}

bool validOutline(const Rows& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row may sit at most one level below the row before it, and the first must be at depth
        // 0.
        const std::int64_t limit = i == 0 ? 0 : rows[i - 1].depth + 1;
        if (rows[i].depth < 0 || rows[i].depth > limit) return false;
    }
    return true;
}

}  // namespace

TEST(OutlinePlacement, SubtreesBlocksAndCounts) {
    EXPECT_EQ(removeSubtree(kSample, "zz"), std::nullopt);
    const auto removed = removeSubtree(kSample, "a2");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->block, outline({{"a2", 1}, {"a21", 2}}));
    EXPECT_EQ(removed->rest, outline({{"a", 0}, {"a1", 1}, {"b", 0}, {"b1", 1}, {"c", 0}}));
    EXPECT_EQ(removed->origin, 2);
    EXPECT_EQ(subtreeSpan(kSample, 0), 4);
    EXPECT_EQ(subtreeSpan(kSample, 6), 1);
    EXPECT_EQ(subtreeSpan(kSample, 7), 0);
    EXPECT_EQ(subtreeSpan(kSample, -1), 0);
    EXPECT_EQ(blocksAt(kSample, 0), (std::vector<OutlineBlock>{{0, 3}, {4, 5}, {6, 6}}));
    // Block ends are inclusive. At depth 1 shallower rows such as a and b stand alone, while a21
    // stays with a2 as rows 2 to 3.
    EXPECT_EQ(blocksAt(kSample, 1), (std::vector<OutlineBlock>{{0, 0}, {1, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}}));
    EXPECT_EQ(blocksAt(outline({{"x", 2}, {"y", 3}}), 0), (std::vector<OutlineBlock>{{0, 1}}));
    EXPECT_EQ(maxDepth(kSample), 2);
    EXPECT_EQ(maxDepth({}), 0);
    EXPECT_EQ(pinnedRowCount(kSample, 0), 0);
    EXPECT_EQ(pinnedRowCount({}, 0), 0);
    // Counts the rows of the first n top-level blocks: one block is a with its three rows below,
    // two add b and b1 to make 6. A larger n stops at 7.
    EXPECT_EQ(pinnedRowCount(kSample, 1), 4);
    EXPECT_EQ(pinnedRowCount(kSample, 2), 6);
    EXPECT_EQ(pinnedRowCount(kSample, 3), 7);
    EXPECT_EQ(pinnedRowCount(kSample, 9), 7);
    EXPECT_TRUE(sameOutline(kSample, kSample));
    EXPECT_FALSE(sameOutline(kSample, outline({{"a", 0}})));
}

TEST(OutlinePlacement, Targets) {
    // Slots clamp; slot 0 forces the first row's depth; a slot past the last block goes to the end.
    const auto first = outlineTarget(kSample, "b", -1, 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->slot, 0);
    EXPECT_EQ(first->depth, 0);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(first->beforeID, "a");
    EXPECT_EQ(first->afterID, std::nullopt);
    EXPECT_EQ(first->rows, outline({{"b", 0}, {"b1", 1}, {"a", 0}, {"a1", 1}, {"a2", 1}, {"a21", 2}, {"c", 0}}));
    EXPECT_TRUE(first->changed);

    const auto last = outlineTarget(kSample, "a1", 99, 0);
    ASSERT_TRUE(last);
    // Without a1, six rows remain in three top-level blocks, so slot 99 becomes 3 and the index 6.
    EXPECT_EQ(last->slot, 3);
    EXPECT_EQ(last->index, 6);
    EXPECT_EQ(last->afterID, "c");
    EXPECT_EQ(last->parentID, std::nullopt);
    EXPECT_EQ(last->rows.back(), (OutlineRow{"a1", 0}));

    // Intent cut to the row before plus 1, and raised to the next row's depth.
    const auto deep = outlineTarget(kSample, "c", 6, 9);  // at the end, after b1: at most b1 + 1 = 2
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->depth, 2);
    EXPECT_EQ(deep->parentID, "b1");
    // Slots count blocks at the intended depth. At depth 1 a is a block by itself, so slot 1 is
    // index 1; at depth 0, as in the drop of b below, slot 1 comes after all of a, at index 4.
    const auto firstChild = outlineTarget(kSample, "c", 1, 1);  // before a1, at a1's depth
    ASSERT_TRUE(firstChild);
    EXPECT_EQ(firstChild->index, 1);
    EXPECT_EQ(firstChild->depth, 1);
    EXPECT_EQ(firstChild->parentID, "a");
    EXPECT_EQ(firstChild->beforeID, "a1");
    // An intent shallower than the row at the insertion point is raised to it.
    const auto raised = outlineTargetAt(kSample, "c", 0, 0);
    // With x taken out, deep at depth 1 is the first row, so the wished -3 becomes 1.
    const auto lifted = outlineTarget(outline({{"deep", 1}, {"x", 0}}), "x", 0, -3);
    ASSERT_TRUE(raised && lifted);
    EXPECT_EQ(lifted->depth, 1);

    // A row dropped back where it was.
    const auto same = outlineTarget(kSample, "b", 1, 0);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->changed);
    EXPECT_EQ(same->afterID, "a");

    // The first child of a parent names its following sibling as beforeID; the subtree keeps its shape.
    const auto child = outlineTargetAt(kSample, "a2", 1, 1);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parentID, "a");
    EXPECT_EQ(child->afterID, std::nullopt);
    EXPECT_EQ(child->beforeID, "a1");
    EXPECT_EQ(child->rows, outline({{"a", 0}, {"a2", 1}, {"a21", 2}, {"a1", 1}, {"b", 0}, {"b1", 1}, {"c", 0}}));
    const auto moved = outlineTargetAt(kSample, "a2", 99, 1);  // clamped to the end: a child of c
    ASSERT_TRUE(moved);
    // The index counts rows after a2 and a21 are gone: five remain, so 99 becomes 5.
    EXPECT_EQ(moved->index, 5);
    EXPECT_EQ(moved->parentID, "c");
    EXPECT_EQ(moved->rows.back(), (OutlineRow{"a21", 2}));
    EXPECT_EQ(outlineTargetAt(kSample, "nope", 0, 0), std::nullopt);

    // A region limits the top-level siblings looked at.
    const auto inRegion = outlineTargetAt(kSample, "c", 4, 0, IndexRange{4, 6});
    ASSERT_TRUE(inRegion);
    // The region starts at row 4, so a at row 0 is not seen as a sibling. The wider region below
    // reaches back to it.
    EXPECT_EQ(inRegion->afterID, std::nullopt);
    EXPECT_EQ(inRegion->beforeID, "b");
    EXPECT_EQ(outlineTargetAt(kSample, "c", 4, 0, IndexRange{-5, 99})->afterID, "a");
}

TEST(OutlinePlacement, PayloadStepsAndIntent) {
    OutlineTarget t;
    t.parentID = "p";
    t.afterID = "a";
    t.beforeID = "b";
    // afterID wins: beforeID is passed on just when there is no sibling before. The second
    // argument is the current parent, and parentChanged tells whether the target's differs.
    EXPECT_EQ(movePayload(t, std::string("p")), (MovePayload{false, "p", "a", std::nullopt}));
    EXPECT_EQ(movePayload(t, std::nullopt), (MovePayload{true, "p", "a", std::nullopt}));
    OutlineTarget top;
    top.beforeID = "b";
    EXPECT_EQ(movePayload(top, std::nullopt), (MovePayload{false, std::nullopt, std::nullopt, "b"}));
    EXPECT_EQ(movePayload(top, std::string("q")).parentChanged, true);

    // 16 / 10 is 1.6 steps. The count leaves 1 only beyond 0.5 + 0.2 on either side, above 1.7 or
    // below 0.3, so 1.6 stays at 1 and 1.8 becomes 2. Small shifts around the halfway point don't
    // flip it.
    EXPECT_EQ(stepsFor(16, 10, 1, 0.2), 1);
    EXPECT_EQ(stepsFor(18, 10, 1, 0.2), 2);
    EXPECT_EQ(stepsFor(-18, 10, 1, 0.2), -2);
    EXPECT_EQ(stepsFor(3, 10, 1, 0.2), 1);  // 0.3 is not below 1 - 0.5 - 0.2
    EXPECT_EQ(stepsFor(2, 10, 1, 0.2), 0);
    EXPECT_EQ(stepsFor(std::nan(""), 10, 4, 0.2), 4);
    EXPECT_EQ(stepsFor(5, 0, 4, 0.2), std::numeric_limits<std::int64_t>::max());  // an infinite travel
    EXPECT_EQ(stepsFor(1e300, 1, 0, 0.2), std::numeric_limits<std::int64_t>::max());

    const Rows rest = outline({{"a", 0}, {"b", 1}});
    // Depth plus intent is held between 0 and the deepest remaining row plus 1: 1 + 5 is cut to 2,
    // and 1 - 5 is raised to 0.
    EXPECT_EQ(clampIntent(1, 5, rest), 2);
    EXPECT_EQ(clampIntent(1, -5, rest), 0);
    EXPECT_EQ(clampIntent(1, 0, rest), 1);
    EXPECT_EQ(clampIntent(0, 0, {}), 0);

    const std::map<std::string, Rect> rects{{"a", {0, 10, 0, 1}}, {"b", {10, 30, 0, 1}}, {"c", {30, 40, 0, 1}}};
    const RectOf rectOf = [&](std::string_view id) -> std::optional<Rect> {
        auto it = rects.find(std::string(id));
        return it == rects.end() ? std::nullopt : std::optional<Rect>(it->second);
    };
    const Rows three = outline({{"a", 0}, {"b", 1}, {"c", 0}, {"d", 0}});
    const auto centers = blockCenters(three, blocksAt(three, 0), rectOf);
    ASSERT_EQ(centers.size(), 3u);
    // The block of a and b reaches from 0 to 30, so its center is 15. The last block, d, has no
    // rectangle and so no usable center.
    EXPECT_EQ(centers[0], 15);
    EXPECT_EQ(centers[1], 35);
    EXPECT_TRUE(std::isnan(centers[2]));
    EXPECT_TRUE(std::isnan(blockCenters(three, {{3, 9}}, rectOf)[0]));
    // The slot is the number of centers that are less than the position. An equal center doesn't
    // count, and neither does a NaN, since comparisons with it are false.
    EXPECT_EQ(slotFor(centers, 20), 1);
    EXPECT_EQ(slotFor(centers, 15), 0);
    EXPECT_EQ(slotFor(centers, 1e9), 2);
}

// Random valid outlines with random slots and intents, and random indices and depths.
TEST(OutlinePlacement, RandomOutlinesKeepTheirRows) {
    std::mt19937 rng(61106);
    for (int round = 0; round < 600; ++round) {
        Rows rows;
        const int n = 1 + static_cast<int>(rng() % 14);
        for (int i = 0; i < n; ++i) {
            const std::int64_t limit = i == 0 ? 0 : rows.back().depth + 1;
            rows.push_back(OutlineRow{"r" + std::to_string(i), static_cast<std::int64_t>(rng() % (limit + 1))});
        }
        const std::size_t dragged = rng() % rows.size();
        const std::string id = rows[dragged].id;
        const std::int64_t span = subtreeSpan(rows, static_cast<std::int64_t>(dragged));
        const Rows block(rows.begin() + static_cast<std::ptrdiff_t>(dragged),
            rows.begin() + static_cast<std::ptrdiff_t>(dragged) + span);
        auto sortedIds = [](Rows r) {
            std::vector<std::string> out;
            for (auto& x : r) out.push_back(x.id);
            std::sort(out.begin(), out.end());
            return out;
        };
        auto check = [&](const OutlineTarget& t, bool fromSlot) {
            const std::string context = "round " + std::to_string(round);
            ASSERT_EQ(sortedIds(t.rows), sortedIds(rows)) << context;
            const auto at = std::find_if(t.rows.begin(), t.rows.end(), [&](const OutlineRow& r) { return r.id == id; });
            const auto pos = static_cast<std::size_t>(at - t.rows.begin());
            // Keeps the indexing below inside the rows. A failed ASSERT returns from the lambda
            // alone, so the round goes on after it.
            ASSERT_LE(pos + block.size(), t.rows.size()) << context;
            for (std::size_t k = 0; k < block.size(); ++k) {
                EXPECT_EQ(t.rows[pos + k].id, block[k].id) << context;
                // The block must shift as a unit: if its first row goes from depth 1 to 0, a child
                // at 2 must end at 1.
                EXPECT_EQ(t.rows[pos + k].depth - t.depth, block[k].depth - block[0].depth) << context;
            }
            EXPECT_EQ(t.rows[pos].depth, t.depth);
            EXPECT_EQ(t.parentID, parentOf(t.rows, pos)) << context;
            EXPECT_EQ(t.afterID, previousSibling(t.rows, pos)) << context;
            EXPECT_EQ(t.changed, !sameOutline(t.rows, rows)) << context;
            // A drop by slot must give a valid outline and leave the parents of other rows alone,
            // so its depth has to fit both neighbours. Results by index and depth are not held to
            // this here.
            if (fromSlot) {
                EXPECT_TRUE(validOutline(t.rows)) << context;
                // No row outside the dragged subtree changes its parent.
                for (std::size_t k = 0; k < t.rows.size(); ++k) {
                    if (k >= pos && k < pos + block.size()) continue;
                    const auto old = std::find_if(
                        rows.begin(), rows.end(), [&](const OutlineRow& r) { return r.id == t.rows[k].id; });
                    EXPECT_EQ(parentOf(t.rows, k), parentOf(rows, static_cast<std::size_t>(old - rows.begin())))
                        << context;
                }
            }
        };
        const auto removed = removeSubtree(rows, id);
        ASSERT_TRUE(removed);
        const auto intent = static_cast<std::int64_t>(rng() % 6) - 1;
        // Runs from -1 to one past the number of rows, so clamping is exercised at both ends.
        const auto slot = static_cast<std::int64_t>(rng() % (rows.size() + 3)) - 1;
        // The intent counts from the block's own depth and is bounded by the rows that remain,
        // which is why the subtree is removed first.
        const auto target = outlineTarget(rows, id, slot, clampIntent(block[0].depth, intent, removed->rest));
        ASSERT_TRUE(target);
        check(*target, true);
        const auto index = static_cast<std::int64_t>(rng() % (rows.size() + 3)) - 1;
        const auto depth = static_cast<std::int64_t>(rng() % 4);
        const auto at = outlineTargetAt(rows, id, index, depth);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->slot, -1);
        check(*at, false);
    }
    // Malformed input never crashes.
    EXPECT_EQ(outlineTarget({}, "x", 0, 0), std::nullopt);
    EXPECT_TRUE(blocksAt({}, 0).empty());
    const Rows odd = outline({{"a", 3}, {"b", -2}, {"c", 7}});
    // Just the presence of a result is asked for here, with depths at the ends of the 64-bit
    // range, where adding or subtracting 1 could overflow.
    EXPECT_TRUE(outlineTarget(odd, "b", 5, INT64_MAX));
    EXPECT_TRUE(outlineTargetAt(odd, "c", INT64_MIN, INT64_MIN));
    EXPECT_EQ(slotFor({std::nan(""), 1}, std::nan("")), 0);
}
