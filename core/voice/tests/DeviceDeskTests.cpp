/*
 * Drives a voice desk through session events, tool calls, run and item updates and a clock moved
 * by hand, then compares the messages it sends and the calls it makes on its port. Tool calls wait
 * under their response id until that response completes, then run as coroutines that finish when
 * the main thread is pumped. The relay tests first make a run watched, because items arriving
 * earlier are dropped. Nudges and idle closing depend on the clock, while joining speech into
 * utterances depends on the offsets inside the events. The last tests check the judging of long
 * speech against a plain recomputation.
 */
#include "core/voice/DeviceDesk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <string>
#include <vector>

#include "core/text/TextRules.h"
#include "core/documents/WireCoding.h"
#include "core/voice/DeviceDeskText.h"
#include "testing/realtime/DeskScript.h"

namespace quillmere::core {
namespace {

using testing::DirectDesk;
using testing::readLines;
using testing::readScript;

const std::string kTask = "01J0000000000000000000TASK";
const std::string kRun = "01J00000000000000000000RUN";

// Fetches a line from the same table the desk speaks from, so a rewording there does not break
// tests that are about when a line is sent.
std::string text(std::string_view key) { return std::string(DeviceDeskText::lines().at(key)); }

// The agent is set to running, and callers vary just the canvas and the pending ask, the two parts
// the tools and the relay react to here.
DeviceSnapshot snapshotWith(std::string canvas = "# Plan\n- fly out", std::optional<PendingAsk> pending = {}) {
    DeviceSnapshot s;
    s.id = kTask;
    s.title = "Trip plan";
    s.agent_state = "running";
    s.canvas_text = std::move(canvas);
    s.pending = std::move(pending);
    return s;
}

DeviceRun run(std::string id, std::string state, std::optional<std::string> session = {},
    std::optional<std::string> endedReason = {}, std::optional<std::int64_t> pendingSeq = {}) {
    DeviceRun r;
    r.id = std::move(id);
    r.state = std::move(state);
    r.cli_session_id = std::move(session);
    r.ended_reason = std::move(endedReason);
    r.pending_seq = pendingSeq;
    return r;
}

DeviceItem item(std::int64_t seq, std::string kind) {
    DeviceItem i;
    i.seq = seq;
    i.kind = std::move(kind);
    return i;
}

// The form of the desk's spoken or instructing messages outside a delegation: delegation_id is
// present and null, not left out, so whole-object comparisons need it.
JSONObject append(const char* type, const std::string& content) {
    return {{"type", type}, {"delegation_id", nullptr}, {"content", content}};
}

// Gives each test a fresh desk with its port, clock and list of sent messages behind one pointer.
// The helpers below wrap the wire events so that tests read as a conversation.
class DeskTest : public ::testing::Test {
protected:
    std::unique_ptr<DirectDesk> d = std::make_unique<DirectDesk>(kTask);
    // Replaces desk, port and clock together, so nudge counts, handoffs and recorded calls from an
    // earlier case cannot leak into the next.
    void renew() { d = std::make_unique<DirectDesk>(kTask); }

