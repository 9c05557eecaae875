/*
 * Exercises plain functions that decide when a connection should be probed, nudged or healed, and
 * when it counts as stalled. Functions for events take a state and return the next one, while the
 * others answer a question from a state. The tests chain these states by hand with made-up times,
 * so nothing waits on a real clock. Failures and heals build up in the state until the server is
 * heard again, which clears them.
 */
#include "core/sync/Liveness.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using namespace std::chrono_literals;
using Liveness::Time;

const Time t0 = Time{} + 36'000s;

TEST(LivenessTest, FreshStateProbesAndNudgesAtOnceButNotOffline) {
    const LiveState fresh;
    EXPECT_TRUE(Liveness::probeDue(fresh, t0, true, true));
    EXPECT_FALSE(Liveness::probeDue(fresh, t0, false, true));
    EXPECT_FALSE(Liveness::probeDue(fresh, t0, true, false));
    EXPECT_TRUE(Liveness::nudgeDue(fresh, t0));
    EXPECT_FALSE(Liveness::isStalled(fresh, true));
    EXPECT_FALSE(Liveness::healDue(fresh, t0, true));
}

TEST(LivenessTest, ProbeDueAfterFortyFiveSecondsOfTheLaterTime) {
    auto s = Liveness::onProbe(LiveState{}, t0);
    EXPECT_FALSE(Liveness::probeDue(s, t0 + 44s, true, true));
    EXPECT_TRUE(Liveness::probeDue(s, t0 + 45s, true, true));
    // Hearing the server moves the base to 20 s, so the next probe is due at 20 + 45 = 65 s and a
    // nudge at 20 + 30 = 50 s.
    s = Liveness::onServer(s, t0 + 20s);
    EXPECT_EQ(s.lastProbeAt, t0);
    EXPECT_FALSE(Liveness::probeDue(s, t0 + 64s, true, true));
    EXPECT_TRUE(Liveness::probeDue(s, t0 + 65s, true, true));
    EXPECT_FALSE(Liveness::nudgeDue(s, t0 + 49s));
    EXPECT_TRUE(Liveness::nudgeDue(s, t0 + 50s));
}

TEST(LivenessTest, HealsAtOnceThenAfterFiveThenEveryTen) {
    auto s = Liveness::onProbeFailed(LiveState{}, t0);
    EXPECT_TRUE(Liveness::healDue(s, t0, true));
    EXPECT_FALSE(Liveness::healDue(s, t0, false));
    // The number of heals so far picks the wait: none after the failure, 5 s after the first heal,
    // 10 s after each later one, giving 5, 15 and 25 s.
    s = Liveness::onHeal(s, t0);
    EXPECT_FALSE(Liveness::healDue(s, t0 + 4s, true));
    EXPECT_TRUE(Liveness::healDue(s, t0 + 5s, true));
    s = Liveness::onHeal(s, t0 + 5s);
    EXPECT_FALSE(Liveness::healDue(s, t0 + 14s, true));
    EXPECT_TRUE(Liveness::healDue(s, t0 + 15s, true));
    s = Liveness::onHeal(s, t0 + 15s);
    EXPECT_FALSE(Liveness::healDue(s, t0 + 24s, true));
    EXPECT_TRUE(Liveness::healDue(s, t0 + 25s, true));
}

TEST(LivenessTest, HungHealIsDueAtOnceAndKeepsTheCount) {
    auto s = Liveness::onHeal(Liveness::onProbeFailed(LiveState{}, t0), t0);
    // A hung heal drops the wait but not the count, so the heal at 1 s is the second and the next
    // is due at 1 + 10 = 11 s, not at 6 s.
    s = Liveness::onHealHung(s);
    EXPECT_EQ(s.heals, 1);
    EXPECT_TRUE(Liveness::healDue(s, t0, true));
    s = Liveness::onHeal(s, t0 + 1s);
    EXPECT_EQ(s.heals, 2);
    EXPECT_FALSE(Liveness::healDue(s, t0 + 10s, true));
    EXPECT_TRUE(Liveness::healDue(s, t0 + 11s, true));
    // The most distant past is compared, never subtracted from, even at the earliest clock reading.
    EXPECT_TRUE(Liveness::healDue(Liveness::onHealHung(s), Time::min(), true));
}

TEST(LivenessTest, GlyphFromTheSecondFailureAndNothingOffline) {
    auto s = Liveness::onProbeFailed(LiveState{}, t0);
    EXPECT_TRUE(Liveness::isStalled(s, true));
    EXPECT_FALSE(Liveness::showsGlyph(s, true));
    s = Liveness::onProbeFailed(s, t0 + 8s);
    EXPECT_TRUE(Liveness::showsGlyph(s, true));
    EXPECT_FALSE(Liveness::showsGlyph(s, false));
    EXPECT_FALSE(Liveness::isStalled(s, false));
    // Later failures keep the time of the first one.
    EXPECT_EQ(s.stalledSince, t0);
}

TEST(LivenessTest, StillStalledOnceAfterTwoMinutesUntilTheServerIsHeard) {
    EXPECT_FALSE(Liveness::stillStalledDue(LiveState{}, t0 + 500s));
    auto s = Liveness::onProbeFailed(LiveState{}, t0);
    // The two minutes run from the first failure at t0, so this one at 60 s does not delay the
    // report beyond 120 s.
    s = Liveness::onProbeFailed(s, t0 + 60s);
    EXPECT_FALSE(Liveness::stillStalledDue(s, t0 + 119s));
    EXPECT_TRUE(Liveness::stillStalledDue(s, t0 + 120s));
    s.reportedStill = true;
    EXPECT_FALSE(Liveness::stillStalledDue(s, t0 + 300s));
    s = Liveness::onServer(s, t0 + 301s);
    // Only the time the server was heard survives; the report mark is cleared too, so a later
    // stall can be reported again.
    EXPECT_EQ(s, (LiveState{t0 + 301s, std::nullopt, 0, 0, std::nullopt, std::nullopt, false}));
}

}  // namespace
}  // namespace quillmere::core
