#include "core/chat/PeekPresenter.h"

#include <gtest/gtest.h>

#include <random>

namespace quillmere::core {
namespace {

using PeekPresenter::step;

TEST(PeekPresenter, SettlesShowsRestsAndStaysDismissed) {
    const std::optional<std::string> p = "p";
    const std::optional<std::string> rev = "r1";
    PeekStep s = step(PeekState{}, p, rev, 3, 10, false);
    EXPECT_FALSE(s.state.visible);
    EXPECT_EQ(s.state.pending, p);
    EXPECT_NEAR(*s.wakeIn, 0.22, 1e-9);

    s = step(s.state, p, rev, 3, 10.22, false);
    EXPECT_TRUE(s.state.visible);
    EXPECT_EQ(s.state.phase, p);
    EXPECT_EQ(s.state.episode, 1);
    EXPECT_EQ(s.wakeIn, 3);

    s = step(s.state, p, rev, 3, 13.22, false);
    EXPECT_FALSE(s.state.visible);
    EXPECT_EQ(s.state.dismissed, p);
    EXPECT_EQ(s.state.hiddenAt, 13.22);
    EXPECT_EQ(s.wakeIn, std::nullopt);

    s = step(s.state, p, rev, 3, 14, false);
    EXPECT_FALSE(s.state.visible);
    EXPECT_EQ(s.state.pending, std::nullopt);
    EXPECT_EQ(s.wakeIn, std::nullopt);

    s = step(s.state, std::nullopt, rev, 3, 14.1, false);
    EXPECT_EQ(s.state.dismissed, std::nullopt);
    s = step(s.state, p, rev, 3, 14.2, false);
    EXPECT_EQ(s.state.pending, p);
}

TEST(PeekPresenter, MinimumTimesAndDismiss) {
    PeekState shown;
    shown.visible = true;
    shown.phase = "p";
    shown.shownAt = 20;
    shown.movedAt = 20;
    shown.episode = 1;

    PeekStep s = step(shown, std::nullopt, std::nullopt, 3, 20.5, false);
    EXPECT_TRUE(s.state.visible);
    EXPECT_NEAR(*s.wakeIn, 0.7, 1e-9);
    s = step(s.state, std::nullopt, std::nullopt, 3, 21.2, false);
    EXPECT_FALSE(s.state.visible);
    EXPECT_EQ(s.state.hiddenAt, 21.2);

    s = step(shown, "p", std::nullopt, 3, 20.1, true);
    EXPECT_FALSE(s.state.visible);
    EXPECT_EQ(s.state.dismissed, "p");
    EXPECT_EQ(s.wakeIn, std::nullopt);

    PeekState hidden;
    hidden.hiddenAt = 30;
    hidden.dismissed = "old";
    s = step(hidden, "q", std::nullopt, 3, 30.1, false);
    EXPECT_NEAR(*s.wakeIn, 0.5, 1e-9);
    s = step(s.state, "q", std::nullopt, 3, 30.32, false);
    EXPECT_FALSE(s.state.visible);
    s = step(s.state, "q", std::nullopt, 3, 30.6, false);
    EXPECT_TRUE(s.state.visible);
    EXPECT_EQ(s.state.dismissed, "old");
}

TEST(PeekPresenter, RevisionsKeepItUpAndPhaseChangesMoveIt) {
    PeekStep s = step(PeekState{}, "p", "0", 3, 0, false);
    s = step(s.state, "p", "0", 3, 0.22, false);
    ASSERT_TRUE(s.state.visible);
    for (int i = 1; i <= 10; ++i) {
        s = step(s.state, "p", std::to_string(i), 3, 0.22 + i, false);
        EXPECT_TRUE(s.state.visible) << i;
    }
    EXPECT_FALSE(PeekPresenter::acceptsOpen(s.state, 0.5));
    EXPECT_TRUE(PeekPresenter::acceptsOpen(s.state, 0.22 + 0.6));
    s = step(s.state, "q", "10", 3, 11, false);
    EXPECT_EQ(s.state.phase, "q");
    EXPECT_EQ(s.state.movedAt, 11);
    EXPECT_FALSE(PeekPresenter::acceptsOpen(s.state, 11.5));
    EXPECT_TRUE(PeekPresenter::acceptsOpen(s.state, 11.6));
    EXPECT_FALSE(PeekPresenter::acceptsOpen(PeekState{}, 100));

    const PeekState o = PeekPresenter::opened(s.state, "q", "11", 12);
    EXPECT_FALSE(o.visible);
    EXPECT_EQ(o.dismissed, "q");
    EXPECT_EQ(o.revision, "11");
    EXPECT_EQ(o.revisionAt, 12);
    EXPECT_EQ(o.hiddenAt, s.state.hiddenAt);
    EXPECT_EQ(o.episode, s.state.episode);
}

TEST(PeekPresenter, PropertyOverRandomInputs) {
    std::mt19937_64 random(7);
    const std::optional<std::string> phases[] = {std::nullopt, "a", "b", "c"};
    const std::optional<std::string> revisions[] = {std::nullopt, "1", "2"};
    for (int run = 0; run < 300; ++run) {
        PeekState state;
        double now = 0;
        for (int i = 0; i < 60; ++i) {
            now += static_cast<double>(random() % 1500) / 1000.0;
            const double dwell = static_cast<double>(random() % 5000) / 1000.0 - 1.0;  // some not positive
            const PeekStep s =
                step(state, phases[random() % 4], revisions[random() % 3], dwell, now, random() % 5 == 0);
            if (s.wakeIn) {
                EXPECT_GT(*s.wakeIn, 0.0);
            }
            if (s.state.visible) {
                EXPECT_TRUE(s.state.phase.has_value());
            }
            state =
                random() % 10 == 0 ? PeekPresenter::opened(s.state, phases[random() % 4], std::nullopt, now) : s.state;
        }
    }
}

}  // namespace
}  // namespace quillmere::core
