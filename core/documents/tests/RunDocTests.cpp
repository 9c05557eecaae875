/*
 * Checks the JSON form of run records and the smaller records they contain: which keys are
 * required, which unfamiliar values are tolerated, and what is written back. Text goes through the
 * wire decoder into typed fields and often out again through the encoder for an exact comparison.
 * Failures are compared by error code and key path together, using the helpers from
 * RunsTestSupport.h. Two constant texts are shared, one with every key filled in and one with only
 * the required keys, and several tests copy the second and change a single part of it.
 */
#include "core/documents/RunDoc.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/documents/tests/CoreErrorMatchers.h"
#include "core/documents/tests/RunsTestSupport.h"

using namespace quillmere::core;
using quillmere::core::test::ThrowsCode;
using quillmere::core::testing::decodeFailure;
using quillmere::core::testing::Failure;
using quillmere::core::testing::roundTrip;
using Code = CoreError::Code;

TEST(RunState, TextsAndLiveness) {
    struct Case {
        std::string raw;
        RunState decoded;
        std::optional<RunState> fromRaw;
        bool live;
    };
    // The decoded and fromRaw columns differ only for unfamiliar texts: "paused" decodes to
    // unknown but fromString gives nothing. The text "unknown" is a real name, so it succeeds both
    // ways. The first four states are the live ones.
    const std::vector<Case> cases = {
        {"queued", RunState::queued, RunState::queued, true},
        {"starting", RunState::starting, RunState::starting, true},
        {"running", RunState::running, RunState::running, true},
        {"awaiting_input", RunState::awaiting_input, RunState::awaiting_input, true},
        {"succeeded", RunState::succeeded, RunState::succeeded, false},
        {"failed", RunState::failed, RunState::failed, false},
        {"stopped", RunState::stopped, RunState::stopped, false},
        {"unknown", RunState::unknown, RunState::unknown, false},
        {"paused", RunState::unknown, std::nullopt, false},
        {"Running", RunState::unknown, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const RunState state = wire::fromJSON<RunState>(JSONValue(c.raw));
        EXPECT_EQ(state, c.decoded);
        EXPECT_EQ(fromString<RunState>(c.raw), c.fromRaw);
        EXPECT_EQ(isLive(state), c.live);
        // What is written comes from the decoded state, so "paused" goes out as "unknown" and the
        // text that was read is not kept.
        EXPECT_EQ(wire::toJSON(state), JSONValue(toString(c.decoded)));
    }
    // The fallback to unknown is for strings; a number is an error.
    EXPECT_THROW(wire::fromJSON<RunState>(JSONValue(3)), CoreError);
}

TEST(ToolImage, StatusIsReadLeniently) {
    struct Case {
        std::string bytes;
        std::optional<ToolImage::Status> status;  // none: fails
        std::string written;
    };
    // A missing, null or unfamiliar status reads as skipped and is then written out, so {} gains a
    // key on the way back. A status or url of the wrong type still fails the whole record. In the
    // pending row the keys come back in alphabetical order, not in the order they were read.
    const std::vector<Case> cases = {
        {R"({})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":null})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":"ready","url":"u"})", ToolImage::Status::ready, R"({"status":"ready","url":"u"})"},
        {R"({"status":"pending","name":"n","reason":"r"})", ToolImage::Status::pending,
            R"({"name":"n","reason":"r","status":"pending"})"},
        {R"({"status":"deleted"})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":"Ready"})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":5})", std::nullopt, ""},
        {R"({"status":"ready","url":3})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Rows without a status expect a failure and leave the loop body here, since the code
        // below dereferences c.status.
        if (!c.status) {
            EXPECT_EQ(decodeFailure<ToolImage>(c.bytes)->code, Code::typeMismatch);
            continue;
        }
        const ToolImage image = JSONDecoder::wire().decode<ToolImage>(c.bytes);
        EXPECT_EQ(image.status, *c.status);
        EXPECT_EQ(JSONEncoder::wire().encode(image), c.written);
    }
}

