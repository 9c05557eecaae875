/*
 * Checks that an item, with its many optional fields and nested records, survives the trip from
 * wire JSON to ItemDoc and back. One text with all keys is compared with an item filled in by
 * hand; smaller texts then cover the required keys, unknown kinds, nulls, nested records and the
 * key path of each failure. Later tests copy the filled item to show that copies are independent,
 * and exercise HeapOptional, an optional with value semantics, by itself. Encoded texts have
 * sorted keys, so expected bytes are either written that way or passed through the JSON reader and
 * writer first.
 */
#include "core/documents/ItemDoc.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/documents/tests/RunsTestSupport.h"

using namespace quillmere::core;
using quillmere::core::testing::decodeFailure;
using quillmere::core::testing::Failure;
using quillmere::core::testing::roundTrip;
using Code = CoreError::Code;

namespace {

// Every one of the 51 keys, each with a value of its own so that a key read into the wrong field shows.
constexpr std::string_view kFullItem = R"({
  "seq": 42, "turn": 3, "kind": "tool_call", "status": "running", "retracted": false, "role": "user",
  "text": "v-text", "images": [{"url": "https://x/a.png", "mime": "image/png", "name": "a.png"}],
  "via": "app", "via_app": "Notes", "model": "opus", "duration_ms": 1200,
  "voice": {"session_id": "vs1", "seconds": 12.5, "handoffs": 2,
            "transcript": [{"role": "user", "text": "hi", "start_ms": 0, "end_ms": 900}]},
  "tool": "Bash", "tool_subtype": "shell", "title": "v-title", "input_preview": "v-input",
  "tool_image": {"status": "ready", "url": "https://x/t.png", "name": "t.png", "reason": "v-reason"},
  "takeaway": "v-takeaway", "cut_short": true, "output": "v-output", "exit_error": false,
  "agent_desc": "v-desc", "agent_stats": {"tokens": 5000, "tool_uses": 7, "duration_ms": 8000},
  "agent_async": true, "agent_id": "ag1", "agent_subtype": "explorer", "agent_activity": "v-activity",
  "agent_result": "v-result", "parent_tool_use_id": "tu9", "approval_tool": "Write",
  "approval_input": "v-approval", "decision": "approve", "decision_reason": "v-why", "decision_scope": "task",
  "question": "v-question", "answer": "v-answer", "pre_tokens": 90000, "post_tokens": 12000,
  "expected_ms": 30000, "between_turns": true, "fold_cut": false, "memory_removed": "v-removed",
  "memory_before": "v-before", "memory_version": 6, "memory_undone_at": 1700000000500,
  "receipt": {"kind": "snooze", "task_id": "t1", "wake_id": "w1", "from": {"at": 1700000000000},
              "to": {"day": "2026-03-09"}, "day": "2026-03-08", "wake_ids": ["w1", "w2"],
              "was_snoozed": false, "started": true},
  "receipt_undone_at": 1700000000600, "draft": {"channel": "email", "sent_at": 1700000000700},
  "ts_start": 1700000000001, "ts_end": 1700000000999
})";

