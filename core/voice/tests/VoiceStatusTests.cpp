/*
 * Checks how a voice session is boiled down to one status line. Tool calls become steps through
 * deskStep, the agent's own lines are reworded by agentStep, and status picks one line from the
 * step, the desk flag, the agent state and the two sound levels. present then decides whether that
 * line may replace the one on show, using the minimum times that dwellMs gives. Times are passed
 * in as plain numbers, so the edges can be hit exactly and no test has to wait.
 */
#include "core/voice/VoiceStatus.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using namespace VoiceStatusRule;
using K = VoiceStatus::Kind;

// Fixes the phase to "live", the one tested phase that yields a status. The line moves to the end
// so that it can default to none; status itself takes it before `finishedAt`.
std::optional<VoiceStatus> live(const std::optional<VoiceStep>& step, bool desk, VoiceAgent agent,
    std::optional<double> finishedAt, double user, double voice, double now,
    std::optional<std::string> line = std::nullopt) {
    return status("live", step, desk, agent, line, finishedAt, user, voice, now);
}

TEST(VoiceStatus, ClipArgument) {
    // 28 characters is the longest argument shown whole. The ellipsis is not counted in that
    // limit, so a cut text can have 29.
    const JSONValue exactly(std::string(28, 'a'));
    EXPECT_EQ(clipArgument(&exactly), std::string(28, 'a'));
    const JSONValue longer(std::string(29, 'a'));
    EXPECT_EQ(clipArgument(&longer), std::string(28, 'a') + "\u2026");
    // A ZWJ family is one character: 27 letters and the family are shown whole.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const JSONValue withFamily(std::string(27, 'b') + family);
    EXPECT_EQ(clipArgument(&withFamily), std::string(27, 'b') + family);
    const JSONValue familyOver(std::string(28, 'b') + family);
    EXPECT_EQ(clipArgument(&familyOver), std::string(28, 'b') + "\u2026");
    // The first 28 characters are "quarterly planning notes for". The cut goes back to the last
    // space, at offset 24, so "for" is dropped although it would have fitted.
    const JSONValue offsite("quarterly planning notes for the offsite");
    EXPECT_EQ(clipArgument(&offsite), "quarterly planning notes\u2026");
    // A space before offset 13 is not cut at; trailing marks go.
    const JSONValue early("ab cdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(clipArgument(&early), "ab cdefghijklmnopqrstuvwxyz0\u2026");
    // The first 28 characters are 25 letters and ",.:", with no space among them. The marks are
    // then removed so that the ellipsis follows a letter.
    const JSONValue marks("abcdefghijklmnopqrstuvwxy,.: tail words");
    EXPECT_EQ(clipArgument(&marks), "abcdefghijklmnopqrstuvwxy\u2026");
    // Runs of blanks, tabs and line breaks shrink to one space and the ends are trimmed.
    const JSONValue spaced("  two \n\t words  ");
    EXPECT_EQ(clipArgument(&spaced), "two words");
    // A value that is not a string gives an empty text, as does a null pointer, so callers can
    // hand over a lookup result unchecked.
    const JSONValue number(3.0);
    EXPECT_EQ(clipArgument(&number), "");
    EXPECT_EQ(clipArgument(nullptr), "");
}

TEST(VoiceStatus, DeskSteps) {
    // The argument text comes as raw JSON and may be absent, malformed or not an object; such
    // cases fall back to the general wording and do not fail. For read_task a search text wins
    // over a section, unless it is blank or not a string. Names and values are matched with case,
    // so "Deny" does not count as "deny" and "Read_task" becomes a plain thinking step.
    const std::vector<std::tuple<std::string, std::optional<std::string>, VoiceStep::Kind, std::string>> cases = {
        {"read_task", R"({"find":"budget","section":"Plan"})", VoiceStep::Kind::find, "Looking for \u201cbudget\u201d"},
        {"read_task", R"({"find":"  ","section":"Plan"})", VoiceStep::Kind::read, "Reading Plan"},
        {"read_task", R"({"find":4})", VoiceStep::Kind::read, "Reading the task"},
        {"read_task", "not json", VoiceStep::Kind::read, "Reading the task"},
        {"read_task", R"(["find","x"])", VoiceStep::Kind::read, "Reading the task"},
        {"read_task", std::nullopt, VoiceStep::Kind::read, "Reading the task"},
        {"search_board", R"({"query":"trip"})", VoiceStep::Kind::search, "Searching your board for \u201ctrip\u201d"},
        {"search_board", "{}", VoiceStep::Kind::search, "Searching your board"},
        {"read_other_task", "{}", VoiceStep::Kind::read, "Reading another task"},
        {"web_search", "{}", VoiceStep::Kind::web, "Searching the web"},
        {"hand_to_task", "{}", VoiceStep::Kind::handoff, "Asking your agent"},
        {"answer_task", "{}", VoiceStep::Kind::answer, "Passing on your answer"},
        {"approve_pending", R"({"decision":"deny"})", VoiceStep::Kind::approve, "Declining"},
        {"approve_pending", R"({"decision":"Deny"})", VoiceStep::Kind::approve, "Approving"},
        {"approve_pending", std::nullopt, VoiceStep::Kind::approve, "Approving"},
        {"stop_task", "{}", VoiceStep::Kind::stop, "Stopping your agent"},
        {"Read_task", "{}", VoiceStep::Kind::think, "Thinking"},
    };
    // The time 12.5 must come through unchanged, since status later measures the step's age from
    // it.
    for (const auto& [name, args, kind, text] : cases)
        EXPECT_EQ(deskStep(name, args, 12.5), (VoiceStep{kind, text, 12.5})) << name << " " << args.value_or("-");
    EXPECT_EQ(thinkingStep(3), (VoiceStep{VoiceStep::Kind::think, "Thinking", 3}));
}

TEST(VoiceStatus, AgentStep) {
    // The first word is matched as a whole and without regard to case, so "read" changes and
    // "Readme" does not; an unknown verb such as "Grep" stays. A closing group in brackets is
    // dropped, but not a nested one, nor one that is the entire line. Blank lines and bare
    // progress words such as "Working..." give no step, as they say nothing beyond the agent
    // state.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"Working...", std::nullopt},
        {"Read notes.md (12 lines)", "Reading notes.md"},
        {"Grep src", "Grep src"},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"STARTING\u2026", std::nullopt},
        {"Search the web", "Searching the web"},
        {"  read   canvas  ", "Reading the canvas"},
        {"Update plan (step 2)", "Updating its plan"},
        {"Run tests (a (b))", "Running tests (a (b))"},
        {"(only group)", "(only group)"},
        {"Readme check", "Readme check"},
        {"edit: plan.md", "Editing: plan.md"},
    };
    for (const auto& [line, result] : cases) EXPECT_EQ(agentStep(line), result) << line.value_or("(none)");
}

