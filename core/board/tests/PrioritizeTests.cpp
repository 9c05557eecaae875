/*
 * Pins down the wording, rounding and limits that Prioritize works out from a job document, a
 * summary or a board. Times go in as plain millisecond values, so no result depends on the real
 * clock. Several tests build one document with job() and then change it step by step, so a later
 * expectation rests on the fields set before it and the statements can't be reordered freely. The
 * expected strings are compared whole, punctuation included.
 */
#include "core/board/Prioritize.h"

#include "core/board/tests/BoardTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using board_test::task;

namespace {

// The default creation time is the zero point for LogViews: a view taken at 1'008'000 is 8 seconds
// into the job. The undo and sweep checks that need an age equal to the passed time give 0
// instead.
PrioritizeJobDoc job(PrioritizeJobState state, std::int64_t created = 1'000'000) {
    PrioritizeJobDoc j;
    j.state = state;
    j.created_at = created;
    return j;
}

}  // namespace

TEST(Prioritize, Numbers) {
    EXPECT_EQ(Prioritize::numberWord(0), "Zero");
    // Words end at twelve; larger and negative numbers come out as digits.
    EXPECT_EQ(Prioritize::numberWord(12), "Twelve");
    EXPECT_EQ(Prioritize::numberWord(13), "13");
    EXPECT_EQ(Prioritize::numberWord(-1), "-1");
    struct Case {
        std::int64_t ms;
        std::string clock;
    };
    // Time is rounded to the nearest second, so 59'500 gives 1:00 and 59'499 gives 0:59. Minutes
    // don't carry into hours, and negative time shows as 0:00. For INT64_MAX the last 807 ms round
    // up to reach second 56; adding 500 before dividing would overflow there.
    for (const Case& c : std::vector<Case>{{42'000, "0:42"}, {605'000, "10:05"}, {7'200'000, "120:00"},
             {-5'000, "0:00"}, {59'500, "1:00"}, {59'499, "0:59"}, {INT64_MAX, "153722867280912:56"}})
        EXPECT_EQ(Prioritize::clock(c.ms), c.clock) << c.ms;
    struct Ago {
        std::int64_t ms;
        std::string text;
    };
    const std::int64_t day = 86'400'000;
    // Minutes are cut down (3'599'999 is still 59) while hours are rounded (5'400'000 is 1.5
    // hours, shown as 2). Weeks start at 14 days. INT64_MAX is 106751991167 whole days, about
    // 292471208.7 years of 365 days, which rounds up to the figure expected.
    for (const Ago& c : std::vector<Ago>{{59'999, "just now"}, {-5, "just now"}, {60'000, "1 min ago"},
             {3'599'999, "59 min ago"}, {3'600'000, "1 hour ago"}, {5'400'000, "2 hours ago"},
             {13 * day, "13 days ago"}, {14 * day, "2 weeks ago"}, {60 * day, "2 months ago"},
             {365 * day, "1 year ago"}, {day, "1 day ago"}, {INT64_MAX, "292471209 years ago"}})
        EXPECT_EQ(Prioritize::ago(c.ms), c.text) << c.ms;
}

TEST(Prioritize, Reports) {
    EXPECT_EQ(Prioritize::reportSentence(std::nullopt), "Nothing to group or move.");
    EXPECT_EQ(Prioritize::reportSentence(PrioritizeSummary{}), "Nothing to group or move.");
    PrioritizeSummary untitled;
    // An empty group title drops the colon and the name, and a done count of zero adds no
    // sentence.
    untitled.groups = {{"", 4}};
    untitled.done = 0;
    EXPECT_EQ(Prioritize::reportSentence(untitled), "Four tasks became one.");
    PrioritizeSummary full;
    full.groups = {{"Groceries", 3}};
    full.moved = 2;
    full.done = 1;
    full.audio = 1;
    // The first number is the target asked for and the second the count reached. They differ here,
    // so the sentence ends with the "closest it could get" part; the equal pair in the next
    // summary leaves it out.
    full.target = PrioritizeSummary::Target{10, 8};
    EXPECT_EQ(Prioritize::reportSentence(full),
        "Three tasks became one: Groceries. Two moved. One was already handled and is ticked off. One summary "
        "added. 8 tasks now, not counting pinned, the closest it could get to 10.");
    PrioritizeSummary groups;
    // With more than one group the titles are dropped and the sizes are added up: 3 + 4 gives
    // "seven tasks".
    groups.groups = {{"A", 3}, {"B", 4}};
    groups.done = 3;
    groups.audio = 2;
    groups.target = PrioritizeSummary::Target{1, 1};
    EXPECT_EQ(Prioritize::reportSentence(groups),
        "Two groups formed from seven tasks. Three were already handled and are ticked off. Two summaries added. "
        "1 task now, not counting pinned.");
    PrioritizeSummary moved;
    // Without a group sentence before it, the move sentence has to name its noun: "Six tasks
    // moved", against "Two moved" above.
    moved.moved = 6;
    EXPECT_EQ(Prioritize::reportSentence(moved), "Six tasks moved.");
}

TEST(Prioritize, LogViews) {
    PrioritizeJobDoc queued = job(PrioritizeJobState::queued);
    // A stored line stays first and the view adds its own status line after it, stamped with the
    // creation time.
    queued.log = std::vector<PrioritizeLogLine>{{5, "earlier", std::nullopt}};
    const auto starting = Prioritize::logView(queued, 1'008'000, false);
    EXPECT_EQ(starting.state, Prioritize::LogState::waiting);
    EXPECT_EQ(starting.title, "Waiting to start, 0:08");
    ASSERT_EQ(starting.lines.size(), 2u);
    EXPECT_EQ(starting.lines[1], (PrioritizeLogLine{1'000'000, "Starting.", std::nullopt}));
    // Eight seconds is the last moment that still reads "Starting."; one millisecond more turns
    // the line into a warning. The third argument only changes which reason for waiting is given.
    EXPECT_EQ(Prioritize::logView(queued, 1'008'001, false).lines[1],
        (PrioritizeLogLine{1'000'000, "Waiting for a free slot to start.", "warn"}));
    EXPECT_EQ(Prioritize::logView(queued, 1'008'001, true).lines[1].text,
        "Waiting for your Mac to pick this up. It needs to be awake and online with the Quillmere Mac app open.");

    // A state of unknown is shown as running, and the status line carries the start time rather
    // than the creation time.
    PrioritizeJobDoc running = job(PrioritizeJobState::unknown);
    running.started_at = 1'000'500;
    const auto working = Prioritize::logView(running, 1'065'000, false);
    EXPECT_EQ(working.state, Prioritize::LogState::running);
    EXPECT_EQ(working.title, "Prioritizing, 1:05");
    EXPECT_EQ(working.lines, (std::vector<PrioritizeLogLine>{{1'000'500, "Working on it.", std::nullopt}}));

    PrioritizeJobDoc done = job(PrioritizeJobState::done);
    done.finished_at = 1'090'000;
    // The age counts from the finish (1.5 hours, rounded to 2). The duration counts from creation,
    // as no start time is set: 1'090'000 - 1'000'000 is 90 seconds, or 1:30.
    const auto finished = Prioritize::logView(done, 1'090'000 + 5'400'000, false);
    EXPECT_EQ(finished.title, "Prioritized 2 hours ago, in 1:30");
    EXPECT_EQ(finished.lines, (std::vector<PrioritizeLogLine>{{1'090'000, "Nothing to group or move.", "done"}}));
    // The state field stays done; the undo time alone switches the view to undone and adds a
    // second line.
    done.undone_at = 2'000'000;
    const auto undone = Prioritize::logView(done, 2'060'000, false);
    EXPECT_EQ(undone.state, Prioritize::LogState::undone);
    EXPECT_EQ(undone.title, "Undone, 1 min ago");
    ASSERT_EQ(undone.lines.size(), 2u);
    EXPECT_EQ(undone.lines[1], (PrioritizeLogLine{2'000'000, "Undone: everything was put back as it was.", "done"}));
    // A stored log takes the place of the generated report line, but the undo line is still added,
    // so the count stays at two.
    done.log = std::vector<PrioritizeLogLine>{{1, "did things", "done"}};
    EXPECT_EQ(Prioritize::logView(done, 2'060'000, false).lines.size(), 2u);

    PrioritizeJobDoc failed = job(PrioritizeJobState::failed);
    // The log line shows the blank error as it is, while failureSentence trims it, finds nothing
    // left and falls back to the general sentence.
    failed.error = "  ";
    const auto broke = Prioritize::logView(failed, 1'000'000, false);
    EXPECT_EQ(broke.title, "Didn't finish, just now");
    EXPECT_EQ(broke.lines, (std::vector<PrioritizeLogLine>{{1'000'000, "  ", "fail"}}));
    EXPECT_EQ(Prioritize::failureSentence(failed), "That didn't work. Try again in a moment.");
    // The failure text is found by its "fail" kind, not by being last, and it goes ahead of the
    // error field. The view adds no line of its own to this log.
    failed.log = std::vector<PrioritizeLogLine>{{1, "Out of time.", "fail"}, {2, "after", std::nullopt}};
    EXPECT_EQ(Prioritize::logView(failed, 1'000'000, false).lines.size(), 2u);
    EXPECT_EQ(Prioritize::failureSentence(failed), "Out of time.");
    // A fail line with empty text is passed over, so the error field is used, trimmed of its space
    // and line break.
    failed.log = std::vector<PrioritizeLogLine>{{1, "", "fail"}};
    failed.error = " The model was busy.\n";
    EXPECT_EQ(Prioritize::failureSentence(failed), "The model was busy.");
}

TEST(Prioritize, BoundsUndoAndSweeping) {
    EXPECT_EQ(Prioritize::targetBounds(1, 0), std::nullopt);
    // The upper bound in these cases is the sum of both counts up to 30, but not below the first
    // count: 5 + 3 gives 8, 20 + 20 stops at 30, and 40 stays 40. Where the bound would be 1 there
    // is nothing to choose, so no range is returned.
    EXPECT_EQ(Prioritize::targetBounds(5, 3), (Prioritize::ClosedRange{1, 8}));
    EXPECT_EQ(Prioritize::targetBounds(40, 10), (Prioritize::ClosedRange{1, 40}));
    EXPECT_EQ(Prioritize::targetBounds(20, 20), (Prioritize::ClosedRange{1, 30}));
    EXPECT_EQ(Prioritize::targetBounds(1, -5), std::nullopt);

    PrioritizeJobDoc done = job(PrioritizeJobState::done);
    // Finishing at 0 makes the second argument the age. Undo ends at exactly 24 hours, that moment
    // excluded.
    done.finished_at = 0;
    EXPECT_TRUE(Prioritize::canUndo(done, 86'399'999));
    EXPECT_FALSE(Prioritize::canUndo(done, 86'400'000));
    EXPECT_FALSE(Prioritize::canUndo(std::nullopt, 1));
    done.undone_at = 5;
    EXPECT_FALSE(Prioritize::canUndo(done, 1));
    const PrioritizeJobDoc running = job(PrioritizeJobState::running, 0);
    // A running job counts as sweeping for less than ten minutes from its creation.
    EXPECT_TRUE(Prioritize::isSweeping(running, 599'999));
    EXPECT_FALSE(Prioritize::isSweeping(running, 600'000));
    EXPECT_FALSE(Prioritize::isSweeping(job(PrioritizeJobState::done, 0), 1));
    EXPECT_EQ(Prioritize::undoLabel(1, 2), "Undo last prioritize");
    EXPECT_EQ(Prioritize::toString(Prioritize::LogState::undone), "undone");
    EXPECT_EQ(Prioritize::logStateFromString("failed"), Prioritize::LogState::failed);
    EXPECT_EQ(Prioritize::logStateFromString("Failed"), std::nullopt);
}

TEST(Prioritize, Liftable) {
    TaskDoc pinnedChild = task("pinned-child", "a1", "top");
    pinnedChild.pinned = true;
    // A total of 2 fits c and g, which sit at different depths under top. The pinned child and the
    // task below it are left out, and top and other are already at the top level.
    const BoardModel board(std::vector<TaskDoc>{task("top"), task("c", "a0", "top"), task("g", "a0", "c"), pinnedChild,
                               task("below-pinned", "a0", "pinned-child"), task("other", "a1")},
        "2026-12-20", DayCalendar{"UTC"});
    EXPECT_EQ(Prioritize::liftable(board), 2);
}

TEST(Prioritize, SummaryAudio) {
    EXPECT_EQ(Prioritize::summaryAudioURL("\n\n \t[audio player Summary: https://x.example/a.mp3 ]\nrest"),
        "https://x.example/a.mp3");
    // The label may hold a colon itself, and the scheme matches in either case but is returned as
    // written.
    EXPECT_EQ(Prioritize::summaryAudioURL("[audio player: a: HTTP://x.example/a]"), "HTTP://x.example/a");
    // Each text breaks one condition: a web scheme, a colon before the address, the closing
    // bracket on the same line, an address that is neither empty nor split by a space, and only
    // spaces, tabs or line feeds before the tag. A leading carriage return is not skipped.
    for (const std::optional<std::string>& none :
        {std::optional<std::string>{}, std::optional<std::string>{"[audio player Summary: ftp://x.example/a]"},
            std::optional<std::string>{"[audio player Summary https://x.example/a]"},
            std::optional<std::string>{"[audio player Summary: https://x.example/a\n]"},
            std::optional<std::string>{"\r\n[audio player Summary: https://x.example/a]"},
            std::optional<std::string>{"[audio player Summary:  ]"},
            std::optional<std::string>{"[audio player Summary: https://x example/a]"},
            std::optional<std::string>{"text [audio player Summary: https://x.example/a]"}})
        EXPECT_EQ(Prioritize::summaryAudioURL(none), std::nullopt) << none.value_or("<none>");
}