    // Runs one tool to its end (pumping the main thread) and answers its result.
    JSONValue tool(const std::string& name, const std::string& args) {
        std::optional<JSONValue> result;
        // The lambda captures nothing and takes the strings by value, because a suspended
        // coroutine keeps its parameters but not the temporary lambda's captures. The result is
        // written through a reference to a local, so the tool has to finish before this helper
        // returns.
        spawn([](DeviceDesk& desk, std::string n, std::string a, std::optional<JSONValue>& out) -> Task<void> {
            out = co_await desk.runTool(n, a);
        }(*d->desk, name, args, result));
        d->pump();
        // Fails here if the tool is still suspended, for example while the port is holding; the
        // null returned then just lets the test go on.
        EXPECT_TRUE(result.has_value());
        return result.value_or(JSONValue());
    }
    // Lists the port methods called, oldest first, without their arguments, for tests where the
    // order of calls is the point.
    std::vector<std::string> portCalls() const {
        std::vector<std::string> out;
        for (const JSONObject& c : d->port->calls) out.push_back(*c.at("port").stringValue());
        return out;
    }
    void event(JSONObject e) { d->event(std::move(e)); }
    // The times are offsets within the session's audio and do not move the clock; tests advance
    // that separately.
    void spoken(const std::string& delta, double start, double end) {
        event({{"type", "session.output_transcript.delta"}, {"delta", delta}, {"start_ms", start}, {"end_ms", end}});
    }
    void userSpoke() { event({{"type", "session.input_transcript.delta"}, {"delta", "yes"}}); }
    // Announces one finished function call inside a response event. Nothing runs yet: the desk
    // keeps the call under the response id until completed() is sent with the same id.
    void call(const std::string& response, const std::string& id, const std::string& name, const std::string& args) {
        event({{"type", "response.event"},
            {"event",
                JSONObject{{"type", "response.output_item.done"}, {"response", JSONObject{{"id", response}}},
                    {"item",
                        JSONObject{
                            {"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", args}}}}}});
    }
    // Ends the response, which starts its kept calls; a pump is still needed for tools that
    // suspend.
    void completed(const std::string& response) {
        event({{"type", "response.event"},
            {"event", JSONObject{{"type", "response.completed"}, {"response", JSONObject{{"id", response}}}}}});
    }
    // Function outputs, response.create and session.close carry no content field and are skipped,
    // so these indexes can differ from those in d->sent.
    std::vector<std::string> contents() const {
        std::vector<std::string> out;
        for (const JSONObject& m : d->sent)
            if (const auto it = m.find("content"); it != m.end()) out.push_back(*it->second.stringValue());
        return out;
    }
    // Matches whole messages, so a line sent with more text joined to it is not counted.
    std::size_t count(const std::string& content) const {
        std::size_t n = 0;
        for (const std::string& c : contents()) n += c == content;
        return n;
    }
    // A run the call handed work to, watched and working.
    void handedOffRunWorking() {
        // The order matters. The port must report a live run first so that the handoff goes into
        // kRun and is recorded under that id; onRun then starts the watching, which later state
        // changes and items are measured from.
        d->port->run = run(kRun, "running");
        tool("hand_to_task", R"({"instruction":"add the hotel"})");
        d->desk->onRun(run(kRun, "running"));
    }
};

// ---- scripts shared with the socket double ----------------------------------------------------

class DeskScripts : public ::testing::TestWithParam<const char*> { };

TEST_P(DeskScripts, SentMessagesEqualTheGolden) {
    const std::string base = std::string(QUILLMERE_REALTIME_SCRIPTS) + "/" + GetParam();
    DirectDesk direct{kTask};
    direct.play(readScript(base + ".jsonl"));
    // QUILLMERE_UPDATE_GOLDENS=1 rewrites the goldens from what the desk sent (read them before committing).
    if (std::getenv("QUILLMERE_UPDATE_GOLDENS")) {
        // The stream closes at the end of this block, so the comparison below reads back a
        // complete file and passes in update mode.
        std::ofstream out(base + ".golden.jsonl");
        for (const std::string& line : direct.sentLines()) out << line << "\n";
    }
    EXPECT_EQ(direct.sentLines(), readLines(base + ".golden.jsonl"));
}

// Each name is the stem of a pair of files, the script ending in .jsonl and the expected messages
// in .golden.jsonl; adding a scenario needs both.
INSTANTIATE_TEST_SUITE_P(Scenarios, DeskScripts,
    ::testing::Values("two_calls_in_order", "failed_response", "empty_response_id", "second_session_started",
        "late_call", "dropped_connection"));

// ---- events and the function-call cycle --------------------------------------------------------

// An unknown tool's name is echoed in its error; a name that is not UTF-8 makes that answer no text,
// and the call is answered "{}".
TEST_F(DeskTest, AnUnknownToolWhoseNameIsNotUTF8IsAnsweredWithAnEmptyObject) {
    // The literal with \xFF is split in two because c and e are hexadecimal digits and would
    // otherwise be read as part of the escape.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"dance", R"({"error":"unknown tool dance"})"},
        {"dan\xFF"
         "ce",
            "{}"},
        {"\xC3", "{}"}, {"\xED\xA0\x80", "{}"},  // an encoded surrogate
        {std::string(100, 'x') + "\xFF", "{}"},
        {std::string(300, 'x') + "\xFF", "{}"},  // bad bytes past the echoed start
    };
    for (const auto& [name, output] : cases) {
        d->sent.clear();
        call("r1", "c1", name, "{}");
        completed("r1");
        d->pump();
        // One output and one response.create, even for a name that cannot be echoed: the model
        // must get an answer to its call or the conversation would stall.
        ASSERT_EQ(d->sent.size(), 2u) << output;
        EXPECT_EQ(*d->sent[0].at("item").find("output")->stringValue(), output);
        EXPECT_EQ(d->sent[1], (JSONObject{{"type", "response.create"}}));
    }
    EXPECT_TRUE(d->port->calls.empty());
}

TEST_F(DeskTest, EachOutputFollowsItsOwnToolThenOneResponseCreate) {
    d->port->snapshots[kTask] = snapshotWith();
    d->port->run = run(kRun, "running");
    // Holding the port keeps the first tool suspended on its snapshot, which makes visible whether
    // the second would start early.
    d->port->holding = true;
    call("r1", "c1", "read_task", "{}");
    call("r1", "c2", "hand_to_task", R"({"instruction":"book it"})");
    completed("r1");
    // The first tool waits on its snapshot: nothing answered, the second tool not begun.
    EXPECT_TRUE(d->sent.empty());
    EXPECT_EQ(portCalls(), (std::vector<std::string>{"snapshot"}));
    d->port->release();
    d->pump();
    ASSERT_EQ(d->sent.size(), 3u);
    EXPECT_EQ(*d->sent[0].at("item").find("call_id")->stringValue(), "c1");
    EXPECT_EQ(*d->sent[1].at("item").find("call_id")->stringValue(), "c2");
    EXPECT_EQ(d->sent[2], (JSONObject{{"type", "response.create"}}));
    // The handoff looks up the latest run only after the snapshot is delivered, so a later tool
    // sees the effects of an earlier one.
    EXPECT_EQ(portCalls(), (std::vector<std::string>{"snapshot", "latestRun", "sendMessage"}));
    using S = DeviceDesk::Step;
    EXPECT_EQ(d->steps,
        (std::vector<DeviceDesk::StepEvent>{
            S::Tool{"read_task", "{}"}, S::Tool{"hand_to_task", R"({"instruction":"book it"})"}}));
}

TEST_F(DeskTest, CallsWaitingForResponsesThatNeverEndAreBounded) {
    // Seventeen responses, each with one call, none ended yet; their ids sort newest first, so only
    // their age tells which one is forgotten.
    auto responseId = [](int i) { return std::string("resp-") + static_cast<char>('q' - i); };
    for (int i = 0; i < 17; ++i) call(responseId(i), "c" + std::to_string(i), "no_such_tool", "{}");
    auto outputs = [&] {
        std::vector<std::string> ids;
        for (const JSONObject& m : d->sent)
            if (const auto it = m.find("item"); it != m.end())
                ids.push_back(*it->second.find("call_id")->stringValue());
        return ids;
    };
    // The longest waiting response was forgotten: its end runs nothing.
    completed(responseId(0));
    d->pump();
    EXPECT_TRUE(d->sent.empty());
    EXPECT_EQ(d->steps, (std::vector<DeviceDesk::StepEvent>{DeviceDesk::Step::Done{}}));
    // The rest still run their calls, the second oldest and the newest alike.
    for (const int i : {1, 15, 16}) {
        d->sent.clear();
        completed(responseId(i));
        d->pump();
        EXPECT_EQ(outputs(), std::vector<std::string>{"c" + std::to_string(i)}) << i;
        EXPECT_EQ(d->sent.back(), (JSONObject{{"type", "response.create"}})) << i;
    }

    // One response with forty calls keeps its first thirty-two.
    d->sent.clear();
    std::vector<std::string> kept;
    for (int i = 0; i < 40; ++i) {
        call("many", "m" + std::to_string(i), "no_such_tool", "{}");
        if (i < 32) kept.push_back("m" + std::to_string(i));
    }
    completed("many");
    d->pump();
    EXPECT_EQ(outputs(), kept);
    // Thirty-two outputs and one response.create; the eight calls past the limit get no answer at
    // all.
    ASSERT_EQ(d->sent.size(), 33u);
    EXPECT_EQ(d->sent.back(), (JSONObject{{"type", "response.create"}}));
}

TEST_F(DeskTest, StopWhileAToolAwaitsItsSnapshotSendsNothingMore) {
    d->port->snapshots[kTask] = snapshotWith();
    d->port->holding = true;
    call("r1", "c1", "read_task", "{}");
    completed("r1");
    // The tool is suspended at this moment. When the release resumes it, it must notice the stop
    // and send neither its output nor a response.create.
    d->desk->stop();
    d->port->release();
    d->pump();
    EXPECT_TRUE(d->sent.empty());
    // Later events do nothing, a first session.started included.
    event({{"type", "session.started"}});
    call("r2", "c2", "stop_task", "");
    completed("r2");
    d->desk->instruct("hello");
    EXPECT_TRUE(d->sent.empty());
    // The one snapshot is from before the stop: neither the late session.started nor the stop_task
    // call reaches the port.
    EXPECT_EQ(portCalls(), (std::vector<std::string>{"snapshot"}));
    EXPECT_EQ(d->clock.pendingTimers(), 0u);
}

TEST_F(DeskTest, SeedingClipsLongLinesAndAMissingSnapshotStillStartsTheIdleTimer) {
    event({{"type", "session.started"}});
    EXPECT_TRUE(d->sent.empty());
    // With no snapshot there is nothing to say about the task, yet silence must still be able to
    // end the call.
    EXPECT_EQ(d->clock.pendingTimers(), 1u);

    DirectDesk other{kTask};
    DeviceSnapshot s = snapshotWith("");
    s.title = std::string(2000, 'x');
    other.port->snapshots[kTask] = s;
    other.event({{"type", "session.started"}});
    ASSERT_FALSE(other.sent.empty());
    const std::string first = *other.sent[0].at("content").stringValue();
    // The fixed opening is 29 characters, so 1,470 of the title's 2,000 fit before the ellipsis,
    // and the whole line is 1,500 units.
    EXPECT_EQ(first, std::string("This call is about the task \"") + std::string(1499 - 29, 'x') + "\u2026");
    EXPECT_EQ(other.sent[0].at("type"), JSONValue("session.instructions.append"));
    EXPECT_TRUE(other.sent[0].at("delegation_id").isNull());
}

TEST_F(DeskTest, ASecondSessionStartedFetchesNothing) {
    d->port->snapshots[kTask] = snapshotWith();
    event({{"type", "session.started"}});
    const std::size_t sent = d->sent.size();
    event({{"type", "session.started"}});
    // The summary is not repeated and no second snapshot is fetched, so a repeated start event
    // cannot announce the task twice.
    EXPECT_EQ(d->sent.size(), sent);
    EXPECT_EQ(portCalls(), (std::vector<std::string>{"snapshot"}));
}

TEST_F(DeskTest, MalformedEventsAreIgnored) {
    for (const char* bad :
        {R"({})", R"({"type":7})", R"({"type":"response.event","event":"x"})",
            R"({"type":"response.event","event":{"type":"response.output_item.done","item":{"type":"function_call","name":"stop_task"}}})",
            R"({"type":"response.event","event":{"type":"response.output_item.done","item":{"type":"message","call_id":"c","name":"n"}}})",
            R"({"type":"session.unknown"})"})
        event(*readWireJSON(bad).objectValue());
    // The malformed calls name no response, so ending the response with the empty id shows that
    // none of them was queued under it.
    completed("");
    EXPECT_TRUE(d->sent.empty());
    EXPECT_TRUE(d->port->calls.empty());
    EXPECT_EQ(d->steps, (std::vector<DeviceDesk::StepEvent>{DeviceDesk::Step::Done{}}));
}

// ---- tools -------------------------------------------------------------------------------------

TEST_F(DeskTest, BlankArgumentsAreRefusedWithoutThePort) {
    // Text of white space alone, unparsable JSON and an array in place of an object all read as a
    // missing instruction, and the refusal comes before any look at the port.
    EXPECT_EQ(
        tool("hand_to_task", R"({"instruction":" \n\t "})"), JSONValue(JSONObject{{"error", "empty instruction"}}));
    EXPECT_EQ(tool("hand_to_task", "not json"), JSONValue(JSONObject{{"error", "empty instruction"}}));
    EXPECT_EQ(tool("hand_to_task", R"(["instruction"])"), JSONValue(JSONObject{{"error", "empty instruction"}}));
    EXPECT_EQ(tool("answer_task", R"({"answer":"  "})"), JSONValue(JSONObject{{"error", "empty answer"}}));
    // The decision is matched exactly, capital letters included, so an unclear word never turns
    // into an approval.
    EXPECT_EQ(tool("approve_pending", R"({"decision":"Approve"})"),
        JSONValue(JSONObject{{"error", "decision must be approve or deny"}}));
    // A lower-case id, one that is a character short, and one with the letter U, which the ULID
    // alphabet leaves out.
    for (const char* id : {"01j0000000000000000000task", "01J0000000000000000000TAS", "01J0000000000000000000TASU"})
        EXPECT_EQ(tool("read_other_task", std::string(R"({"task_id":")") + id + "\"}"),
            JSONValue(JSONObject{{"error", "unknown task id"}}))
            << id;
    EXPECT_EQ(tool("dance", "{}"), JSONValue(JSONObject{{"error", "unknown tool dance"}}));
    // A name from the model is echoed only in part: a megabyte in is not a megabyte out.
    EXPECT_EQ(tool(std::string(1 << 20, 'x'), "{}"),
        JSONValue(JSONObject{{"error", "unknown tool " + std::string(64, 'x')}}));
    EXPECT_TRUE(d->port->calls.empty());
    // Refused calls leave the handoff count alone, so the desk does not wait for work that was
    // never started.
    EXPECT_EQ(d->desk->handoffs(), 0);
}

TEST_F(DeskTest, HandToTaskSendsIntoALiveRunOrStartsOneResumingTheLastSession) {
    struct Case {
        std::optional<DeviceRun> run;
        JSONObject call;
        std::string state;
    };
    const std::string started =
        "The agent is starting on it. Not done yet and nothing has changed: say I am on it, never that it is added or "
        "done. The backend reports when it finishes, with what changed.";
    // Three situations: a live run takes the text as a message; an ended run is followed by a new
    // one that resumes its session; with no run at all the resume field is null. The state strings
    // are what the model reads, and both forbid it to claim the work is done.
    const std::vector<Case> cases{
        {run(kRun, "awaiting_input"),
            {{"port", "sendMessage"}, {"task_id", kTask}, {"run_id", kRun}, {"text", "add the hotel"}},
            "The agent was already working; the request was added to its current session. Not done yet and nothing has "
            "changed: say I am on it, never that it is added or done."},
        {run(kRun, "succeeded", "sess-9"),
            {{"port", "startRun"}, {"task_id", kTask}, {"text", "add the hotel"}, {"resume", "sess-9"}}, started},
        {std::nullopt, {{"port", "startRun"}, {"task_id", kTask}, {"text", "add the hotel"}, {"resume", nullptr}},
            started},
    };
    for (const Case& c : cases) {
        renew();
        d->port->run = c.run;
        const JSONValue result = tool("hand_to_task", R"({"instruction":"  add the hotel\n"})");
        EXPECT_EQ(result, JSONValue(JSONObject{{"handed_off", true}, {"state", c.state}}));
        // The first call is the lookup of the latest run, the second the action taken on it.
        ASSERT_EQ(d->port->calls.size(), 2u);
        EXPECT_EQ(d->port->calls[1], c.call);
        // The recorded id is the live run's own, or the id the port gives to the run just started;
        // later relay lines depend on this id.
        EXPECT_EQ(
            d->desk->handoffRunIds(), std::vector<std::string>{c.run && c.run->isLive() ? kRun : d->port->nextRunId});
    }
}

TEST_F(DeskTest, TwoHandoffsToOneRunCountOnce) {
    d->port->run = run(kRun, "running");
    tool("hand_to_task", R"({"instruction":"one"})");
    tool("hand_to_task", R"({"instruction":"two"})");
    // Handoffs are counted by distinct run, so adding a request to the same run does not raise the
    // number.
    EXPECT_EQ(d->desk->handoffs(), 1);
}

TEST_F(DeskTest, AnswerTaskAnswersAPendingQuestionBeforeMessagingTheRun) {
    d->port->snapshots[kTask] = snapshotWith("", PendingAsk{kRun, 4, "question", "Which hotel?", std::nullopt});
    d->port->run = run(kRun, "awaiting_input", std::nullopt, std::nullopt, 4);
    // The pending question takes priority even though the run is live and could receive a message;
    // the answer is trimmed and tied to seq 4.
    EXPECT_EQ(tool("answer_task", R"({"answer":" the blue one "})"), JSONValue(JSONObject{{"answered", true}}));
    EXPECT_EQ(d->port->calls.back(),
        (JSONObject{
            {"port", "answerQuestion"}, {"task_id", kTask}, {"run_id", kRun}, {"seq", 4}, {"answer", "the blue one"}}));
    // Answering a question is not a handoff, whereas the plain message sent in the next step is
    // one.
    EXPECT_EQ(d->desk->handoffs(), 0);

    d->port->snapshots[kTask] = snapshotWith();
    EXPECT_EQ(tool("answer_task", R"({"answer":"ok"})"),
        JSONValue(JSONObject{{"answered", true}, {"state", "passed to the agent as a message"}}));
    EXPECT_EQ(d->desk->handoffs(), 1);
    // With neither a question nor a run there is nobody to answer, so the tool points to
    // hand_to_task and does not start a run by itself.
    d->port->run.reset();
    EXPECT_EQ(tool("answer_task", R"({"answer":"ok"})"),
        JSONValue(JSONObject{
            {"answered", false}, {"reason", "the agent is not waiting on anything; use hand_to_task to start it"}}));
}

TEST_F(DeskTest, ApprovePendingDecidesOnlyTheAskTheUserHeardAndAnswered) {
    // The opening summary announces the approval of seq 7.
    d->port->snapshots[kTask] = snapshotWith("", PendingAsk{kRun, 7, "approval", "Bash", "rm -r build"});
    event({{"type", "session.started"}});
    const JSONValue notYet =
        JSONObject{{"decided", false}, {"reason", "the user has not answered yet; ask the user first"}};
    // Announcing the ask is not enough: until user speech arrives after it, the tool refuses, so
    // the model cannot approve on its own.
    EXPECT_EQ(tool("approve_pending", R"({"decision":"approve"})"), notYet);

    userSpoke();
    // A newer ask stands where the user heard seq 7.
    d->port->snapshots[kTask] = snapshotWith("", PendingAsk{kRun, 8, "approval", "Bash", "rm -r /"});
    // The user's yes belongs to seq 7, while the snapshot fetched now shows seq 8 with another
    // command. Comparing the two seqs keeps an old answer from approving something the user never
    // heard.
    EXPECT_EQ(tool("approve_pending", R"({"decision":"approve"})"),
        JSONValue(JSONObject{{"decided", false},
            {"reason",
                "the approval waiting now is not the one the user heard; tell the user "
                "about it first"}}));

    for (const JSONObject& c : d->port->calls) EXPECT_NE(c.at("port"), JSONValue("decideApproval"));

    d->port->snapshots[kTask] = snapshotWith("", PendingAsk{kRun, 7, "approval", "Bash", "rm -r build"});
    // Once seq 7 is the waiting ask again, the earlier yes still holds and the decision goes
    // through with its reason.
    tool("approve_pending", R"({"decision":"approve","reason":"fine"})");
    EXPECT_EQ(d->port->calls.back(),
        (JSONObject{{"port", "decideApproval"}, {"task_id", kTask}, {"run_id", kRun}, {"seq", 7},
            {"decision", "approve"}, {"reason", "fine"}}));
}

TEST_F(DeskTest, ApprovePendingDenyWithAnEmptyReasonPassesNone) {
    // Here the ask is announced by the item relay, not by the opening summary. The run must be
    // watched before the items arrive, and the user must speak after them, for the approval to
    // count as heard and answered.
    d->desk->onRun(run(kRun, "awaiting_input", std::nullopt, std::nullopt, 3));
    DeviceItem ask = item(3, "approval");
    ask.status = "pending";
    ask.approval_tool = "Bash";
    d->desk->onItems(kRun, {ask});
    userSpoke();
    d->port->snapshots[kTask] = snapshotWith("", PendingAsk{kRun, 3, "approval", "Bash", std::nullopt});
    EXPECT_EQ(tool("approve_pending", R"({"decision":"deny","reason":""})"),
        JSONValue(JSONObject{{"decided", true}, {"decision", "deny"}, {"tool", "Bash"}}));
    // An empty reason reaches the port as null, not as an empty string.
    EXPECT_TRUE(d->port->calls.back().at("reason").isNull());
    // A question is not an approval.
    d->port->snapshots[kTask] = snapshotWith("", PendingAsk{kRun, 3, "question", "Which?", std::nullopt});
    EXPECT_EQ(tool("approve_pending", R"({"decision":"approve"})"),
        JSONValue(JSONObject{{"decided", false}, {"reason", "nothing is waiting for approval"}}));
}

TEST_F(DeskTest, StopTaskOnlyStopsALiveRun) {
    d->port->run = run(kRun, "stopped");
    // Empty arguments are fine for this tool. A run that has already ended gets a reason instead
    // of a stop request.
    EXPECT_EQ(tool("stop_task", ""), JSONValue(JSONObject{{"stopped", false}, {"reason", "the agent is not running"}}));
    // A queued run counts as live although it has not begun to work, so it can be stopped.
    d->port->run = run(kRun, "queued");
    EXPECT_EQ(tool("stop_task", ""),
        JSONValue(
            JSONObject{{"stopped", true}, {"state", "stop requested; the agent finishes its current step first"}}));
    EXPECT_EQ(d->port->calls.back(), (JSONObject{{"port", "stopRun"}, {"task_id", kTask}, {"run_id", kRun}}));
    // Stopping hands over no work and must not count as a handoff.
    EXPECT_EQ(d->desk->handoffs(), 0);
}

TEST_F(DeskTest, ReadToolsAnswerFromThePort) {
    // No snapshot is set yet, so both read tools report the task as missing instead of failing the
    // call.
    EXPECT_EQ(tool("read_task", "{}"), JSONValue(JSONObject{{"error", "task missing"}}));
    EXPECT_EQ(tool("read_other_task", R"({"task_id":"01J0000000000000000000ABCD"})"),
        JSONValue(JSONObject{{"error", "task missing"}}));
    d->port->snapshots[kTask] = snapshotWith();
    EXPECT_EQ(tool("read_task", R"({"part":2})"), DeviceDeskText::readTaskResult(snapshotWith(), {}, {}, 2.0));
    // A part beyond a 64-bit float reads as its infinity, and the other arguments stay.
    EXPECT_EQ(tool("read_task", R"({"part":1e400,"find":"x\"1e999"})"),
        DeviceDeskText::readTaskResult(snapshotWith(), {}, std::string("x\"1e999"), INFINITY));
    EXPECT_EQ(
        tool("read_task", R"({"part":-1e400})"), DeviceDeskText::readTaskResult(snapshotWith(), {}, {}, -INFINITY));
    BoardTask row;
    row.id = kTask;
    row.title = "Trip plan";
    d->port->board = {row};
    // The number 1 is not the boolean true, so completed tasks stay out of this search.
    EXPECT_EQ(tool("search_board", R"({"query":"trip","include_completed":1})"),
        DeviceDeskText::searchResult(d->port->board, "trip", false));
}