TEST(ToolImage, StatusAloneRefusesUnknownTexts) {
    // The fallback to skipped belongs to reading a whole ToolImage. The status read by itself is
    // strict: an unfamiliar text is dataCorrupted, unlike the typeMismatch that a number gives
    // within the record above.
    EXPECT_EQ(wire::fromJSON<ToolImage::Status>(JSONValue("ready")), ToolImage::Status::ready);
    EXPECT_EQ(fromString<ToolImage::Status>("deleted"), std::nullopt);
    EXPECT_THAT([] { (void)wire::fromJSON<ToolImage::Status>(JSONValue("deleted")); }, ThrowsCode(Code::dataCorrupted))
        << "an unknown status read on its own";
}

TEST(RunMessageRecords, ReadAndWriteBack) {
    // The keys are already in alphabetical order here, as the encoder writes them; otherwise the
    // round trip could not equal its input.
    const std::vector<std::string> origins = {R"({"depth":2,"run_id":"r1","task_id":"t1"})"};
    for (const auto& b : origins) EXPECT_EQ(roundTrip<RunOrigin>(b), b);
    EXPECT_EQ(JSONDecoder::wire().decode<RunOrigin>(origins[0]), (RunOrigin{"r1", "t1", 2}));

    // A missing tool is left out on writing, not written as null.
    EXPECT_EQ(roundTrip<PendingInput>(R"({"kind":"question","seq":9})"), R"({"kind":"question","seq":9})");
    // The input order of keys does not matter, but the braces follow the declaration order seq,
    // kind, tool.
    EXPECT_EQ(JSONDecoder::wire().decode<PendingInput>(R"({"seq":9,"kind":"approval","tool":"Bash"})"),
        (PendingInput{9, "approval", "Bash"}));
    // The fields are given as url, mime, name and written as mime, name, url, so the output order
    // is independent of the struct.
    EXPECT_EQ(JSONEncoder::wire().encode(MsgImage{"https://x/a.png", "image/png", "a.png"}),
        R"({"mime":"image/png","name":"a.png","url":"https://x/a.png"})");
    EXPECT_EQ(JSONDecoder::wire().decode<MsgFile>(R"({"name":"a.txt","mime":"text/plain","path":"u/a.txt"})"),
        (MsgFile{"a.txt", "text/plain", "u/a.txt"}));
}

TEST(RunMessageRecords, Failures) {
    EXPECT_EQ(decodeFailure<RunOrigin>(R"({"run_id":"r","task_id":"t"})"), (Failure{Code::missingKey, "depth"}));
    EXPECT_EQ(decodeFailure<PendingInput>(R"({"seq":1})"), (Failure{Code::missingKey, "kind"}));
    // An optional key may be absent, but when it is present its type has to be right.
    EXPECT_EQ(decodeFailure<PendingInput>(R"({"seq":1,"kind":"k","tool":1})"), (Failure{Code::typeMismatch, "tool"}));
    EXPECT_EQ(decodeFailure<MsgImage>(R"({"url":"u","mime":"m"})"), (Failure{Code::missingKey, "name"}));
    // Null in a required key is reported as missingKey, the same as leaving the key out, and not
    // as a type mismatch.
    EXPECT_EQ(decodeFailure<MsgFile>(R"({"name":"n","mime":"m","path":null})"), (Failure{Code::missingKey, "path"}));
}

namespace {

// Every one of the 32 keys with a value of its own.
constexpr std::string_view kFullRun = R"({
  "id": "run1", "task_id": "task1", "engine": "codex", "model": "opus", "effort": "high", "state": "running",
  "trigger": "user", "origin": {"run_id": "run0", "task_id": "task0", "depth": 1}, "initial_message": "v-message",
  "initial_images": [{"url": "https://x/a.png", "mime": "image/png", "name": "a.png"}],
  "initial_via": "app", "initial_via_app": "Notes", "resume_session_id": "v-resume", "cli_session_id": "v-cli",
  "runner_id": "v-runner", "activity": "v-activity", "progress": {"started_at": 1700000000000, "expected_ms": 60000},
  "context": {"used": 12000, "window": 200000}, "seq_counter": 17, "turn": 4, "stop_requested": true,
  "stop_requested_at": 1700000000010, "stop_intent_at": 1700000000020, "stop_resumed_at": 1700000000030,
  "pending_input": {"seq": 16, "kind": "approval", "tool": "Bash"}, "error": "v-error", "ended_reason": "v-ended",
  "created_at": 1700000000001, "started_at": 1700000000002, "ended_at": 1700000000003,
  "last_event_at": 1700000000004,
  "background": {"count": 2, "updated_at": 1700000000005, "agents": [
    {"agent_id": "ag1", "tool_use_id": "tu1", "description": "v-desc", "subagent_type": "explorer",
     "kind": "command", "activity": "v-bg-activity", "last_tool": "Grep", "tokens": 900, "tool_uses": 3,
     "model": "haiku", "prompt": "v-prompt", "note": "v-note", "recent": [{"title": "v-step", "at": 1700000000006}, {}],
     "started_at": 1700000000007, "updated_at": 1700000000008},
    {}]}
})";