TEST(VoiceStatus, ChoosesTheLine) {
    const VoiceStep step{VoiceStep::Kind::search, "Searching the web", 1000};
    // The phase is matched with case, so "Live" gives no status even with a step, the desk and the
    // agent all active.
    EXPECT_EQ(status("Live", step, true, VoiceAgent::working, std::nullopt, std::nullopt, 1, 1, 1000), std::nullopt);
    EXPECT_EQ(status("", step, true, VoiceAgent::working, std::nullopt, std::nullopt, 1, 1, 1000), std::nullopt);
    // The step is 19999.9 ms old and still wins over both the thinking desk and the working agent.
    EXPECT_EQ(live(step, true, VoiceAgent::working, std::nullopt, 0, 0, 20999.9),
        (VoiceStatus{K::searching, "Searching the web", std::nullopt}));
    // Exactly 20000 ms old is stale.
    EXPECT_EQ(live(step, true, VoiceAgent::idle, std::nullopt, 0, 0, 21000),
        (VoiceStatus{K::thinking, "Thinking", std::nullopt}));
    // The agent's line is reworded as in agentStep before it becomes the detail, so the count in
    // brackets is gone.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::working, std::nullopt, 0, 0, 0, "Read notes.md (3 lines)"),
        (VoiceStatus{K::working, "Your agent is working", "Reading notes.md"}));
    // A wait shows no detail, even when a line is passed in.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::approval, std::nullopt, 0, 0, 0, "x"),
        (VoiceStatus{K::waiting, "Waiting for your approval", std::nullopt}));
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::question, std::nullopt, 0, 0, 0),
        (VoiceStatus{K::waiting, "Waiting for your answer", std::nullopt}));
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::starting, std::nullopt, 0, 0, 0),
        (VoiceStatus{K::working, "Your agent is starting", std::nullopt}));
    // 3999 ms after the finish, still inside the time for which it is shown.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::idle, 1000, 0, 0, 4999),
        (VoiceStatus{K::done, "Your agent finished", std::nullopt}));
    // Exactly 4000 ms after the finish it no longer shows.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::idle, 1000, 0, 0, 5000),
        (VoiceStatus{K::listening, "Listening", std::nullopt}));
    // At equal levels the voice wins over the user.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::idle, std::nullopt, 0.06, 0.06, 0),
        (VoiceStatus{K::speaking, "Speaking", std::nullopt}));
    // The user is louder, so the kind is hearing. It has the same wording as listening, so only
    // the kind tells the two apart.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::idle, std::nullopt, 0.08, 0.07, 0),
        (VoiceStatus{K::hearing, "Listening", std::nullopt}));
    // Being louder than the voice is not enough: a user level of 0.03 is too low to count as
    // heard.
    EXPECT_EQ(live(std::nullopt, false, VoiceAgent::idle, std::nullopt, 0.03, 0, 0),
        (VoiceStatus{K::listening, "Listening", std::nullopt}));
    // Every step kind maps to its status kind.
    const std::vector<std::pair<VoiceStep::Kind, K>> kinds = {{VoiceStep::Kind::think, K::thinking},
        {VoiceStep::Kind::read, K::reading}, {VoiceStep::Kind::find, K::reading}, {VoiceStep::Kind::web, K::searching},
        {VoiceStep::Kind::handoff, K::asking}, {VoiceStep::Kind::answer, K::asking},
        {VoiceStep::Kind::approve, K::asking}, {VoiceStep::Kind::stop, K::asking}};
    // Step and clock are both at 0, so the step is fresh and a status is certain to exist before
    // its kind is read.
    for (const auto& [stepKind, statusKind] : kinds)
        EXPECT_EQ(live(VoiceStep{stepKind, "x", 0}, false, VoiceAgent::idle, std::nullopt, 0, 0, 0)->kind, statusKind);
}

