/*
 * Checks how a wanted story count and the latest Progress record turn into preset choices,
 * captions, button labels, time limits and status texts. The functions get everything as
 * arguments, the time included, so no test waits or reads a clock. Records are built by hand until
 * the last test, which sends them through the wire coders and so ties the member names to the JSON
 * keys.
 */
#include "core/orvo/DiscoverFold.h"

#include "core/documents/CoreError.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using namespace quillmere::core::DiscoverFold;

namespace {

// Leaves at, done, total and busy at their defaults, which is enough for endText and finished.
Progress record(std::string phase, std::optional<std::int64_t> target = std::nullopt,
    std::optional<std::int64_t> reached = std::nullopt) {
    Progress p;
    p.phase = std::move(phase);
    p.target = target;
    p.reached = reached;
    return p;
}

TEST(DiscoverFold, Presets) {
    EXPECT_TRUE(presets(5).empty());
    EXPECT_TRUE(presets(-3).empty());
    // Half rounds up, so 7 gives 4. A fixed step equal to Half is dropped: 10 has no separate 5,
    // and 50 has no separate 25. Entries stay in rising order, which puts Half before 5 here but
    // after 25 at 51.
    EXPECT_EQ(presets(6), (std::vector<Preset>{{"Half", 3}, {"5", 5}, {"All", 6}}));
    EXPECT_EQ(presets(7), (std::vector<Preset>{{"Half", 4}, {"5", 5}, {"All", 7}}));
    EXPECT_EQ(presets(10), (std::vector<Preset>{{"Half", 5}, {"All", 10}}));
    EXPECT_EQ(presets(50), (std::vector<Preset>{{"5", 5}, {"10", 10}, {"Half", 25}, {"All", 50}}));
    EXPECT_EQ(presets(51), (std::vector<Preset>{{"5", 5}, {"10", 10}, {"25", 25}, {"Half", 26}, {"All", 51}}));
}

TEST(DiscoverFold, Caption) {
    // The wanted count picks the row, which holds the number of entries and how many of them are
    // stacks. {7, 2} leaves 7 - 2 = 5 single stories, so the 2 stacks cover 40 - 5 = 35.
    const Scale scale{40, {{}, {1, 1}, {7, 0}, {3, 3}, {7, 2}, {1, 2, 3}}};
    EXPECT_EQ(caption(0, 1, scale), "Nothing to fold yet");
    EXPECT_EQ(caption(40, 40, scale), "Every story on its own");
    EXPECT_EQ(caption(2, 40, scale), "7 stories on their own");
    EXPECT_EQ(caption(1, 40, scale), "1 stack covering 40");
    EXPECT_EQ(caption(3, 40, scale), "3 stacks covering 40");
    EXPECT_EQ(caption(4, 40, scale), "5 stories and 2 stacks covering 35");
    // The plain wording is the fallback when no row can be used: three values at 5, no row at 9 or
    // -1, a scale for 40 asked about 41, or no scale.
    EXPECT_EQ(caption(5, 40, scale), "Fold 40 stories into 5");
    EXPECT_EQ(caption(9, 40, scale), "Fold 40 stories into 9");
    EXPECT_EQ(caption(-1, 40, scale), "Fold 40 stories into -1");
    EXPECT_EQ(caption(2, 41, scale), "Fold 41 stories into 2");
    EXPECT_EQ(caption(10, 40, std::nullopt), "Fold 40 stories into 10");
    EXPECT_EQ(caption(1, 40, Scale{40, {{}, {2, 1}}}), "1 story and 1 stack covering 39");
    // INT64_MIN - 1 would overflow, so such a row has to be turned down before the subtraction.
    EXPECT_EQ(caption(1, 40, Scale{40, {{}, {INT64_MIN, 1}}}), "Fold 40 stories into 1");
}

TEST(DiscoverFold, Action) {
    EXPECT_EQ(action(10, 40, 10, true), (ActionButton{"Fold", true}));
    EXPECT_EQ(action(10, 40, 12, true), (ActionButton{"Fold", false}));
    EXPECT_EQ(action(40, 40, 10, true), (ActionButton{"Show all 40", false}));
    EXPECT_EQ(action(40, 40, 40, true), (ActionButton{"Show all 40", false}));
    // A wanted count above the total still shows the total, 40 and not 45.
    EXPECT_EQ(action(45, 40, 45, true), (ActionButton{"Show all 40", true}));
    EXPECT_EQ(action(40, 40, 40, false), (ActionButton{"Every story is showing", true}));
    EXPECT_EQ(action(0, 1, 3, true), (ActionButton{"Fold", true}));
}

TEST(DiscoverFold, LimitsAndEndTexts) {
    EXPECT_EQ(limit(std::nullopt), 180);
    EXPECT_EQ(limit("queued"), 1200);
    EXPECT_EQ(limit("themes"), 360);
    EXPECT_EQ(limit("writing"), 360);
    EXPECT_EQ(limit("folding"), 120);
    EXPECT_EQ(limit("done"), 180);
    Progress p = record("failed");
    p.reason = "deadline";
    EXPECT_EQ(endText(p), "Folding took too long. Your brief is unchanged.");
    p.reason = "other";
    EXPECT_EQ(endText(p), "Couldn\u2019t fold right now. Your brief is unchanged.");
    p.reason.reset();
    // The same apostrophe as three UTF-8 bytes; the last hex escape ends there because t is no hex
    // digit.
    EXPECT_EQ(endText(p), "Couldn\xE2\x80\x99t fold right now. Your brief is unchanged.");
    EXPECT_EQ(endText(record("skipped")), "Your brief already fits.");
    // A finished fold gets a text when it stopped short, here at 8 against a target of 5. An exact
    // hit or missing numbers give none.
    EXPECT_EQ(endText(record("done", 5, 8)), "Folded to 8. Nothing else is related enough to stack.");
    EXPECT_EQ(endText(record("done", 8, 8)), std::nullopt);
    EXPECT_EQ(endText(record("done")), std::nullopt);
    EXPECT_EQ(endText(record("writing")), std::nullopt);
}

TEST(DiscoverFold, MatchingAndPhaseTexts) {
    const double since = 1'000'000;
    // The age is taken off since, so 5000 gives at = 995000. Whole numbers this small are exact in
    // a double, which lets the limit be tested to the unit.
    auto at = [&](std::string phase, double age, std::optional<std::int64_t> target = std::nullopt) {
        Progress p;
        p.phase = std::move(phase);
        p.at = since - age;
        p.target = target;
        return p;
    };
    // Age 5000 still counts, 5001 is too old. A record without a target fits a wanted 3, but one
    // with target 4 fits neither 3 nor a missing target.
    EXPECT_EQ(progress(at("themes", 5000), since, 3), at("themes", 5000));
    EXPECT_FALSE(progress(at("themes", 5001), since, 3));
    EXPECT_FALSE(progress(at("themes", 0, 4), since, 3));
    EXPECT_FALSE(progress(at("themes", 0, 4), since, std::nullopt));
    EXPECT_TRUE(progress(at("themes", 0, 4), since, 4));
    EXPECT_FALSE(progress(std::nullopt, since, 4));

    EXPECT_EQ(phaseText(at("themes", 0), since, false, 3), "Sending to your Mac");
    EXPECT_EQ(phaseText(std::nullopt, since, true, 3), "Waiting for your Mac");
    EXPECT_EQ(phaseText(at("themes", 6000), since, true, 3), "Waiting for your Mac");
    EXPECT_EQ(phaseText(at("themes", 4000), since, true, 3), "Finding what belongs together");
    // A fresh, unfinished record for another target means the Mac is occupied; a finished one
    // falls back to waiting, for 9 as for 3.
    EXPECT_EQ(phaseText(at("themes", 0, 9), since, true, 3), "Your Mac is finishing another fold");
    EXPECT_EQ(phaseText(at("themes", 0, 9), since, true, std::nullopt), "Your Mac is finishing another fold");
    EXPECT_EQ(phaseText(at("done", 0, 9), since, true, 3), "Waiting for your Mac");
    EXPECT_EQ(phaseText(at("done", 0, 3), since, true, 3), "Waiting for your Mac");
    Progress queued = at("queued", 0);
    // An unset busy reads like true; it takes an explicit false to get the other text.
    EXPECT_EQ(phaseText(queued, since, true, 3), "Your Mac is finishing its current update");
    queued.busy = true;
    EXPECT_EQ(phaseText(queued, since, true, 3), "Your Mac is finishing its current update");
    queued.busy = false;
    EXPECT_EQ(phaseText(queued, since, true, 3), "Your Mac has it");
    Progress writing = at("writing", 0, 3);
    EXPECT_EQ(phaseText(writing, since, true, 3), "Writing summaries");
    writing.total = 10;
    // A missing done counts as 0 and one above the total is capped, so 12 shows as 10 of 10. A
    // total of 0 drops the numbers.
    EXPECT_EQ(phaseText(writing, since, true, 3), "Writing summaries, 0 of 10");
    writing.done = 12;
    EXPECT_EQ(phaseText(writing, since, true, 3), "Writing summaries, 10 of 10");
    writing.done = 4;
    EXPECT_EQ(phaseText(writing, since, true, 3), "Writing summaries, 4 of 10");
    writing.total = 0;
    EXPECT_EQ(phaseText(writing, since, true, 3), "Writing summaries");
    EXPECT_EQ(phaseText(at("folding", 0), since, true, 3), "Folding");
    EXPECT_EQ(phaseText(at("mystery", 0), since, true, 3), "Folding");
}

TEST(DiscoverFold, ProgressCoding) {
    const auto p =
        JSONDecoder::wire().decode<Progress>(R"({"phase":"writing","at":12.5,"done":1,"total":4,"busy":false})");
    EXPECT_EQ(p.phase, "writing");
    EXPECT_EQ(p.at, 12.5);
    EXPECT_EQ(p.busy, false);
    EXPECT_EQ(JSONEncoder::wire().encode([] {
        Progress p = record("done");
        p.at = 5;
        return p;
    }()),
        R"({"at":5,"phase":"done"})");
    // Unlike the optional members, at must be present.
    EXPECT_THROW(JSONDecoder::wire().decode<Progress>(R"({"phase":"done"})"), CoreError);
    EXPECT_TRUE(record("skipped").finished());
    EXPECT_FALSE(record("folding").finished());
}

}  // namespace