// The eleven keys stand in alphabetical order with no whitespace because one test compares the
// encoder's output with this very text. A newly required key has to be added at its sorted place.
// The quoted words "queued" and "claude" are also searched for and replaced by another test.
constexpr std::string_view kRequiredOnly =
    R"({"created_at":5,"engine":"claude","id":"r","initial_message":"m","model":"opus","seq_counter":0,)"
    R"("state":"queued","stop_requested":false,"task_id":"t","trigger":"user","turn":0})";

}  // namespace

TEST(RunDoc, EveryKeyReadsIntoItsFieldAndWritesBack) {
    // The values are mostly distinct so that a key read into the wrong field is noticed. The time
    // stamps, for example, differ only in their last digits: stop_requested_at ends in 010,
    // stop_intent_at in 020 and stop_resumed_at in 030.
    const RunDoc run = JSONDecoder::wire().decode<RunDoc>(kFullRun);
    EXPECT_EQ(run.id, "run1");
    EXPECT_EQ(run.task_id, "task1");
    EXPECT_EQ(run.engine, Engine::codex);
    EXPECT_EQ(run.model, "opus");
    EXPECT_EQ(run.effort, "high");
    EXPECT_EQ(run.state, RunState::running);
    EXPECT_EQ(run.trigger, "user");
    EXPECT_EQ(run.origin, (RunOrigin{"run0", "task0", 1}));
    EXPECT_EQ(run.initial_message, "v-message");
    EXPECT_EQ(run.initial_images, (std::vector<MsgImage>{{"https://x/a.png", "image/png", "a.png"}}));
    EXPECT_EQ(run.initial_via, "app");
    EXPECT_EQ(run.initial_via_app, "Notes");
    EXPECT_EQ(run.resume_session_id, "v-resume");
    EXPECT_EQ(run.cli_session_id, "v-cli");
    EXPECT_EQ(run.runner_id, "v-runner");
    EXPECT_EQ(run.activity, "v-activity");
    EXPECT_EQ(run.progress, (RunProgress{1700000000000, 60000}));
    // A fatal check, because the next lines reach through the optional.
    ASSERT_TRUE(run.context);
    EXPECT_EQ(run.context->used, 12000);
    EXPECT_EQ(run.context->window, 200000);
    EXPECT_EQ(run.seq_counter, 17);
    EXPECT_EQ(run.turn, 4);
    EXPECT_TRUE(run.stop_requested);
    EXPECT_EQ(run.stop_requested_at, 1700000000010);
    EXPECT_EQ(run.stop_intent_at, 1700000000020);
    EXPECT_EQ(run.stop_resumed_at, 1700000000030);
    EXPECT_EQ(run.pending_input, (PendingInput{16, "approval", "Bash"}));
    EXPECT_EQ(run.error, "v-error");
    EXPECT_EQ(run.ended_reason, "v-ended");
    EXPECT_EQ(run.created_at, 1700000000001);
    EXPECT_EQ(run.started_at, 1700000000002);
    EXPECT_EQ(run.ended_at, 1700000000003);
    EXPECT_EQ(run.last_event_at, 1700000000004);
    // Both levels have to be present before the agents are reached below. Were either one empty,
    // the test ends here instead of dereferencing nothing.
    ASSERT_TRUE(run.background && run.background->agents);
    EXPECT_EQ(run.background->count, 2);
    EXPECT_EQ(run.background->updated_at, 1700000000005);
    const auto& agent = run.background->agents->at(0);
    EXPECT_EQ(agent.agent_id, "ag1");
    EXPECT_EQ(agent.tool_use_id, "tu1");
    EXPECT_EQ(agent.description, "v-desc");
    EXPECT_EQ(agent.subagent_type, "explorer");
    EXPECT_EQ(agent.kind, "command");
    EXPECT_EQ(agent.activity, "v-bg-activity");
    EXPECT_EQ(agent.last_tool, "Grep");
    EXPECT_EQ(agent.tokens, 900);
    EXPECT_EQ(agent.tool_uses, 3);
    EXPECT_EQ(agent.model, "haiku");
    EXPECT_EQ(agent.prompt, "v-prompt");
    EXPECT_EQ(agent.note, "v-note");
    EXPECT_EQ(agent.started_at, 1700000000007);
    EXPECT_EQ(agent.updated_at, 1700000000008);
    ASSERT_TRUE(agent.recent);
    // Guards the at(1) below, which would throw on a shorter list.
    ASSERT_EQ(agent.recent->size(), 2u);
    EXPECT_EQ(agent.recent->at(0).title, "v-step");
    EXPECT_EQ(agent.recent->at(0).at, 1700000000006);
    // The second step was {} in the text, so it exists as an entry while both of its members are
    // empty.
    EXPECT_FALSE(agent.recent->at(1).title || agent.recent->at(1).at);

    // Written back exactly as read, empty nested records as {}.
    EXPECT_EQ(JSONEncoder::wire().encode(run), writeWireJSON(readWireJSON(kFullRun)));
}