// ---- the run relay -----------------------------------------------------------------------------

TEST_F(DeskTest, TheFirstRunOnlyStartsWatching) {
    // The first state seen for a run is taken as its starting point, so a run that ended before
    // the call is not reported as news.
    d->desk->onRun(run(kRun, "succeeded"));
    d->pump();
    EXPECT_TRUE(d->sent.empty());
}

TEST_F(DeskTest, AHandedOffRunFinishingReportsWhatChangedOnTheCanvas) {
    d->port->snapshots[kTask] = snapshotWith("# Plan\n- fly out");
    // The opening snapshot also becomes the base for the later comparison; without it there would
    // be no earlier canvas to name the change against.
    event({{"type", "session.started"}});
    d->sent.clear();
    handedOffRunWorking();
    d->port->snapshots[kTask] = snapshotWith("# Plan\n- fly out\n# Hotel\n- the blue one");
    d->desk->onRun(run(kRun, "succeeded"));
    // The report needs a fresh snapshot, which is fetched asynchronously, so it appears only after
    // the pump.
    d->pump();
    const std::string change =
        DeviceDeskText::canvasChangeLine("# Plan\n- fly out", "# Plan\n- fly out\n# Hotel\n- the blue one");
    ASSERT_FALSE(change.empty());
    ASSERT_EQ(d->sent.size(), 1u);
    EXPECT_EQ(d->sent[0], append("session.commentary.append", text("finished") + " " + change));
    EXPECT_EQ(text("finished") + " " + change, "The work that was handed off has finished. " + change);

    // After a relayed reply the report goes as thinking, and the canvas base was renewed.
    d->desk->onRun(run(kRun, "running"));
    DeviceItem reply = item(10, "message");
    reply.role = "assistant";
    reply.status = "complete";
    reply.text = "Booked.";
    reply.ts_start = d->clock.now();
    // The empty batch stands in for the items already there when watching begins. The next batch
    // then counts as new and its reply is relayed.
    d->desk->onItems(kRun, {});
    d->desk->onItems(kRun, {reply});
    d->desk->onRun(run(kRun, "succeeded"));
    d->pump();
    ASSERT_EQ(d->sent.size(), 3u);
    EXPECT_EQ(d->sent[1], append("session.commentary.append", "The agent replied: Booked."));
    // No change line follows this time: the first report moved the base to the canvas with the
    // Hotel section, and the canvas has not changed since.
    EXPECT_EQ(d->sent[2], append("session.thinking.append", text("finished")));
}

