/*
 * Pins how a command document is read from JSON and written back. Reading is lenient: as long as
 * the JSON is an object, a field that is missing or malformed falls back on its own and leaves the
 * others intact, while the smaller parts are mostly strict when decoded alone. Writing gives
 * sorted keys, always includes the required ones and leaves out absent optionals. Comparisons use
 * whole documents, so a side effect on another field also fails a case.
 */
#include "core/documents/CommandDoc.h"

#include "crypto/FieldPath.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace quillmere::core {
namespace {

// A failed decode throws CoreError out of this helper, which the tests for unreadable input rely
// on.
CommandDoc read(const std::string& json) { return wire::decode<CommandDoc>(json); }

TEST(CommandDoc, EmptyObjectReadsWithDefaults) {
    const CommandDoc doc = read("{}");
    // Equality with a default document would hold for any defaults, so the lines below also fix
    // the actual values.
    EXPECT_EQ(doc, CommandDoc{});
    // Without a usable state a document counts as failed, so it never looks like a command that is
    // still queued or running.
    EXPECT_EQ(doc.state, CommandState::failed);
    EXPECT_EQ(doc.id, "");
    EXPECT_FALSE(doc.stop_requested);
    EXPECT_EQ(doc.created_at, 0);
    EXPECT_FALSE(doc.source.has_value());
    EXPECT_FALSE(doc.input.has_value());
    EXPECT_FALSE(doc.error.has_value());
}

TEST(CommandDoc, OnlyANonObjectFailsToRead) {
    // All of these are valid JSON. Even null is refused and not treated as an empty object.
    for (const char* json : {"[]", "\"x\"", "3", "null", "true"}) {
        EXPECT_THROW(read(json), CoreError) << json;
    }
}

TEST(CommandDoc, EachFieldIsReadOnItsOwn) {
    struct Case {
        const char* name;
        std::string json;
        CommandDoc want;
    };
    // Starts from a default document, so each expected value states just the fields that should
    // differ from the defaults.
    auto with = [](auto change) {
        CommandDoc d;
        change(d);
        return d;
    };
    // The fallback depends on the field. An unknown error text becomes lost, which keeps the fact
    // that there was an error, but an error that is not a text is dropped. A source or inputs
    // object with one bad member is dropped whole, while input is kept and repaired member by
    // member. Numbers are not converted from texts, fractions or values outside the 64-bit range.
    const std::vector<Case> cases = {
        {"unknown state", R"({"state":"paused"})", CommandDoc{}},
        {"numeric state", R"({"state":3})", CommandDoc{}},
        {"known state", R"({"state":"queued"})", with([](CommandDoc& d) { d.state = CommandState::queued; })},
        {"unknown error reads as lost", R"({"error":"exploded"})",
            with([](CommandDoc& d) { d.error = CommandError::lost; })},
        {"known error", R"({"error":"no_input"})", with([](CommandDoc& d) { d.error = CommandError::no_input; })},
        {"null error", R"({"error":null})", CommandDoc{}},
        {"numeric error", R"({"error":7})", CommandDoc{}},
        {"source without block is absent, the rest reads", R"({"source":{"run_id":"r","seq":1},"id":"c1"})",
            with([](CommandDoc& d) { d.id = "c1"; })},
        {"source with a string seq is absent", R"({"source":{"run_id":"r","seq":"1","block":0}})", CommandDoc{}},
        {"whole source", R"({"source":{"run_id":"r","seq":4,"block":2}})", with([](CommandDoc& d) {
             // The order is run_id, seq, block. The last two are both numbers, so they differ here
             // to show up a swap.
             d.source = CommandSource{"r", 4, 2};
         })},
        {"empty input object", R"({"input":{}})", with([](CommandDoc& d) { d.input = CommandInputState{}; })},
        {"input as a string is absent", R"({"input":"waiting"})", CommandDoc{}},
        {"input fields each lenient", R"({"input":{"waiting":"yes","since":12.5,"hidden":true,"keys":1}})",
            with([](CommandDoc& d) {
                // "yes" and 1 are not booleans and read as false, 12.5 is not a whole number and
                // leaves since absent, and the valid hidden flag survives beside them.
                d.input = CommandInputState{false, std::nullopt, true, false};
            })},
        {"input since", R"({"input":{"waiting":true,"since":1700000000000}})", with([](CommandDoc& d) {
             d.input = CommandInputState{true, 1700000000000, false, false};
         })},
        {"inputs missing hidden is absent", R"({"inputs":{"count":2}})", CommandDoc{}},
        {"wrong types take defaults",
            R"({"id":5,"task_id":[],"owner":{},"command":false,"output":1,"stop_requested":"true",)"
            R"("output_truncated":0,"created_at":"5","updated_at":1.5,"exit_code":"0","claimed_by":3})",
            CommandDoc{}},
        {"moment beyond the 64-bit range takes its default", R"({"created_at":1e300,"started_at":-1e19})",
            CommandDoc{}},
        {"unknown keys are ignored", R"({"colour":"red","id":"x"})", with([](CommandDoc& d) { d.id = "x"; })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.json), c.want) << c.name;
    }
}