TEST(RunDoc, OnlyTheElevenRequiredKeys) {
    const RunDoc run = JSONDecoder::wire().decode<RunDoc>(kRequiredOnly);
    // Only a sample of the optional fields is looked at here. The text comparison below covers the
    // others, since a field written as null or as a default would add a key.
    EXPECT_FALSE(run.effort || run.origin || run.initial_images || run.progress || run.context || run.pending_input ||
        run.background || run.ended_at);
    EXPECT_EQ(JSONEncoder::wire().encode(run), kRequiredOnly);
}

TEST(RunDoc, UnknownTextsReadAsUnknown) {
    std::string bytes(kRequiredOnly);
    // The 8 is the length of the word with its quotes: six letters and two quote marks, for
    // "queued" as well as for "claude". Both words have to occur in the text, because replace
    // throws std::out_of_range when find returns npos.
    bytes.replace(bytes.find("\"queued\""), 8, "\"paused\"");
    bytes.replace(bytes.find("\"claude\""), 8, "\"gemini\"");
    const RunDoc run = JSONDecoder::wire().decode<RunDoc>(bytes);
    EXPECT_EQ(run.state, RunState::unknown);
    EXPECT_EQ(run.engine, Engine::unknown);
    // A state this code does not know counts as finished rather than live.
    EXPECT_FALSE(isLive(run.state));
    const std::string written = JSONEncoder::wire().encode(run);
    // The words "paused" and "gemini" are gone after one read and write; both keys now hold
    // "unknown".
    EXPECT_NE(written.find(R"("state":"unknown")"), std::string::npos);
    EXPECT_NE(written.find(R"("engine":"unknown")"), std::string::npos);
}