TEST_F(DeskTest, FailedStoppedAndWaitingRuns) {
    handedOffRunWorking();
    // Waiting with a pending seq sends nothing from the run update alone; the ask is announced
    // when its item arrives.
    d->desk->onRun(run(kRun, "awaiting_input", std::nullopt, std::nullopt, 5));
    d->pump();
    EXPECT_TRUE(d->sent.empty());
    d->desk->onRun(run(kRun, "failed"));
    // Failure and stopping are reported at once, without a pump, because these lines do not need
    // the canvas.
    EXPECT_EQ(d->sent.back(), append("session.instructions.append", text("failed")));
    // The run goes back to running first, so that the stop is again a change from working to
    // ended.
    d->desk->onRun(run(kRun, "running"));
    d->desk->onRun(run(kRun, "stopped", std::nullopt, "stopped"));
    EXPECT_EQ(d->sent.back(), append("session.commentary.append", text("stopped")));
    // A run the call never handed work to gets no such line.
    d->desk->onRun(run("01J0000000000000000000OTHR", "running"));
    d->desk->onRun(run("01J0000000000000000000OTHR", "failed"));
    d->pump();
    // Still the two lines about kRun: the other run failed while watched, but it was not handed
    // any work by this call.
    EXPECT_EQ(d->sent.size(), 2u);
}