// Ten keys are always there, even when empty, zero or false. Absent optionals leave no key at all,
// not a null.
TEST(CommandDoc, WritesRequiredKeysSortedAndLeavesOutAbsentOnes) {
    EXPECT_EQ(wire::encode(CommandDoc{}),
        R"({"command":"","created_at":0,"id":"","output":"","output_truncated":false,"owner":"",)"
        R"("state":"failed","stop_requested":false,"task_id":"","updated_at":0})");

    CommandDoc doc;
    // Inside input the same rule holds: the missing since leaves no key, while the three flags are
    // written even when false.
    doc.input = CommandInputState{true, std::nullopt, false, true};
    const std::string json = wire::encode(doc);
    EXPECT_NE(json.find(R"("input":{"hidden":false,"keys":true,"waiting":true})"), std::string::npos) << json;
}

TEST(CommandDoc, SealedFieldsAreTextsItAlwaysWrites) {
    // The board cipher opens these keys before the document is read, so each must be a text key
    // of the document that is written even when empty.
    const JSONValue written = wire::toJSON(CommandDoc{});
    // Walks the cipher's own list, so a key added there fails here until the document writes it as
    // a text.
    for (std::string_view key : crypto::EncryptedFields::command) {
        const JSONValue* value = written.find(key);
        // Stops the test when the key is missing, since the next line follows the pointer.
        ASSERT_NE(value, nullptr) << key;
        EXPECT_NE(value->stringValue(), nullptr) << key;
    }
}

TEST(CommandDoc, EveryKeyIsReadAndWrittenUnderItsName) {
    // One literal document with all 21 keys, in the writer's sorted order, so a misspelt key fails
    // both directions instead of round-tripping with itself.
    const std::string json =
        R"({"claimed_by":"mac-a","command":"ls","created_at":1700000000000,"ended_at":1700000000200,)"
        R"("error":"timeout","exit_code":-9,"host_id":"h1","id":"c1",)"
        R"("input":{"hidden":true,"keys":false,"since":1700000000150,"waiting":true},"input_applied":"in-2",)"
        R"("inputs":{"count":2,"hidden":1},"output":"out","output_truncated":true,"owner":"u1",)"
        R"("source":{"block":1,"run_id":"r","seq":3},"started_at":1700000000100,"state":"stopped",)"
        R"("stop_requested":true,"task_id":"t1","updated_at":1700000000300,"waiting_for":"restart"})";
    // Values that could be mixed up differ on purpose: the four moments are 100 ms apart, and the
    // input is hidden but reads no keys, so two swapped fields cannot pass.
    CommandDoc want;
    want.id = "c1";
    want.task_id = "t1";
    want.owner = "u1";
    want.source = CommandSource{"r", 3, 1};
    want.command = "ls";
    want.state = CommandState::stopped;
    want.stop_requested = true;
    want.claimed_by = "mac-a";
    want.host_id = "h1";
    want.output = "out";
    want.output_truncated = true;
    // Negative exit codes must survive both directions, so the field cannot be treated as
    // unsigned.
    want.exit_code = -9;
    want.error = CommandError::timeout;
    want.created_at = 1700000000000;
    want.started_at = 1700000000100;
    want.ended_at = 1700000000200;
    want.updated_at = 1700000000300;
    want.input = CommandInputState{true, 1700000000150, true, false};
    want.input_applied = "in-2";
    want.inputs = CommandInputs{2, 1};
    want.waiting_for = "restart";
    EXPECT_EQ(read(json), want);
    // Compares the exact text, which fixes the key order and the spacing as well as the names.
    EXPECT_EQ(wire::encode(want), json);
}

