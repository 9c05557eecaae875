/*
 * Feeds short event lists through VoiceLogRule::apply and checks the rows that come out. Each call
 * takes the rows so far and one event and gives back the new rows, so the tests can stop a
 * sequence, look at it and go on from there. Captions grow into turns, desk, step and agent events
 * open or settle progress rows, and an end event settles what is still live. The later tests cover
 * the two ends of that path: event text coming in as JSON, and finished rows going out and back.
 */
#include "core/voice/VoiceLog.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using Rows = std::vector<VoiceLogEntry>;

// Folds the events over `rows` from left to right. The start rows come by value, so a test can
// pass an earlier result to continue it and still compare against its own copy afterwards.
Rows run(const std::vector<VoiceLogEvent>& events, Rows rows = {}) {
    // The old list is moved in and replaced by the returned one, so an event sees just what the
    // events before it left behind.
    for (const auto& e : events) rows = VoiceLogRule::apply(std::move(rows), e);
    return rows;
}

// Compares wording through shown(), not the stored text: a settled row keeps "Searching your
// board" in `text` while shown() gives "Searched your board".
std::vector<std::string> shown(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.shown());
    return out;
}

TEST(VoiceLog, CaptionsJoinIntoTurns) {
    Rows rows = run({VoiceLogCaption{"assistant", "Hello.", 1000}, VoiceLogCaption{"assistant", "How are you", 3500}});
    ASSERT_EQ(rows.size(), 1u);
    // The id is fixed by the first caption, time 1000 and row position 0. Joining the second
    // caption moves `at` to 3500 but must leave the id alone, or the row would lose its identity
    // while it grows.
    EXPECT_EQ(rows[0].id, "t1000-0");
    EXPECT_EQ(rows[0].text, "Hello. How are you");
    EXPECT_EQ(rows[0].at, 3500);
    EXPECT_EQ(rows[0].live, std::nullopt);
    // This caption comes 3500 ms after the turn's last one at 3500 and opens a new row, while the
    // gap of 2500 ms above still joined.
    rows = run({VoiceLogCaption{"assistant", "?", 7000}}, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, "t7000-1");

    // Another speaker in between starts a new turn, and so does the first speaker after it.
    rows = run({VoiceLogCaption{"assistant", "A", 1000}, VoiceLogCaption{"user", "B", 1500},
        VoiceLogCaption{"assistant", "C", 2000}});
    EXPECT_EQ(shown(rows), (std::vector<std::string>{"A", "B", "C"}));

    // A step row between two captions of one speaker does not break the turn.
    rows = run({VoiceLogCaption{"user", "Find", 1000}, VoiceLogDesk{1200}, VoiceLogCaption{"user", " it", 1400}});
    // The two rows are the turn and the desk step. The second caption went back past the step to
    // the turn, and the blank in "Find it" is the delta's own.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "Find it");

    // Blank deltas add nothing; a new turn drops its leading blanks; a fractional time keeps its fraction.
    EXPECT_TRUE(run({VoiceLogCaption{"user", " \n\t\r", 10}, VoiceLogCaption{"user", "", 20}}).empty());
    rows = run({VoiceLogCaption{"user", "\n  Hi", 1000.5}});
    EXPECT_EQ(rows[0].text, "Hi");
    // A fraction shows up in the id, while a whole time such as 1000 is written without a decimal
    // point.
    EXPECT_EQ(rows[0].id, "t1000.5-0");
}

// A space is put in when the left text ends a sentence and the right one starts directly with a
// word. "Done" and "Next" are joined bare, so a word split over two captions stays whole.
TEST(VoiceLog, JoinText) {
    using VoiceLogRule::joinText;
    EXPECT_EQ(joinText("Done.", "Next"), "Done. Next");
    EXPECT_EQ(joinText("Wait\u2026", "ok"), "Wait\u2026 ok");
    EXPECT_EQ(joinText("Done", "Next"), "DoneNext");
    // The right side brings its own blank here, so no second one is added.
    EXPECT_EQ(joinText("Done.", " Next"), "Done. Next");
    // A closing bracket stays tight against the full stop before it.
    EXPECT_EQ(joinText("(see 3.", ")"), "(see 3.)");
    EXPECT_EQ(joinText("a,", ""), "a,");
    EXPECT_EQ(joinText("", "b"), "b");
}

// Only the first word is swapped and the rest is kept as it stands. It must match as a whole word,
// so "Readings" is left alone, while "Waking" matches with nothing after it.
TEST(VoiceLog, PastTense) {
    using VoiceLogRule::pastTense;
    EXPECT_EQ(pastTense("Reading notes.md"), "Read notes.md");
    EXPECT_EQ(pastTense("Readings"), "Readings");
    EXPECT_EQ(pastTense("Writing a reply"), "Wrote a reply");
    EXPECT_EQ(pastTense("Writing the plan"), "Wrote the plan");
    EXPECT_EQ(pastTense("Looking for \u201cx\u201d"), "Looked for \u201cx\u201d");
    EXPECT_EQ(pastTense("Waking"), "Woke");
}