TEST_F(DeskTest, ItemsAreRelayedOnceWithToolLinesThrottledAndOldItemsNever) {
    d->desk->onItems(kRun, {item(1, "error")});  // before the run is watched: dropped
    d->desk->onRun(run(kRun, "running"));
    DeviceItem old = item(2, "error");
    old.text = "from before";
    DeviceItem pendingAsk = item(3, "question");
    pendingAsk.status = "pending";
    pendingAsk.question = "Which hotel?";
    // In the first batch the old error is only recorded, but the pending question is announced
    // because it still needs an answer. Sending the batch again adds nothing.
    d->desk->onItems(kRun, {old, pendingAsk});
    d->desk->onItems(kRun, {old, pendingAsk});
    ASSERT_EQ(d->sent.size(), 1u);
    EXPECT_EQ(*d->sent[0].at("content").stringValue(),
        DeviceDeskText::askInstruction(PendingAsk{"", 3, "question", "Which hotel?", std::nullopt}));

    // Stamped with the current clock so that these items count as started during the call; older
    // ones would be recorded silently.
    auto toolItem = [&](std::int64_t seq, const char* title) {
        DeviceItem i = item(seq, "tool_call");
        i.title = title;
        i.tool_subtype = "file_read";
        i.ts_start = d->clock.now();
        return i;
    };
    d->desk->onItems(kRun, {toolItem(4, "Reading notes")});
    d->clock.advance(3999);
    d->desk->onItems(kRun, {toolItem(5, "Reading maps")});
    d->clock.advance(60000);
    d->desk->onItems(kRun, {toolItem(6, "Reading notes")});
    d->desk->onItems(kRun, {toolItem(7, "Reading maps")});
    // Seq 5 comes 3,999 ms after the first line and is dropped as too soon. Seq 6 would repeat the
    // last spoken line and is skipped. Seq 7 differs from it and is spoken at once, so a skipped
    // line does not restart the wait.
    EXPECT_EQ(contents(), (std::vector<std::string>{contents()[0], "Now reading notes.", "Now reading maps."}));

    // An item started before the call is only recorded, even when its status changes.
    DeviceItem before = item(8, "message");
    before.role = "assistant";
    before.status = "streaming";
    before.text = "Old";
    // One millisecond before the desk's own start is enough to make the item old.
    before.ts_start = d->desk->startedAt() - 1;
    d->desk->onItems(kRun, {before});
    before.status = "complete";
    d->desk->onItems(kRun, {before});
    DeviceItem err = item(9, "error");
    err.text = std::string(400, 'e');
    err.ts_start = d->clock.now();
    d->desk->onItems(kRun, {err});
    // The four messages are the question, two tool lines and the error; the old message added none
    // when it completed.
    EXPECT_EQ(d->sent.size(), 4u);
    EXPECT_EQ(contents().back(), "The agent hit an error: " + std::string(300, 'e'));
}