TEST(VoiceStatus, Dwell) {
    const std::vector<std::pair<K, double>> cases = {{K::listening, 400}, {K::hearing, 400}, {K::speaking, 700},
        {K::thinking, 1400}, {K::reading, 1400}, {K::searching, 1400}, {K::asking, 1400}, {K::working, 1400},
        {K::waiting, 1400}, {K::done, 2500}};
    // The time depends on the kind alone, so text and detail can stay empty. The next test builds
    // on these numbers.
    for (const auto& [kind, ms] : cases) EXPECT_EQ(dwellMs(VoiceStatus{kind, "", std::nullopt}), ms);
}

// present returns the state to keep and, when a change has to wait, the time at which to ask
// again. It keeps nothing itself, so the caller must pass the returned state into the next call.
TEST(VoiceStatus, PresentHoldsAShownStatus) {
    const VoiceStatus speaking{K::speaking, "Speaking", std::nullopt};
    const VoiceStatus thinking{K::thinking, "Thinking", std::nullopt};
    const VoiceStatus listening{K::listening, "Listening", std::nullopt};
    const VoiceStatus hearing{K::hearing, "Listening", std::nullopt};

    EXPECT_EQ(present(Presenter{}, std::nullopt, 5), (Presented{Presenter{}, std::nullopt}));
    EXPECT_EQ(present(Presenter{}, thinking, 5), (Presented{Presenter{thinking, 5}, std::nullopt}));
    // Clearing does not wait: 1 ms after it appeared the status goes, and `since` takes the time
    // of the clearing.
    EXPECT_EQ(present(Presenter{speaking, 1000}, std::nullopt, 1001),
        (Presented{Presenter{std::nullopt, 1001}, std::nullopt}));
    // An unchanged status keeps its first time. Resetting it on each call would hold off the next
    // change for as long as calls keep coming.
    EXPECT_EQ(present(Presenter{speaking, 1000}, speaking, 1001), (Presented{Presenter{speaking, 1000}, std::nullopt}));

    // Speaking is held for 700 ms, so a change asked for at 1500 is put off until 1000 + 700 =
    // 1700, and the old status stays in the state.
    const auto held = present(Presenter{speaking, 1000}, thinking, 1500);
    EXPECT_EQ(held, (Presented{Presenter{speaking, 1000}, 1700}));
    // The end of the hold counts as passed, so asking exactly at 1700 succeeds and no second wait
    // is needed.
    EXPECT_EQ(present(held.state, thinking, 1700), (Presented{Presenter{thinking, 1700}, std::nullopt}));

    // Both read "Listening", so the kind changes at 1100 without waiting out the 400 ms, and
    // `since` stays at 1000 as if nothing new were shown.
    EXPECT_EQ(present(Presenter{listening, 1000}, hearing, 1100), (Presented{Presenter{hearing, 1000}, std::nullopt}));
    // A detail change is a change too.
    const VoiceStatus working{K::working, "Your agent is working", "Reading a"};
    const VoiceStatus workingOn{K::working, "Your agent is working", "Reading b"};
    // Only the detail differs, yet the full hold applies: 0 + 1400 = 1400.
    EXPECT_EQ(present(Presenter{working, 0}, workingOn, 100), (Presented{Presenter{working, 0}, 1400}));
}

TEST(VoiceStatus, JSONForms) {
    const Presenter presenter{VoiceStatus{K::working, "Your agent is working", "Reading a"}, 12.5};
    const std::string bytes = JSONEncoder::wire().encode(presenter);
    EXPECT_EQ(
        bytes, R"({"shown":{"detail":"Reading a","kind":"working","text":"Your agent is working"},"since":12.5})");
    EXPECT_EQ(JSONDecoder::wire().decode<Presenter>(bytes), presenter);
    // A missing "shown" reads as no status rather than as an error.
    EXPECT_EQ(JSONDecoder::wire().decode<Presenter>(R"({"since":3})"), (Presenter{std::nullopt, 3}));
    EXPECT_EQ(JSONEncoder::wire().encode(VoiceStep{VoiceStep::Kind::handoff, "Asking your agent", 7}),
        R"({"at":7,"kind":"handoff","text":"Asking your agent"})");
    // Kind names are matched with case, and an unknown one throws instead of falling back to some
    // default.
    EXPECT_THROW(JSONDecoder::wire().decode<VoiceStatus>(R"({"kind":"Speaking","text":"x"})"), CoreError);
}

}  // namespace
}  // namespace quillmere::core