TEST(RunDoc, Failures) {
    // Copies the object out of the parsed value, which is a temporary that ends with this
    // statement.
    const JSONObject base = *readWireJSON(kRequiredOnly).objectValue();
    // Works on its own copy of base, as the helper below does, so the rows stay independent and
    // each differs from a decodable run in one top-level key.
    auto without = [&](const std::string& key) {
        JSONObject o = base;
        o.erase(key);
        return writeWireJSON(o);
    };
    // Adds the key or replaces its value. The second argument is parsed as JSON, so "null" puts a
    // JSON null there and not a string.
    auto with = [&](const std::string& key, const std::string& json) {
        JSONObject o = base;
        o[key] = readWireJSON(json);
        return writeWireJSON(o);
    };
    struct Case {
        std::string name;
        std::string bytes;
        Failure failure;
    };
    // Null in a required key counts as missing, and 1 is not accepted as a boolean. A fractional
    // number where a whole one is needed is dataCorrupted, not typeMismatch, as the depth of 0.5
    // shows. Paths join nested keys with dots and count entries from zero, so the second image
    // without a name gives initial_images[1].name.
    const std::vector<Case> cases = {
        {"no seq_counter", without("seq_counter"), {Code::missingKey, "seq_counter"}},
        {"no turn", without("turn"), {Code::missingKey, "turn"}},
        {"no stop_requested", without("stop_requested"), {Code::missingKey, "stop_requested"}},
        {"no created_at", without("created_at"), {Code::missingKey, "created_at"}},
        {"state null", with("state", "null"), {Code::missingKey, "state"}},
        {"state a number", with("state", "2"), {Code::typeMismatch, "state"}},
        {"stop_requested as 1", with("stop_requested", "1"), {Code::typeMismatch, "stop_requested"}},
        {"second image lacks name",
            with("initial_images", R"([{"url":"u","mime":"m","name":"n"},{"url":"u","mime":"m"}])"),
            {Code::missingKey, "initial_images[1].name"}},
        {"progress without started_at", with("progress", R"({"expected_ms":5})"),
            {Code::missingKey, "progress.started_at"}},
        {"context without window", with("context", R"({"used":5})"), {Code::missingKey, "context.window"}},
        {"background without count", with("background", R"({"agents":[]})"), {Code::missingKey, "background.count"}},
        {"background agent step title a number",
            with("background", R"({"count":1,"agents":[{"recent":[{"title":1}]}]})"),
            {Code::typeMismatch, "background.agents[0].recent[0].title"}},
        {"origin depth fractional", with("origin", R"({"run_id":"r","task_id":"t","depth":0.5})"),
            {Code::dataCorrupted, "origin.depth"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFailure<RunDoc>(c.bytes), c.failure) << c.name;
}

TEST(RunDoc, BackgroundWorkGoesByTheCountAlone) {
    // Builds a run from the required keys, with the background text parsed in, or with no
    // background key at all when nothing is passed.
    auto runWith = [](std::optional<std::string> background) {
        JSONObject o = *readWireJSON(kRequiredOnly).objectValue();
        if (background) o["background"] = readWireJSON(*background);
        return JSONDecoder::wire().decode<RunDoc>(writeWireJSON(o));
    };
    EXPECT_FALSE(runWith(std::nullopt).hasBackgroundWork());
    // The list of agents plays no part: a count of 0 with two agents listed means no work, while
    // the next line has a count of 3 with no list and means work. The -1 after it shows that the
    // count has to be above zero, not merely different from it.
    EXPECT_FALSE(runWith(R"({"count":0,"agents":[{"agent_id":"a"},{"agent_id":"b"}]})").hasBackgroundWork());
    EXPECT_TRUE(runWith(R"({"count":3})").hasBackgroundWork());
    EXPECT_FALSE(runWith(R"({"count":-1})").hasBackgroundWork());

    // An agent record with no members stays {} when written, so no defaults creep in.
    const RunDoc run = runWith(R"({"count":1,"agents":[{}]})");
    EXPECT_EQ(JSONEncoder::wire().encode(run.background->agents->at(0)), "{}");
}

TEST(RunDoc, AbsentDiffersFromEmptyVia) {
    JSONObject o = *readWireJSON(kRequiredOnly).objectValue();
    const RunDoc without = JSONDecoder::wire().decode<RunDoc>(writeWireJSON(o));
    // The first run was decoded from text made before this change, so it still has no initial_via.
    // An empty string is a value of its own and must not be folded into absence.
    o["initial_via"] = "";
    const RunDoc empty = JSONDecoder::wire().decode<RunDoc>(writeWireJSON(o));
    EXPECT_NE(without, empty);
    // Shows that the trip through the object changed nothing else, so the difference above comes
    // from initial_via alone.
    EXPECT_EQ(without, JSONDecoder::wire().decode<RunDoc>(kRequiredOnly));
}

TEST(RunDoc, RequiredAndOptionalKeysOfEveryRecord) {
    using quillmere::core::testing::requiredKeys;
    using Keys = std::set<std::string>;
    const JSONValue full = readWireJSON(kFullRun);
    // Cuts the first agent out as a text of its own, so that its keys can be tried one at a time
    // like those of a top-level record. The second agent is {} and would have no keys to try.
    const std::string agent = writeWireJSON(full.find("background")->find("agents")->arrayValue()->at(0));
    struct Case {
        std::string name;
        // A function and not a ready set, because requiredKeys makes checks of its own. Called
        // inside the loop, those checks report under the name of the case.
        std::function<Keys()> required;
        Keys expected;
    };
    // requiredKeys removes and nulls the keys of the given object one by one, so a key left out of
    // a text here is never tried. For pending input, dropping tool still decodes while dropping
    // seq or kind fails, which leaves those two. An empty set means that the record decodes
    // whichever single key is taken away.
    const std::vector<Case> cases = {
        {"run", [] { return requiredKeys<RunDoc>(kFullRun); },
            {"id", "task_id", "engine", "model", "state", "trigger", "initial_message", "seq_counter", "turn",
                "stop_requested", "created_at"}},
        {"origin", [] { return requiredKeys<RunOrigin>(R"({"run_id":"r","task_id":"t","depth":1})"); },
            {"run_id", "task_id", "depth"}},
        {"pending input", [] { return requiredKeys<PendingInput>(R"({"seq":1,"kind":"k","tool":"t"})"); },
            {"seq", "kind"}},
        {"tool picture",
            [] { return requiredKeys<ToolImage>(R"({"status":"ready","url":"u","name":"n","reason":"r"})"); }, {}},
        {"image", [] { return requiredKeys<MsgImage>(R"({"url":"u","mime":"m","name":"n"})"); },
            {"url", "mime", "name"}},
        {"file", [] { return requiredKeys<MsgFile>(R"({"name":"n","mime":"m","path":"p"})"); },
            {"name", "mime", "path"}},
        {"context", [] { return requiredKeys<RunDoc::ContextUsage>(R"({"used":1,"window":2})"); }, {"used", "window"}},
        {"background",
            [] { return requiredKeys<RunDoc::RunBackground>(R"({"count":1,"agents":[{}],"updated_at":3})"); },
            {"count"}},
        {"background agent", [&] { return requiredKeys<RunDoc::BackgroundAgent>(agent); }, {}},
        {"step", [] { return requiredKeys<RunDoc::BackgroundAgent::Step>(R"({"title":"t","at":1})"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.required(), c.expected);
    }
    // The run and background agent above hold all 32 and all 15 of their keys.
    EXPECT_EQ(full.objectValue()->size(), 32u);
    // The counts fail when a key is lost from kFullRun, which would otherwise quietly narrow what
    // the cases above try.
    EXPECT_EQ(readWireJSON(agent).objectValue()->size(), 15u);
}