TEST_F(DeskTest, CanvasRevisionsSayUpdatedOnlyOnAChange) {
    // The first revision is only remembered, as there is nothing to compare it with, and the
    // repeated 3 is no change.
    d->desk->onCanvasRev(3);
    d->desk->onCanvasRev(3);
    EXPECT_TRUE(d->sent.empty());
    d->desk->onCanvasRev(4);
    EXPECT_EQ(d->sent, (std::vector<JSONObject>{append("session.thinking.append", text("canvasUpdated"))}));
}

// ---- nudges and idle close ---------------------------------------------------------------------

TEST_F(DeskTest, PiecesJoinAcrossSmallGapsAndANewUtteranceStartsAfterALargeOne) {
    handedOffRunWorking();
    spoken("I've added it", 0, 900);
    // The gap is 2000 - 900 = 1100 ms, so this continues the same utterance, which has had its
    // nudge. The next piece starts 4200 - 2600 = 1600 ms after the last and opens a new utterance
    // that can be nudged again.
    spoken(" I've added it", 2000, 2600);
    EXPECT_EQ(count(text("notDoneYet")), 1u);
    spoken("I've added it", 4200, 4500);
    EXPECT_EQ(count(text("notDoneYet")), 2u);
}

TEST_F(DeskTest, AtMostThreeDoneClaimNudgesAndNoneSoonAfterAReportedChange) {
    handedOffRunWorking();
    // Claims ten seconds apart are separate utterances, so the fourth is held back by the limit of
    // three for the whole call and not by joining.
    for (int i = 0; i < 4; ++i) spoken("That's done", i * 10000.0, i * 10000.0 + 500);
    EXPECT_EQ(count(text("notDoneYet")), 3u);

    renew();
    handedOffRunWorking();
    DeviceItem reply = item(1, "message");
    reply.role = "assistant";
    reply.status = "complete";
    reply.text = "I added the hotel.";
    reply.ts_start = d->clock.now();
    // Uses up the first batch, so that the reply in the next one is relayed and counts as a
    // reported change.
    d->desk->onItems(kRun, {});
    d->desk->onItems(kRun, {reply});
    d->clock.advance(10000);
    spoken("That's done", 0, 500);
    // Ten seconds after the agent reported adding the hotel, saying so is true and draws no nudge.
    // At thirty seconds the same words are again taken as an early claim.
    EXPECT_EQ(count(text("notDoneYet")), 0u);
    d->clock.advance(20000);
    spoken("That's done", 5000, 5500);
    EXPECT_EQ(count(text("notDoneYet")), 1u);
}