// Mirrors kFullItem value by value without going through the ItemDoc decoder. The two must change
// together: a new key needs its own distinct value in both, and the key count in the last test
// must follow.
ItemDoc fullItem() {
    // The constructor takes the five required keys in the order seq, turn, kind, status, ts_start;
    // ts_end is optional and is set near the end.
    ItemDoc item(42, 3, ItemKind::tool_call, "running", 1700000000001);
    item.retracted = false;
    item.role = "user";
    item.text = "v-text";
    item.images = std::vector<MsgImage>{{"https://x/a.png", "image/png", "a.png"}};
    item.via = "app";
    item.via_app = "Notes";
    item.model = "opus";
    item.duration_ms = 1200;
    // This part comes from the decoder itself, so comparing whole items would not reveal a misread
    // field in it. The first test therefore also reads a transcript value directly.
    item.voice = wire::decode<VoiceSessionSummary>(
        R"({"session_id":"vs1","seconds":12.5,"handoffs":2,"transcript":[{"role":"user","text":"hi","start_ms":0,"end_ms":900}]})");
    item.tool = "Bash";
    item.tool_subtype = "shell";
    item.title = "v-title";
    item.input_preview = "v-input";
    // The values are positional: status, url, name, reason. Three of them are texts, so a swapped
    // pair would still compile.
    item.tool_image = ToolImage{ToolImage::Status::ready, "https://x/t.png", "t.png", "v-reason"};
    item.takeaway = "v-takeaway";
    item.cut_short = true;
    item.output = "v-output";
    item.exit_error = false;
    item.agent_desc = "v-desc";
    // Decoded like the voice summary, and for the same reason checked directly in the first test
    // through tool_uses.
    item.agent_stats = wire::decode<ItemDoc::AgentStats>(R"({"tokens":5000,"tool_uses":7,"duration_ms":8000})");
    item.agent_async = true;
    item.agent_id = "ag1";
    item.agent_subtype = "explorer";
    item.agent_activity = "v-activity";
    item.agent_result = "v-result";
    item.parent_tool_use_id = "tu9";
    item.approval_tool = "Write";
    item.approval_input = "v-approval";
    item.decision = "approve";
    item.decision_reason = "v-why";
    item.decision_scope = "task";
    item.question = "v-question";
    item.answer = "v-answer";
    item.pre_tokens = 90000;
    item.post_tokens = 12000;
    item.expected_ms = 30000;
    item.between_turns = true;
    item.fold_cut = false;
    item.memory_removed = "v-removed";
    item.memory_before = "v-before";
    item.memory_version = 6;
    item.memory_undone_at = 1700000000500;
    // Positional again: kind, task_id, wake_id, from, to, day, wake_ids, was_snoozed, started. The
    // two times each fill a different half of WakeWhen, a moment in from and a day in to, so a
    // mix-up between them makes the comparison fail.
    item.receipt = ItemDoc::Receipt{"snooze", "t1", "w1", ItemDoc::WakeWhen{1700000000000, std::nullopt},
        ItemDoc::WakeWhen{std::nullopt, "2026-03-09"}, "2026-03-08", std::vector<std::string>{"w1", "w2"}, false, true};
    item.receipt_undone_at = 1700000000600;
    item.draft = ItemDoc::Draft{"email", 1700000000700};
    item.ts_end = 1700000000999;
    return item;
}

}  // namespace

TEST(ItemDoc, EveryKeyReadsIntoItsFieldAndWritesBack) {
    const ItemDoc decoded = JSONDecoder::wire().decode<ItemDoc>(kFullItem);
    EXPECT_EQ(decoded, fullItem());
    // kFullItem has spaces and an order of its own, so it is read and rewritten as plain JSON to
    // get sorted, compact bytes. This side never touches ItemDoc, so a key that the encoder
    // forgets shows up as a difference.
    EXPECT_EQ(JSONEncoder::wire().encode(fullItem()), writeWireJSON(readWireJSON(kFullItem)));
    EXPECT_EQ(decoded.voice->transcript.at(0).end_ms, 900);
    EXPECT_EQ(decoded.agent_stats->tool_uses, 7);
}

TEST(ItemDoc, OnlyTheFiveRequiredKeys) {
    // Already compact and with sorted keys, so the encoder must return exactly these bytes: no
    // absent field may appear as null or false.
    constexpr std::string_view bytes = R"({"kind":"message","seq":7,"status":"done","ts_start":1000,"turn":1})";
    const ItemDoc decoded = JSONDecoder::wire().decode<ItemDoc>(bytes);
    EXPECT_EQ(decoded, ItemDoc(7, 1, ItemKind::message, "done", 1000));
    // The test on retracted asks whether it is present, not whether it is true; an absent flag
    // stays absent instead of turning into false.
    EXPECT_FALSE(decoded.text || decoded.ts_end || decoded.receipt || decoded.retracted);
    EXPECT_EQ(JSONEncoder::wire().encode(decoded), bytes);
}