// Covers what the literal document above does not: texts that need escaping or lie outside ASCII.
// A round trip cannot notice a misspelt key, so it does not replace that test.
TEST(CommandDoc, FullDocumentRoundTrips) {
    CommandDoc doc;
    doc.id = "01HZX";
    doc.task_id = "t1";
    doc.owner = "u1";
    doc.source = CommandSource{"run/1", 3, 1};
    // The quotation marks have to be escaped in JSON and restored on reading.
    doc.command = "echo \"hi\" | tee /tmp/x";
    doc.state = CommandState::running;
    doc.stop_requested = true;
    doc.claimed_by = "mac-a";
    doc.host_id = "h1";
    // Mixes a line feed, a two-byte letter and an emoji outside the basic plane, which JSON may
    // write as a surrogate pair.
    doc.output = "hi\n\u00e9\U0001F600";
    doc.output_truncated = true;
    doc.exit_code = -9;
    doc.error = CommandError::spawn_failed;
    doc.created_at = 1700000000000;
    doc.started_at = 1700000000100;
    doc.ended_at = 1700000000200;
    doc.updated_at = 1700000000300;
    doc.input = CommandInputState{true, 1700000000150, true, true};
    doc.input_applied = "in-2";
    doc.inputs = CommandInputs{2, 1};
    doc.waiting_for = "restart";
    EXPECT_EQ(read(wire::encode(doc)), doc);
}

// The leniency belongs to the document, not to its parts. The same bad source, inputs, state or
// error that falls back inside a document throws when decoded alone.
TEST(CommandDoc, PartsDecodedAloneAreStrict) {
    EXPECT_THROW(wire::decode<CommandSource>(R"({"run_id":"r","seq":1})"), CoreError);
    EXPECT_THROW(wire::decode<CommandInputs>(R"({"count":1,"hidden":"0"})"), CoreError);
    EXPECT_THROW(wire::decode<CommandState>(R"("paused")"), CoreError);
    EXPECT_THROW(wire::decode<CommandError>(R"("exploded")"), CoreError);
    EXPECT_EQ(wire::decode<CommandError>(R"("spawn_failed")"), CommandError::spawn_failed);
    // The input state is the exception: it repairs its own members even when decoded alone, and
    // throws just when it is not an object.
    EXPECT_EQ(wire::decode<CommandInputState>(R"({"since":"x"})"), CommandInputState{});
    EXPECT_THROW(wire::decode<CommandInputState>(R"([])"), CoreError);
}

TEST(CommandDoc, RawTextsAndHashing) {
    EXPECT_EQ(toString(CommandError::spawn_failed), "spawn_failed");
    EXPECT_EQ(fromString<CommandState>("stopped"), CommandState::stopped);
    EXPECT_EQ(fromString<CommandState>("Stopped"), std::nullopt);
    const std::vector<std::pair<CommandState, std::string>> states = {{CommandState::queued, "queued"},
        {CommandState::running, "running"}, {CommandState::succeeded, "succeeded"}, {CommandState::failed, "failed"},
        {CommandState::stopped, "stopped"}};
    for (const auto& [state, raw] : states) {
        EXPECT_EQ(toString(state), raw);
        // The raw strings supply the quotation marks around the value, so "queued" is read from
        // {"state":"queued"}.
        EXPECT_EQ(read(R"({"state":")" + raw + R"("})").state, state) << raw;
    }
    std::vector<std::string> raws;
    for (CommandError e : allCommandErrors) raws.emplace_back(toString(e));
    // Fixes the order of allCommandErrors as well as the texts, so a reordered or added error has
    // to be entered here.
    EXPECT_EQ(raws, (std::vector<std::string>{"expired", "timeout", "spawn_failed", "lost", "busy", "no_input"}));

    // The equal pair collapses into one entry, while swapping seq and block gives a different
    // source, which leaves two. Both the hash and the equality of CommandSource are needed for
    // this.
    std::unordered_set<CommandSource> set{{"r", 1, 0}, {"r", 1, 0}, {"r", 0, 1}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace quillmere::core