TEST_F(DeskTest, ADelegationCancelsThePromiseNudge) {
    spoken("Let me check that for you", 10000, 11000);
    d->clock.advance(2000);
    event({{"type", "session.delegation.created"}, {"offset_ms", 12000}});
    d->clock.advance(10000);
    // The delegation came two seconds after the promise, inside the five-second wait, so the
    // promise was kept and its timer is gone.
    EXPECT_EQ(count(text("promiseNudge")), 0u);
    EXPECT_EQ(d->steps.back(), DeviceDesk::StepEvent(DeviceDesk::Step::Thinking{}));

    spoken("I'll check the flights", 30000, 31000);
    // The nudge is due exactly 5,000 ms after the promise, and a new promise can start the timer
    // again after an earlier one was cancelled.
    d->clock.advance(4999);
    EXPECT_EQ(count(text("promiseNudge")), 0u);
    d->clock.advance(1);
    EXPECT_EQ(count(text("promiseNudge")), 1u);
}

TEST_F(DeskTest, NoPromiseTimerSoonAfterAHandedOffRunSettled) {
    handedOffRunWorking();
    // Without a snapshot the finish is reported with no canvas comparison; what matters here is
    // just the time at which the run settled.
    d->port->snapshots.clear();
    d->desk->onRun(run(kRun, "succeeded"));
    d->pump();
    d->clock.advance(10000);
    spoken("I'll check the flights", 30000, 31000);
    EXPECT_EQ(d->clock.pendingTimers(), 1u);  // the idle timer alone
    d->clock.advance(20000);
    // The promise was ignored when it was spoken, not merely delayed: twenty more seconds bring no
    // nudge.
    EXPECT_EQ(count(text("promiseNudge")), 0u);
}

TEST_F(DeskTest, SilenceAsksForAGoodbyeThenClosesUnlessTheUserSpeaks) {
    event({{"type", "session.started"}});
    d->clock.advance(179999);
    EXPECT_TRUE(d->sent.empty());
    d->clock.advance(1);
    // The goodbye is requested after exactly three minutes of silence, and the close follows 8,000
    // ms later unless the user speaks.
    EXPECT_EQ(d->sent, (std::vector<JSONObject>{append("session.instructions.append", text("idleGoodbye"))}));
    spoken("Goodbye for now", 0, 800);  // the model's goodbye keeps the close
    d->clock.advance(8000);
    EXPECT_EQ(d->sent.back(), (JSONObject{{"type", "session.close"}}));
    EXPECT_TRUE(d->desk->idleClosed());
    // The desk has asked for the close, which idleClosed records; closed is a separate state and
    // is still false at this point.
    EXPECT_FALSE(d->desk->closed());
}

TEST_F(DeskTest, TheUserSpeakingDuringTheGoodbyeRestartsTheWait) {
    event({{"type", "session.started"}});
    d->clock.advance(180000);
    d->clock.advance(7000);
    // The user speaks 7,000 ms into the 8,000 ms wait, which cancels the close and starts the
    // three minutes anew.
    userSpoke();
    d->clock.advance(1000);
    EXPECT_EQ(d->sent.size(), 1u);
    // Together with the 1,000 ms above this makes 179,999 ms since the user spoke, one short of
    // the next goodbye.
    d->clock.advance(178999);
    EXPECT_EQ(d->sent.size(), 1u);
    d->clock.advance(1);
    EXPECT_EQ(count(text("idleGoodbye")), 2u);
    EXPECT_FALSE(d->desk->idleClosed());
}

TEST_F(DeskTest, NoGoodbyeWhileHandedOffWorkIsOpen) {
    handedOffRunWorking();
    event({{"type", "session.started"}});
    d->clock.advance(180000);
    EXPECT_EQ(count(text("idleGoodbye")), 0u);
    // The idle timer ran out but was set again, since the user may be silently waiting for the
    // result. The check therefore repeats and can still end the call later.
    EXPECT_EQ(d->clock.pendingTimers(), 1u);
    d->desk->onRun(run(kRun, "succeeded"));
    d->pump();
    d->clock.advance(180000);
    EXPECT_EQ(count(text("idleGoodbye")), 1u);
}

TEST_F(DeskTest, ADroppedDeskIgnoresItsTimers) {
    spoken("I'll check the flights", 10000, 11000);
    // One timer for the promise and one for silence; speech starts the idle timer even without a
    // session.started.
    ASSERT_EQ(d->clock.pendingTimers(), 2u);
    d->desk.reset();
    // Far beyond both deadlines: no callback may touch the destroyed desk or send anything,
    // whatever was still scheduled when it went away.
    d->clock.advance(400000);
    EXPECT_TRUE(d->sent.empty());
    EXPECT_EQ(d->clock.pendingTimers(), 0u);
}

TEST_F(DeskTest, StopCancelsBothTimers) {
    spoken("I'll check the flights", 10000, 11000);
    d->desk->stop();
    // Checked before the clock moves, so the timers are really cancelled and do not merely run
    // without effect.
    EXPECT_EQ(d->clock.pendingTimers(), 0u);
    d->clock.advance(400000);
    EXPECT_TRUE(d->sent.empty());
}

