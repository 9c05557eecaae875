/*
 * Checks how the limbs of a drawn tree move from one state to the next. A motion is built from a
 * tree, the branches that are leaving it and, when one exists, the previous motion, whose drawn
 * pose the new one takes over. Repeated calls to step then carry the limbs towards their targets,
 * while settle puts them there at once. The tests look at poses and delays, often after a known
 * number of steps of 1/90 second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/tree/TreeMotion.h"

using namespace quillmere::core;

namespace {

using Node = TaskTree::Node;

Node node(std::string id, std::optional<std::string> parent = std::nullopt) {
    return Node{id, std::move(parent), id, false, TaskTree::Status::quiet};
}

bool finite(const TreeMotion& m) {
    auto ok = [](Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!std::isfinite(m.trunkStretch)) return false;
    for (const auto& l : m.limbs) {
        if (!ok(l.origin) || !ok(l.vOrigin) || !std::isfinite(l.yaw) || !std::isfinite(l.pitch) ||
            !std::isfinite(l.scale) || !std::isfinite(l.leaf) || !std::isfinite(l.moving) || !std::isfinite(l.vYaw) ||
            !std::isfinite(l.vPitch) || !std::isfinite(l.vScale) || !std::isfinite(l.delay))
            return false;
    }
    return true;
}

// The size check comes first because the loop indexes both lists; as an ASSERT it leaves this
// helper, not the calling test. Velocities are not compared.
void expectClose(const TreeMotion& a, const TreeMotion& b) {
    ASSERT_EQ(a.limbs.size(), b.limbs.size());
    EXPECT_NEAR(a.trunkStretch, b.trunkStretch, 1e-5);
    for (std::size_t i = 0; i < a.limbs.size(); ++i) {
        const auto &x = a.limbs[i], &y = b.limbs[i];
        EXPECT_NEAR(x.yaw, y.yaw, 1e-5);
        EXPECT_NEAR(x.scale, y.scale, 1e-5);
        EXPECT_NEAR(x.leaf, y.leaf, 1e-5);
        EXPECT_NEAR(x.delay, y.delay, 1e-5);
        EXPECT_NEAR(x.origin.y, y.origin.y, 1e-4);
    }
}

const TaskTree smallTree{std::vector<Node>{node("a"), node("a1", "a"), node("b")}};

}  // namespace

TEST(TreeMotion, BuildsOneLimbPerBranchThenTheTop) {
    const TreeMotion m(smallTree, {}, false);
    ASSERT_EQ(m.limbs.size(), 4u);
    EXPECT_EQ(m.limbs[3].id, TreeMotion::topId);
    // Parent is an index into limbs, with -1 for a limb that has no parent branch.
    EXPECT_EQ(m.limb("a1")->parent, 0);
    EXPECT_EQ(m.limb("a")->parent, -1);
    EXPECT_EQ(*m.tip(3), m.limbs[3].origin);
    // The tip rebuilt from the limb frame is the branch's tip.
    const auto& a = *smallTree.branch("a");
    const Vec3 tip = *m.tip(0);
    EXPECT_NEAR(tip.x, a.p3.x, 1e-4);
    EXPECT_NEAR(tip.y, a.p3.y, 1e-4);
    EXPECT_NEAR(tip.z, a.p3.z, 1e-4);
    EXPECT_FALSE(m.tip(4));
    EXPECT_FALSE(m.tip(-1));
    EXPECT_FALSE(m.isMoving());
    EXPECT_FALSE(m.hasGhosts());
    EXPECT_TRUE(m.ghostsGone());
    EXPECT_FLOAT_EQ(m.trunkTop, smallTree.trunk[3].y);
}

TEST(TreeMotion, StepSplitsIntoSubStepsAndIgnoresBadTimes) {
    const TreeMotion start(smallTree, {}, true);
    TreeMotion big = start, small = start;
    // A single long step covers no more than 0.1 s: 0.25 s ends where nine steps of 1/90 s do.
    big.step(0.25f);
    for (int i = 0; i < 9; ++i) small.step(1.0f / 90);
    expectClose(big, small);
    // A bad or tiny time must leave the whole state as it was, so that NaN cannot enter the
    // positions.
    for (float dt : {0.0f, -1.0f, 1e-6f, std::numeric_limits<float>::quiet_NaN()}) {
        TreeMotion m = start;
        EXPECT_EQ(m.step(dt), 0);
        EXPECT_EQ(m, start);
    }
    TreeMotion idle(smallTree, {}, false);
    EXPECT_EQ(idle.step(0.05f), 0);  // nothing to arrive
}

TEST(TreeMotion, IntroFillsCrownsFromTheBottomUp) {
    const TaskTree tree{std::vector<Node>{node("a")}};
    TaskTree::Branch b = tree.branches[0];
    TaskTree shaped = tree;
    shaped.branches[0].crown.y = 10;
    TreeMotion m(shaped, {}, true);
    EXPECT_FLOAT_EQ(m.limbs[0].delay, 0.35f);
    // The limb stands at full size from the start; only its leaves wait for the delay of 0.35 s.
    EXPECT_EQ(m.limbs[0].scale, 1);
    for (int i = 0; i < 31; ++i) m.step(1.0f / 90);  // 0.344 s
    EXPECT_EQ(m.limbs[0].leaf, 0);
    for (int i = 0; i < 2; ++i) m.step(1.0f / 90);  // past 0.35 s
    EXPECT_GT(m.limbs[0].leaf, 0);
}

TEST(TreeMotion, YawSwingsTheShortWay) {
    const TaskTree tree{std::vector<Node>{node("a")}};
    TaskTree from = tree, to = tree;
    from.branches[0].heading = 3;
    to.branches[0].heading = -3;
    TreeMotion m(to, {}, TreeMotion(from, {}, false), 0);
    m.settle();
    // settle takes the branch's own heading, -3, whereas stepping below ends at the same direction
    // a full turn higher.
    EXPECT_FLOAT_EQ(m.limbs[0].yaw, -3);
    TreeMotion moving(to, {}, TreeMotion(from, {}, false), 0);
    float extreme = 3;
    for (int i = 0; i < 300; ++i) {
        moving.step(1.0f / 90);
        extreme = std::max(extreme, moving.limbs[0].yaw);
    }
    // -3 is reached as 2π - 3 ≈ 3.283: a turn of about 0.283 rad.
    EXPECT_NEAR(moving.limbs[0].yaw, 3 + 0.2831853f, 1e-3);
    EXPECT_LT(extreme, 3.4f);
}

TEST(TreeMotion, NewBranchesGrowGenerationByGeneration) {
    const TaskTree before{std::vector<Node>{node("a")}};
    const TaskTree after{std::vector<Node>{node("a"), node("n", "a"), node("nn", "n")}};
    const TreeMotion old(before, {}, false);
    TreeMotion m(after, {}, old, 0.5f);
    // The 0.5 passed in plus 0.12 for the first new generation, then 0.32 more for its child.
    EXPECT_FLOAT_EQ(m.limb("n")->delay, 0.62f);
    EXPECT_FLOAT_EQ(m.limb("nn")->delay, 0.94f);
    EXPECT_EQ(m.limb("n")->scale, 0);
    EXPECT_FALSE(m.limb("n")->arrived);
    std::int64_t arrived = 0;
    for (int i = 0; i < 900; ++i) arrived += m.step(1.0f / 90);
    // step returns how many limbs arrived in it, so each new limb is counted once and a, which was
    // already there, not at all.
    EXPECT_EQ(arrived, 2);
    EXPECT_TRUE(m.limb("nn")->arrived);
    m.settle();
    EXPECT_FALSE(m.isMoving());
}

TEST(TreeMotion, LongerBranchKeepsItsDrawnLength) {
    const TaskTree before{std::vector<Node>{node("a")}};
    TaskTree after = before;
    after.branches[0].p3 = before.branches[0].p0 + (before.branches[0].p3 - before.branches[0].p0) * 2;
    TreeMotion m(after, {}, TreeMotion(before, {}, false), 0);
    // The target is twice as long, so half the scale draws the same length as before and the
    // branch does not jump.
    EXPECT_NEAR(m.limb("a")->scale, 0.5f, 1e-5);
    for (int i = 0; i < 400; ++i) m.step(1.0f / 90);
    EXPECT_NEAR(m.limb("a")->scale, 1, 0.01);
}

TEST(TreeMotion, GhostsFadeThenShrinkAndSettle) {
    const TaskTree before{std::vector<Node>{node("a"), node("gone", "a")}};
    const TaskTree after{std::vector<Node>{node("a")}};
    const TreeMotion old(before, {}, false);
    TreeMotion m(after, {*before.branch("gone")}, old, 0);
    EXPECT_TRUE(m.hasGhosts());
    EXPECT_FALSE(m.ghostsGone());
    EXPECT_EQ(m.visibleGhosts(), (std::set<std::string>{"gone"}));
    EXPECT_EQ(m.limb("gone")->parent, 0);
    m.step(0.1f);
    EXPECT_EQ(m.limb("gone")->scale, 1);  // leaves go first
    EXPECT_TRUE(m.isMoving());
    for (int i = 0; i < 300; ++i) m.step(1.0f / 90);
    EXPECT_TRUE(m.visibleGhosts().empty());
    EXPECT_TRUE(m.ghostsGone());

    // settle skips the fade and the shrinking and leaves the ghost in the list at zero size.
    TreeMotion settled(after, {*before.branch("gone")}, old, 0);
    settled.settle();
    EXPECT_EQ(settled.limb("gone")->scale, 0);
    EXPECT_EQ(settled.limb("gone")->leaf, 0);
    EXPECT_FALSE(settled.isMoving());
    EXPECT_TRUE(settled.ghostsGone());
}

TEST(TreeMotion, RandomStepsNeverGiveNaN) {
    const TaskTree a{std::vector<Node>{node("a"), node("a1", "a"), node("b"), node("b1", "b")}};
    const TaskTree b{std::vector<Node>{node("b"), node("c", "b"), node("c1", "c")}};
    TreeMotion m(b, {*a.branch("a"), *a.branch("a1")}, TreeMotion(a, {}, true), 0.2f);
    std::mt19937 rng(38);
    std::uniform_real_distribution<float> time(0, 0.2f);
    const float odd[] = {0, -1, std::numeric_limits<float>::quiet_NaN(), 10, std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 10000; ++i) {
        // Every seventh step takes the next odd value: step 7 gets -1, step 14 NaN, step 21 ten
        // seconds and step 28 infinity.
        const float dt = i % 7 == 0 ? odd[(i / 7) % 5] : time(rng);
        m.step(dt);
        // Every 500 steps the motion is rebuilt from one still under way; the new one is complete
        // before it replaces m, so it can read the old m.
        if (i % 500 == 0) m = TreeMotion(i % 1000 == 0 ? a : b, {}, m, 0.1f);
        ASSERT_TRUE(finite(m)) << "after step " << i;
    }
}