TEST(VoiceLog, DeskThinkingBecomesTheStep) {
    // The second desk event finds a live think row and adds nothing, so the id still carries 5000.
    Rows rows = run({VoiceLogDesk{5000}, VoiceLogDesk{5100}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "d5000-0");
    EXPECT_EQ(rows[0].think, true);
    // The step takes over the think row in place. The id stays "d5000-0", so the row remains the
    // same one for whoever tracks it, but `started` moves to 5200, the step's own time.
    rows = run({VoiceLogStep{"tool", "Searching your board", 5200}}, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "d5000-0");
    EXPECT_EQ(rows[0].text, "Searching your board");
    EXPECT_EQ(rows[0].think, false);
    EXPECT_EQ(rows[0].started, 5200);
    rows = run({VoiceLogEnd{9000}}, rows);
    EXPECT_EQ(rows[0].live, false);
    EXPECT_EQ(rows[0].shown(), "Searched your board");

    // A different label settles the earlier step and appends one; the same label changes nothing.
    rows = run({VoiceLogStep{"read", "Reading the task", 1000}, VoiceLogStep{"read", "Reading the task", 1100},
        VoiceLogStep{"search", "Searching the web", 1200}, VoiceLogStep{std::nullopt, std::nullopt, 1300}});
    // The last event has neither kind nor label. It opens no row but settles the web search, which
    // is why that row also reads in the past tense.
    EXPECT_EQ(shown(rows), (std::vector<std::string>{"Read the task", "Searched the web"}));
    EXPECT_EQ(rows[1].id, "d1200-1");
}

TEST(VoiceLog, ThoughtFor) {
    // The desk event starts the clock at 1000 and the end comes `ms` later, so the argument is the
    // thinking time itself.
    auto settledAfter = [](double ms) { return run({VoiceLogDesk{1000}, VoiceLogEnd{1000 + ms}}).at(0).shown(); };
    EXPECT_EQ(settledAfter(2400), "Thought for 2s");
    // Seconds are rounded with halves going up: 2400 ms gives 2 and 2500 ms gives 3. The result is
    // held at 1 or more, so 300 ms and even an end before the start read as 1s.
    EXPECT_EQ(settledAfter(2500), "Thought for 3s");
    EXPECT_EQ(settledAfter(300), "Thought for 1s");
    EXPECT_EQ(settledAfter(-5000), "Thought for 1s");
    // A think step counts from its own start; a later non-think step takes its row over instead.
    EXPECT_EQ(run({VoiceLogStep{"think", "Pondering", 0}, VoiceLogEnd{4000}}).at(0).shown(), "Thought for 4s");
    const Rows rows = run({VoiceLogStep{"think", "Pondering", 0}, VoiceLogStep{"read", "Reading notes", 4000}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Reading notes");
}

TEST(VoiceLog, AgentRows) {
    // Starting and running share one row, whose id keeps the time of the first event.
    Rows rows = run({VoiceLogAgent{"starting", std::nullopt, 100}, VoiceLogAgent{"running", std::nullopt, 200}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "a100-0");
    EXPECT_EQ(rows[0].text, "Your agent is working");
    rows = run({VoiceLogAgent{"approval", std::nullopt, 300}}, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, "w300-1");
    EXPECT_EQ(rows[1].text, "Waiting for your approval");
    // Repeating the same wait must leave the rows fully equal, times included, not just add no
    // row.
    EXPECT_EQ(run({VoiceLogAgent{"approval", std::nullopt, 350}}, rows), rows);
    // Idle settles the agent row and the wait, then appends a finish row that is settled from the
    // start.
    rows = run({VoiceLogAgent{"idle", std::nullopt, 400}}, rows);
    EXPECT_EQ(
        shown(rows), (std::vector<std::string>{"Your agent started", "Got your decision", "Your agent finished"}));
    EXPECT_EQ(rows[2].id, "f400-2");
    EXPECT_EQ(rows[2].live, false);
    for (const auto& r : rows) EXPECT_FALSE(r.isLive());

    // A question is answered; idle without an agent row only settles.
    rows = run({VoiceLogAgent{"question", std::nullopt, 10}, VoiceLogAgent{"idle", std::nullopt, 20}});
    EXPECT_EQ(shown(rows), (std::vector<std::string>{"Got your answer"}));
}

TEST(VoiceLog, AgentActivityLines) {
    Rows rows =
        run({VoiceLogAgent{"running", " Reading notes.md \n", 100}, VoiceLogAgent{"running", "Reading notes.md", 150},
            VoiceLogAgent{"running", "Thinking", 160}, VoiceLogAgent{"running", "Editing plan.md", 200}});
    // Four events give three rows: the agent row and two activity lines. The second line equals
    // the first once its blanks are trimmed, and "Thinking" opens no line of its own.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].id, "s100-1");
    EXPECT_EQ(rows[1].shown(), "Read notes.md");
    // Settled by the arrival of the next line, with no end event needed.
    EXPECT_FALSE(rows[1].isLive());
    EXPECT_EQ(rows[2].text, "Editing plan.md");
    EXPECT_TRUE(rows[2].isLive());
    // A wait settles the line; the next running state settles the wait.
    rows = run({VoiceLogAgent{"question", std::nullopt, 300}, VoiceLogAgent{"running", std::nullopt, 400}}, rows);
    EXPECT_EQ(shown(rows),
        (std::vector<std::string>{"Your agent is working", "Read notes.md", "Edited plan.md", "Got your answer"}));
}

TEST(VoiceLog, KeepsTheLastFortyRows) {
    Rows rows;
    // The speaker alternates so that no two captions join. With a single speaker these close times
    // would merge into one turn and never reach the limit.
    for (int i = 0; i < 41; ++i)
        rows = VoiceLogRule::apply(std::move(rows), VoiceLogCaption{i % 2 ? "user" : "assistant", "x", double(i)});
    ASSERT_EQ(rows.size(), 40u);
    // The 41st row is numbered 40 because 40 rows stood before it. Dropping the oldest row does
    // not renumber the others, so the list now begins at "t1-1".
    EXPECT_EQ(rows.front().id, "t1-1");
    EXPECT_EQ(rows.back().id, "t40-40");
}

TEST(VoiceLog, Events) {
    using VoiceLogRule::readEvent;
    EXPECT_EQ(readEvent(R"({"type":"caption","role":"user","delta":"hi","at":5})"),
        (VoiceLogEvent{VoiceLogCaption{"user", "hi", 5}}));
    // A step event without a step object is valid and means that no step is running.
    EXPECT_EQ(readEvent(R"({"type":"step","at":5})"), (VoiceLogEvent{VoiceLogStep{std::nullopt, std::nullopt, 5}}));
    EXPECT_EQ(readEvent(R"({"type":"step","at":5,"step":{"kind":"read","text":"Reading"}})"),
        (VoiceLogEvent{VoiceLogStep{"read", "Reading", 5}}));
    EXPECT_EQ(readEvent(R"({"type":"desk","at":1.5})"), (VoiceLogEvent{VoiceLogDesk{1.5}}));
    EXPECT_EQ(readEvent(R"({"type":"agent","agent":"running","line":"Read x","at":2})"),
        (VoiceLogEvent{VoiceLogAgent{"running", "Read x", 2}}));
    // The line is optional, but leaving out "agent" is an error, as checked below.
    EXPECT_EQ(readEvent(R"({"type":"agent","agent":"idle","at":2})"),
        (VoiceLogEvent{VoiceLogAgent{"idle", std::nullopt, 2}}));
    // An unknown type reads as an end event and keeps its time, so it does not throw.
    EXPECT_EQ(readEvent(R"({"type":"whatever","at":3})"), (VoiceLogEvent{VoiceLogEnd{3}}));
    using test::ThrowsCode;
    // Every event needs "type" and "at". A missing key and a value of the wrong type give
    // different codes, and the text "3" is not taken as a number.
    EXPECT_THAT([] { readEvent(R"({"type":"end"})"); }, ThrowsCode(CoreError::Code::missingKey));
    EXPECT_THAT([] { readEvent(R"({"at":3})"); }, ThrowsCode(CoreError::Code::missingKey));
    EXPECT_THAT([] { readEvent(R"({"type":"end","at":"3"})"); }, ThrowsCode(CoreError::Code::typeMismatch));
    EXPECT_THAT(
        [] { readEvent(R"({"type":"caption","role":"user","at":3})"); }, ThrowsCode(CoreError::Code::missingKey));
    EXPECT_THAT([] { readEvent(R"({"type":"agent","at":3})"); }, ThrowsCode(CoreError::Code::missingKey));
    // Once a step object is there it must be complete; half a step is not read as no step.
    EXPECT_THAT(
        [] { readEvent(R"({"type":"step","at":3,"step":{"kind":"read"}})"); }, ThrowsCode(CoreError::Code::missingKey));
    EXPECT_THAT([] { readEvent(R"([1])"); }, ThrowsCode(CoreError::Code::typeMismatch));
}

TEST(VoiceLog, RowsRoundTripAsJSON) {
    const Rows rows = run({VoiceLogCaption{"user", "Hi", 1}, VoiceLogDesk{2}, VoiceLogEnd{3}});
    for (const auto& row : rows) {
        const std::string bytes = JSONEncoder::wire().encode(row);
        EXPECT_EQ(JSONDecoder::wire().decode<VoiceLogEntry>(bytes), row) << bytes;
    }
    // Pins the exact bytes: keys in alphabetical order, unset fields left out, and the whole
    // number 1 written without a fraction.
    EXPECT_EQ(JSONEncoder::wire().encode(rows[0]), R"({"at":1,"id":"t1-0","kind":"turn","role":"user","text":"Hi"})");
}

}  // namespace
}  // namespace quillmere::core
