#include "core/chat/StatusFaces.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

TEST(ProgressFace, ClockFractionAndOverrun) {
    const std::int64_t now = 1'700'000'000'000;
    auto face = [&](std::int64_t elapsed, std::optional<std::int64_t> expected) {
        return ProgressFace::face(RunProgress{now - elapsed, expected}, now);
    };
    const auto f = face(130'000, 300'000);
    EXPECT_EQ(f.clock, "2:10 of about 5:00");
    ASSERT_TRUE(f.fraction);
    EXPECT_NEAR(*f.fraction, 0.4333, 0.0001);
    EXPECT_FALSE(f.over);
    EXPECT_EQ(face(300'000, 300'000), (ProgressFace::Face{"5:00 of about 5:00", 1.0, false}));
    EXPECT_EQ(face(300'001, 300'000), (ProgressFace::Face{"5:00, longer than usual", 1.0, true}));
    EXPECT_EQ(face(-5'000, 60'000), (ProgressFace::Face{"0:00 of about 1:00", 0.0, false}));
    EXPECT_EQ(face(65'000, std::nullopt), (ProgressFace::Face{"1:05", std::nullopt, false}));
    EXPECT_EQ(face(3'725'000, 0), (ProgressFace::Face{"62:05", std::nullopt, false}));
    EXPECT_EQ(face(999, -10), (ProgressFace::Face{"0:00 of about 0:00", std::nullopt, false}));
    // Times far apart saturate rather than overflow.
    const auto far = ProgressFace::face(RunProgress{std::numeric_limits<std::int64_t>::min(), 1}, now);
    EXPECT_TRUE(far.over);
}

TEST(FoldRow, SummarizingTexts) {
    const std::int64_t now = 1'000'000;
    using F = FoldRow::Face;
    EXPECT_EQ(FoldRow::face("running", now - 65'000, std::nullopt, 120'000, std::nullopt, now),
        (F{"Summarizing earlier messages \u00B7 1:05 of about 2:00", 65.0 / 120.0, false}));
    EXPECT_EQ(FoldRow::face("running", std::nullopt, std::nullopt, std::nullopt, true, now),
        (F{"Summarizing earlier messages \u00B7 0:00", std::nullopt, false}));
    EXPECT_EQ(FoldRow::face("complete", std::nullopt, 400, std::nullopt, true, now),
        (F{"Summarizing was cut short", std::nullopt, false}));
    EXPECT_EQ(FoldRow::face("complete", std::nullopt, 0, std::nullopt, std::nullopt, now),
        (F{"Earlier messages summarized", std::nullopt, false}));
    const std::pair<std::int64_t, const char*> durations[] = {
        {400, "1s"}, {59'499, "59s"}, {59'500, "1 min 00s"}, {90'000, "1 min 30s"}, {125'400, "2 min 05s"}};
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(FoldRow::face("complete", std::nullopt, ms, std::nullopt, false, now).text,
            std::string("Earlier messages summarized \u00B7 ") + text);
    ItemDoc item(1, 1, ItemKind::compaction, "complete", 0);
    item.duration_ms = 12'000;
    EXPECT_EQ(FoldRow::face(item, now).text, "Earlier messages summarized \u00B7 12s");
}

TEST(ThinkingFace, PicksTheLook) {
    EXPECT_EQ(thinkingFace("streaming", std::nullopt, false), ThinkingFace::live);
    EXPECT_EQ(thinkingFace("streaming", false, true), ThinkingFace::stopped);
    EXPECT_EQ(thinkingFace("complete", true, false), ThinkingFace::stopped);
    EXPECT_EQ(thinkingFace("complete", std::nullopt, false), ThinkingFace::done);
    EXPECT_EQ(fromString<ThinkingFace>("stopped"), ThinkingFace::stopped);
    EXPECT_EQ(fromString<ThinkingFace>("Live"), std::nullopt);
    EXPECT_EQ(toString(ThinkingFace::done), "done");
}

TEST(StatusHold, HoldsAClearedLineBriefly) {
    using S = StatusHold::State;
    const std::optional<std::string> r1 = "r1";
    auto out = StatusHold::step(S{}, "A", r1, true, 0);
    EXPECT_EQ(out, (StatusHold::Output{S{"A", true, r1, std::nullopt}, "A", true, false, std::nullopt}));

    out = StatusHold::step(out.state, std::nullopt, r1, true, 100);
    EXPECT_EQ(out, (StatusHold::Output{S{"A", true, r1, 100}, "A", true, false, 350}));
    out = StatusHold::step(out.state, std::nullopt, r1, true, 349);
    EXPECT_EQ(out.show, "A");
    EXPECT_EQ(out.wakeAt, 350);
    out = StatusHold::step(out.state, std::nullopt, r1, true, 350);
    EXPECT_EQ(out, (StatusHold::Output{S{"A", true, r1, 100}, std::nullopt, true, false, std::nullopt}));

    const auto other = StatusHold::step(S{"A", true, r1, std::nullopt}, std::nullopt, "r2", true, 120);
    EXPECT_EQ(other,
        (StatusHold::Output{S{std::nullopt, false, "r2", std::nullopt}, std::nullopt, false, false, std::nullopt}));

    const auto ended = StatusHold::step(S{"A", true, r1, std::nullopt}, "B", r1, false, 500);
    EXPECT_EQ(ended, (StatusHold::Output{S{std::nullopt, false, r1, std::nullopt}, "B", false, true, std::nullopt}));
    EXPECT_FALSE(StatusHold::step(ended.state, std::nullopt, r1, false, 600).closing);
    // Two missing rows count as the same row.
    EXPECT_TRUE(StatusHold::step(S{"A", true, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, true, 0).keep);
}

}  // namespace
}  // namespace quillmere::core