// Decoding and fromString treat unfamiliar text differently. The decoder accepts it and stores
// ItemKind::unknown, so one new kind does not make the item unreadable, while fromString returns
// nothing. The literal text "unknown" is a name of its own and is found by both. Matching is
// exact, so "Message" is unfamiliar.
TEST(ItemDoc, KindTexts) {
    struct Case {
        std::string raw;
        ItemKind decoded;
        std::optional<ItemKind> fromRaw;
    };
    const std::vector<Case> cases = {
        {"message", ItemKind::message, ItemKind::message},
        {"tool_call", ItemKind::tool_call, ItemKind::tool_call},
        {"draft", ItemKind::draft, ItemKind::draft},
        {"unknown", ItemKind::unknown, ItemKind::unknown},
        {"digest", ItemKind::unknown, std::nullopt},
        {"Message", ItemKind::unknown, std::nullopt},
        {"", ItemKind::unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::string bytes = R"({"kind":")" + c.raw + R"(","seq":1,"status":"s","ts_start":0,"turn":0})";
        const ItemDoc item = JSONDecoder::wire().decode<ItemDoc>(bytes);
        EXPECT_EQ(item.kind, c.decoded);
        EXPECT_EQ(fromString<ItemKind>(c.raw), c.fromRaw);
        // Looks for the kind as written rather than for the whole text; for "digest" the text
        // sought is "kind":"unknown".
        EXPECT_NE(JSONEncoder::wire().encode(item).find(R"("kind":")" + std::string(toString(c.decoded)) + '"'),
            std::string::npos);
    }
    // The original word is lost on the way: an item of kind "digest" that is read and saved comes
    // back as "unknown".
    EXPECT_EQ(roundTrip<ItemDoc>(R"({"kind":"digest","seq":1,"status":"s","ts_start":0,"turn":0})"),
        R"({"kind":"unknown","seq":1,"status":"s","ts_start":0,"turn":0})");
}

TEST(ItemDoc, FailuresNameTheKey) {
    // Each case starts from a valid item and changes or adds one key.
    const std::string head = R"({"kind":"message","seq":1,"status":"done","turn":0,)";
    struct Case {
        std::string name;
        std::string bytes;
        Failure failure;
    };
    // The code depends on how the value fails. Null in a required key counts as missing; a value
    // of another JSON type is a mismatch; a number that is not a whole 64-bit integer is corrupted
    // data, such as 1.5, or 1e19, which lies above 2^63 (about 9.22e18). Paths join nested keys
    // with dots and list positions with brackets, and the path is empty when the top-level value
    // itself is wrong.
    const std::vector<Case> cases = {
        {"no ts_start", R"({"kind":"message","seq":1,"status":"done","turn":0})", {Code::missingKey, "ts_start"}},
        {"status null", R"({"kind":"message","seq":1,"status":null,"turn":0,"ts_start":1})",
            {Code::missingKey, "status"}},
        {"seq as text", R"({"kind":"message","seq":"1","status":"done","turn":0,"ts_start":1})",
            {Code::typeMismatch, "seq"}},
        {"seq with a fraction", R"({"kind":"message","seq":1.5,"status":"done","turn":0,"ts_start":1})",
            {Code::dataCorrupted, "seq"}},
        {"kind as number", R"({"kind":3,"seq":1,"status":"done","turn":0,"ts_start":1})", {Code::typeMismatch, "kind"}},
        {"retracted as number", head + R"("ts_start":1,"retracted":0})", {Code::typeMismatch, "retracted"}},
        {"receipt without task_id", head + R"("ts_start":1,"receipt":{"kind":"snooze"}})",
            {Code::missingKey, "receipt.task_id"}},
        {"receipt wake_ids holds a number",
            head + R"("ts_start":1,"receipt":{"kind":"k","task_id":"t","wake_ids":["a",2]}})",
            {Code::typeMismatch, "receipt.wake_ids[1]"}},
        {"receipt from is a number", head + R"("ts_start":1,"receipt":{"kind":"k","task_id":"t","from":5}})",
            {Code::typeMismatch, "receipt.from"}},
        {"draft with only sent_at", head + R"("ts_start":1,"draft":{"sent_at":5}})",
            {Code::missingKey, "draft.channel"}},
        {"second image lacks name",
            head + R"("ts_start":1,"images":[{"url":"u","mime":"m","name":"n"},{"url":"u","mime":"m"}]})",
            {Code::missingKey, "images[1].name"}},
        {"voice row lacks end_ms",
            head +
                R"("ts_start":1,"voice":{"session_id":"s","seconds":1,"handoffs":0,"transcript":[{"role":"r","text":"t","start_ms":0}]}})",
            {Code::missingKey, "voice.transcript[0].end_ms"}},
        {"tool picture status a number", head + R"("ts_start":1,"tool_image":{"status":5}})",
            {Code::typeMismatch, "tool_image.status"}},
        {"agent_stats tokens as text", head + R"("ts_start":1,"agent_stats":{"tokens":"9"}})",
            {Code::typeMismatch, "agent_stats.tokens"}},
        {"ts_end beyond 64 bits", head + R"("ts_start":1,"ts_end":1e19})", {Code::dataCorrupted, "ts_end"}},
        {"not an object", R"([1,2])", {Code::typeMismatch, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFailure<ItemDoc>(c.bytes), c.failure) << c.name;
}

TEST(ItemDoc, OptionalNestedRecordsReadAndWriteBackExactly) {
    // Left open on purpose: each tail begins with a comma and ends with the brace that closes the
    // item.
    const std::string head = R"({"kind":"receipt","seq":2,"status":"done","ts_start":5,"turn":0)";
    // Empty values are the point of several tails: an empty list, stats without numbers and a from
    // time without fields must be written back as empty, not dropped.
    const std::vector<std::string> tails = {
        R"(,"receipt":{"kind":"snooze","task_id":"t1"}})",
        R"(,"receipt":{"from":{},"kind":"snooze","task_id":"t1","to":{"at":9,"day":"2026-01-02"}}})",
        R"(,"receipt":{"kind":"k","task_id":"t","wake_ids":[]}})",
        R"(,"draft":{"channel":"slack"}})",
        R"(,"agent_stats":{}})",
        R"(,"tool_image":{"status":"pending"}})",
        R"(,"images":[]})",
        R"(,"voice":{"handoffs":0,"seconds":0.25,"session_id":"s","transcript":[]}})",
    };
    // Written back exactly as read, in the writer's key order.
    for (const auto& tail : tails) EXPECT_EQ(roundTrip<ItemDoc>(head + tail), writeWireJSON(readWireJSON(head + tail)));

    // Picks the receipt with both times by position, as tails[4] below picks the empty stats, so
    // inserting a tail before them changes what is tested.
    const ItemDoc item = JSONDecoder::wire().decode<ItemDoc>(head + tails[1]);
    // An empty object gives a WakeWhen that is present with both halves unset, which differs from
    // a receipt without from.
    EXPECT_EQ(item.receipt->from, ItemDoc::WakeWhen{});
    EXPECT_FALSE(item.receipt->wake_id || item.receipt->day || item.receipt->started);
    const ItemDoc stats = JSONDecoder::wire().decode<ItemDoc>(head + tails[4]);
    // Stops the test here if the record is absent, since the next line dereferences it.
    ASSERT_TRUE(stats.agent_stats);
    EXPECT_FALSE(stats.agent_stats->tokens || stats.agent_stats->tool_uses || stats.agent_stats->duration_ms);
}

TEST(ItemDoc, NullsReadAsAbsentAndUnknownKeysAreDropped) {
    const ItemDoc item = JSONDecoder::wire().decode<ItemDoc>(
        R"({"kind":"message","seq":1,"status":"done","ts_start":1,"turn":0,"ts_end":null,"text":null,
            "receipt":null,"later_field":{"x":1},"draft":{"channel":"c","sent_at":null,"extra":true}})");
    // Null works as absence for a number, a text and a whole nested record alike; the same holds
    // one level down for the draft's sent_at.
    EXPECT_FALSE(item.ts_end || item.text || item.receipt);
    EXPECT_EQ(JSONEncoder::wire().encode(item),
        R"({"draft":{"channel":"c"},"kind":"message","seq":1,"status":"done","ts_start":1,"turn":0})");
}

// b is set back to a before each change, so each inequality is due to one field alone: a false
// flag, an empty text or an empty list is not the same as no value.
TEST(ItemDoc, EqualityTellsAbsentFromFalseOrEmpty) {
    ItemDoc a(1, 0, ItemKind::message, "done", 1);
    ItemDoc b = a;
    EXPECT_EQ(a, b);
    b.retracted = false;
    EXPECT_NE(a, b);
    b = a;
    b.via = "";
    EXPECT_NE(a, b);
    b = a;
    b.images = std::vector<MsgImage>{};
    EXPECT_NE(a, b);
}

// Nested records must be copied with the item. If the copy shared them with the original, the
// three changes below would show through in it.
TEST(ItemDoc, CopiesOwnTheirNestedRecords) {
    const ItemDoc original = fullItem();
    ItemDoc copy = original;
    EXPECT_EQ(copy, original);
    copy.receipt->task_id = "other";
    copy.tool_image->status = ToolImage::Status::pending;
    copy.images->clear();
    EXPECT_EQ(original.receipt->task_id, "t1");
    EXPECT_EQ(original.tool_image->status, ToolImage::Status::ready);
    EXPECT_EQ(original.images->size(), 1u);
    EXPECT_NE(copy, original);

    // Assigns over an item that already holds changed and emptied nested values, so assignment is
    // tested apart from copy construction.
    copy = original;
    EXPECT_EQ(copy, original);
    copy.draft.reset();
    EXPECT_NE(copy, original);
    // Searching for the bare word works because no other key or value of the full item contains
    // "draft".
    EXPECT_EQ(JSONEncoder::wire().encode(copy).find("draft"), std::string::npos);
}

// Follows one text through the states of an optional: empty, set from a value, cleared by an empty
// std::optional, set from a full one, then moved and copied.
TEST(HeapOptional, BehavesAsAnOptional) {
    HeapOptional<std::string> text;
    EXPECT_FALSE(text);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_EQ(text.value_or("none"), "none");
    // Reading an empty one through value() throws the standard exception, so existing handlers for
    // std::optional work unchanged.
    EXPECT_THROW((void)text.value(), std::bad_optional_access);
    text = "tea";
    EXPECT_TRUE(text.has_value());
    EXPECT_EQ(text, std::string("tea"));
    EXPECT_EQ(text.value_or("none"), "tea");
    text = std::optional<std::string>();
    EXPECT_FALSE(text);
    text = std::optional<std::string>("x");
    // Just the target is checked after the move; the test makes no claim about what text holds
    // then.
    HeapOptional<std::string> moved = std::move(text);
    EXPECT_EQ(moved, std::string("x"));
    // The copy gets its own string: writing "y" through it leaves "x" in moved, and the two then
    // compare by content, not by address.
    HeapOptional<std::string> other = moved;
    *other = "y";
    EXPECT_EQ(*moved, "x");
    EXPECT_FALSE(moved == other);
    other = moved;
    EXPECT_TRUE(moved == other);
}

TEST(ItemDoc, RequiredAndOptionalKeysOfEveryRecord) {
    using quillmere::core::testing::requiredKeys;
    using Keys = std::set<std::string>;
    struct Case {
        std::string name;
        // requiredKeys takes the record type as a template argument, so each call is wrapped in a
        // function to let one table hold different record types.
        std::function<Keys()> required;
        Keys expected;
    };
    // Each text sets all the record's keys, so optional ones can be told from required ones. Wake
    // time and agent stats expect an empty set: {} is a complete record for them.
    const std::vector<Case> cases = {
        {"item", [] { return requiredKeys<ItemDoc>(kFullItem); }, {"seq", "turn", "kind", "status", "ts_start"}},
        {"receipt",
            [] {
                return requiredKeys<ItemDoc::Receipt>(
                    R"({"kind":"k","task_id":"t","wake_id":"w","from":{"at":1},"to":{"day":"d"},"day":"d",)"
                    R"("wake_ids":["w"],"was_snoozed":true,"started":false})");
            },
            {"kind", "task_id"}},
        {"draft", [] { return requiredKeys<ItemDoc::Draft>(R"({"channel":"c","sent_at":1})"); }, {"channel"}},
        {"wake time", [] { return requiredKeys<ItemDoc::WakeWhen>(R"({"at":1,"day":"d"})"); }, {}},
        {"agent stats",
            [] { return requiredKeys<ItemDoc::AgentStats>(R"({"tokens":1,"tool_uses":2,"duration_ms":3})"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.required(), c.expected);
    }
    // Guards the sample text itself. A key left out lowers the count, and so does one written
    // twice, because the reader keeps a single entry per key.
    EXPECT_EQ(readWireJSON(kFullItem).objectValue()->size(), 51u);
}