TEST_F(DeskTest, ALongUtteranceIsJudgedByItsLastWords) {
    // The claim at the start of a long utterance falls out of the judged tail; a reply reporting a
    // change keeps it from being nudged while it is still in view.
    std::string filler;
    // 700 times 3 units is 2,100, more than the 2,000 that are judged, so the claim spoken before
    // it falls out of view.
    for (int i = 0; i < 700; ++i) filler += "la ";
    handedOffRunWorking();
    DeviceItem reply = item(1, "message");
    reply.role = "assistant";
    reply.status = "complete";
    reply.text = "I added the hotel.";
    reply.ts_start = d->clock.now();
    d->desk->onItems(kRun, {});
    d->desk->onItems(kRun, {reply});
    spoken("I've added it. ", 0, 100);
    spoken(filler, 200, 300);
    d->clock.advance(30000);
    // The quiet period after the report is over by now, so a claim still in view would be nudged;
    // the silence shows that it is not. The gaps of 100 ms keep everything in one utterance.
    spoken("la", 400, 500);
    EXPECT_EQ(count(text("notDoneYet")), 0u);
    // The same claim inside the tail is judged.
    spoken(" I've added it", 600, 700);
    EXPECT_EQ(count(text("notDoneYet")), 1u);
}

// The piece-by-piece judging of a growing utterance decides as judging its whole last 2,000 units
// afresh would: across piece boundaries, curly quotes, characters of two units and a tail that has
// begun to cut the utterance's start.
TEST(DeskJudges, PieceByPieceJudgingAgreesWithJudgingTheTailAfresh) {
    // Pieces that neither judge matches alone, then fragments that join into matches.
    const std::vector<std::string> filler{" la la la la la la la la la la la la", " \U0001F600\U0001F600",
        "\u00e9t\u00e9", " and so", " don", "e", "s", " it", "I", " all"};
    const std::vector<std::string> fragments{"I've ad", "ded it", "I\u2019ve", " done", " That's", " all set",
        " let me", " che", "ck", " on", " it", "T", "on it", ". "};
    // The plain reference: it converts the whole text and takes its last judged units each time,
    // which is slow but simple. Lengths are in UTF-16 units, so a cut can land between the halves
    // of an emoji, and the start then moves one unit forward.
    auto tailOf = [](const std::string& text) {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        std::int32_t start = std::max(0, u.length() - static_cast<std::int32_t>(DeviceDesk::judgedTailUnits));
        if (start > 0 && U16_IS_TRAIL(u.charAt(start))) ++start;  // the tail begins at a whole character
        std::string out;
        u.tempSubString(start).toUTF8String(out);
        return out;
    };
    std::mt19937 random(7);
    int matched = 0, matchedLate = 0;
    for (int sequence = 0; sequence < 24; ++sequence) {
        // Even sequences test the judge for claims of finished work and odd ones the judge for
        // promises; the two show their result in different ways below.
        const bool claims = sequence % 2 == 0;
        DirectDesk d{kTask};
        if (claims) {
            // Claim sequences begin with a handoff to a live run, as the other tests of claim
            // nudges do; promise sequences go without.
            d.port->run = run(kRun, "running");
            spawn([](DeviceDesk& desk) -> Task<void> {
                (void)co_await desk.runTool("hand_to_task", R"({"instruction":"x"})");
            }(*d.desk));
            d.pump();
        }
        std::string text;
        std::optional<int> expected, actual;
        // Filler averages 6.5 units a piece, so 150 to 449 pieces give roughly 1,000 to 2,900
        // units. Some sequences therefore meet their first match before the tail starts to cut and
        // others after.
        const int quiet = 150 + static_cast<int>(random() % 300);  // pieces of filler alone first
        for (int i = 0; i < quiet + 120 && !actual; ++i) {
            // Once the quiet part is over, about one piece in three is a fragment, so phrases
            // mostly form across piece boundaries.
            const std::string& piece =
                i < quiet || random() % 3 ? filler[random() % filler.size()] : fragments[random() % fragments.size()];
            text += piece;
            // Each piece starts one millisecond after the last, so all of them join into one
            // utterance.
            d.event({{"type", "session.output_transcript.delta"}, {"delta", piece}, {"start_ms", 10000.0 + i},
                {"end_ms", 10000.0 + i}});
            const std::string tail = tailOf(text);
            if (!expected && (claims ? DeviceDeskText::claimsDone(tail) : DeviceDeskText::announcesBackendWork(tail)))
                expected = i;
            // A claim shows as a sent nudge, a promise as a second timer beside the idle one. The
            // loop ends at the first reaction, while expected keeps the first piece at which the
            // reference matched.
            if (claims ? !d.sent.empty() : d.clock.pendingTimers() == 2) actual = i;
        }
        // Compares the piece numbers, so reacting early, late or not at all fails; two empty
        // values agree as well.
        EXPECT_EQ(actual, expected) << "sequence " << sequence << ": " << text;
        matched += expected.has_value();
        matchedLate += expected.has_value() && text::utf16Units(text) > 2000;
    }
    // The sequences reach both outcomes, and matches past the first 2,000 units.
    EXPECT_GT(matched, 4);
    // Fewer than all 24 must match, so that sequences which should stay silent are covered too.
    EXPECT_LT(matched, 24);
    EXPECT_GT(matchedLate, 1);
}

// A tail that begins inside a word reads from there, as the words alone would.
TEST(DeskJudges, ATailCutInsideAWordIsJudgedFromTheCut) {
    // The T hides the phrase by making its first word a different one. Six units plus 664 times 3
    // make 1,998, and the two letters added after the loop bring the text to exactly 2,000.
    std::string first = "Ton it";
    while (first.size() < 1998) first += " la";
    first += "aa";
    ASSERT_EQ(text::utf16Units(first), 2000u);
    ASSERT_FALSE(DeviceDeskText::announcesBackendWork(first));
    // What the tail holds after one more unit: the T is gone, and the phrase stands at the very
    // start with nothing before it.
    ASSERT_TRUE(DeviceDeskText::announcesBackendWork(first.substr(1) + "a"));

    DirectDesk d{kTask};
    d.event({{"type", "session.output_transcript.delta"}, {"delta", first}, {"start_ms", 10000}, {"end_ms", 10000}});
    EXPECT_EQ(d.clock.pendingTimers(), 1u);  // the idle timer alone
    // One unit more cuts the "T": the tail begins "on it".
    d.event({{"type", "session.output_transcript.delta"}, {"delta", "a"}, {"start_ms", 10001}, {"end_ms", 10001}});
    // The second timer is the promise timer. A judge that remembered the T from the earlier piece
    // would miss the phrase.
    EXPECT_EQ(d.clock.pendingTimers(), 2u);
}

}  // namespace
}  // namespace quillmere::core
