/*
 * Decodes inbox messages and voice session summaries from wire JSON, encodes them again, and
 * compares the bytes or the error. Successful reads are checked field by field or by a round trip,
 * while failing reads go through decodeFailure, which yields an error code and key path to
 * compare. Because the encoder sorts keys and leaves out absent fields, expected texts must be
 * written in that form.
 */
#include "core/documents/InboxDoc.h"
#include "core/documents/VoiceSessionSummary.h"

#include <set>

#include <gtest/gtest.h>

#include "core/documents/tests/RunsTestSupport.h"

using namespace quillmere::core;
using quillmere::core::testing::decodeFailure;
using quillmere::core::testing::Failure;
using quillmere::core::testing::roundTrip;
using Code = CoreError::Code;

TEST(InboxDoc, ReadsAndWritesBack) {
    // The input is deliberately out of key order and carries an unknown key, so the encoding below
    // shows both the sorting and the dropping of "extra".
    const InboxDoc doc = JSONDecoder::wire().decode<InboxDoc>(
        R"({"text":"hello","at":1700000000000,"consumed":true,"via":"app","via_app":"Mail","extra":1})");
    EXPECT_EQ(doc.text, "hello");
    EXPECT_EQ(doc.at, 1700000000000);
    EXPECT_TRUE(doc.consumed);
    EXPECT_EQ(doc.via, "app");
    EXPECT_EQ(doc.via_app, "Mail");
    EXPECT_EQ(JSONEncoder::wire().encode(doc),
        R"({"at":1700000000000,"consumed":true,"text":"hello","via":"app","via_app":"Mail"})");

    // A null optional reads as absent and is not written back, so this record does not return the
    // bytes it came from.
    const InboxDoc plain = JSONDecoder::wire().decode<InboxDoc>(R"({"text":"x","at":5,"consumed":false,"via":null})");
    EXPECT_FALSE(plain.via || plain.via_app);
    EXPECT_EQ(JSONEncoder::wire().encode(plain), R"({"at":5,"consumed":false,"text":"x"})");
}

TEST(InboxDoc, Failures) {
    struct Case {
        std::string bytes;
        Failure failure;
    };
    // An absent required key and a value of the wrong type give different codes, both with the
    // key's name. An optional key may be absent, yet a wrong type in it still fails: via_app 7 is
    // not ignored. The number 1 is not taken for true.
    const std::vector<Case> cases = {
        {R"({"text":"x","at":5})", {Code::missingKey, "consumed"}},
        {R"({"text":"x","at":5,"consumed":1})", {Code::typeMismatch, "consumed"}},
        {R"({"text":"x","at":"5","consumed":false})", {Code::typeMismatch, "at"}},
        {R"({"at":5,"consumed":false})", {Code::missingKey, "text"}},
        {R"({"text":"x","at":5,"consumed":false,"via_app":7})", {Code::typeMismatch, "via_app"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFailure<InboxDoc>(c.bytes), c.failure) << c.bytes;
}

TEST(VoiceSessionSummary, ReadsAndWritesBack) {
    // Both texts are already in the writer's form, with sorted keys at each level and no spaces,
    // so the round trip can be compared byte for byte. New entries must keep that form.
    const std::vector<std::string> canonical = {
        R"({"handoffs":0,"seconds":3.75,"session_id":"s1","transcript":[]})",
        R"({"handoffs":2,"seconds":61.5,"session_id":"s2","transcript":[{"end_ms":900,"role":"user","start_ms":0,"text":"hi"},{"end_ms":2000,"role":"assistant","start_ms":950,"text":"hello"}]})",
    };
    for (const auto& bytes : canonical) EXPECT_EQ(roundTrip<VoiceSessionSummary>(bytes), bytes);

    // A whole number of seconds reads as a double and writes back as the same number.
    const auto whole = JSONDecoder::wire().decode<VoiceSessionSummary>(
        R"({"session_id":"s","seconds":12,"handoffs":1,"transcript":[]})");
    EXPECT_EQ(whole.seconds, 12.0);
    // The number is read back rather than compared as text, so the test does not fix whether 12 is
    // written with a decimal point.
    EXPECT_EQ(readWireJSON(JSONEncoder::wire().encode(whole)).find("seconds")->doubleValue(), 12.0);
}

TEST(VoiceSessionSummary, Failures) {
    struct Case {
        std::string bytes;
        Failure failure;
    };
    // Paths inside the list carry a zero-based index: the first row is complete and the second
    // lacks its end, hence transcript[1].end_ms. A null row is a type mismatch at transcript[0],
    // not a skipped row.
    const std::vector<Case> cases = {
        {R"({"session_id":"s","seconds":1,"handoffs":0})", {Code::missingKey, "transcript"}},
        {R"({"session_id":"s","seconds":1,"handoffs":"2","transcript":[]})", {Code::typeMismatch, "handoffs"}},
        {R"({"session_id":"s","seconds":"1","handoffs":0,"transcript":[]})", {Code::typeMismatch, "seconds"}},
        {R"({"session_id":"s","seconds":1,"handoffs":0,"transcript":[{"role":"r","text":"t","start_ms":0,"end_ms":1},{"role":"r","text":"t","start_ms":0}]})",
            {Code::missingKey, "transcript[1].end_ms"}},
        {R"({"session_id":"s","seconds":1,"handoffs":0,"transcript":[null]})", {Code::typeMismatch, "transcript[0]"}},
        {R"({"session_id":"s","seconds":1,"handoffs":0,"transcript":{}})", {Code::typeMismatch, "transcript"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFailure<VoiceSessionSummary>(c.bytes), c.failure) << c.bytes;
}

// Both summaries hold the same two rows, swapped, so equality must compare the transcript as a
// sequence.
TEST(VoiceSessionSummary, RowOrderMatters) {
    const auto a = JSONDecoder::wire().decode<VoiceSessionSummary>(
        R"({"session_id":"s","seconds":1,"handoffs":0,"transcript":[{"role":"a","text":"1","start_ms":0,"end_ms":1},{"role":"b","text":"2","start_ms":1,"end_ms":2}]})");
    const auto b = JSONDecoder::wire().decode<VoiceSessionSummary>(
        R"({"session_id":"s","seconds":1,"handoffs":0,"transcript":[{"role":"b","text":"2","start_ms":1,"end_ms":2},{"role":"a","text":"1","start_ms":0,"end_ms":1}]})");
    EXPECT_NE(a, b);
    // Encoding and decoding keeps the row order, or this equality would fail.
    EXPECT_EQ(a, JSONDecoder::wire().decode<VoiceSessionSummary>(JSONEncoder::wire().encode(a)));
}

// Each text fills in the optional keys as well, and the expected set names just those a record
// cannot be read without. Making a field optional or required means changing its set here.
TEST(InboxDoc, RequiredAndOptionalKeysOfEveryRecord) {
    using quillmere::core::testing::requiredKeys;
    using Keys = std::set<std::string>;
    EXPECT_EQ(requiredKeys<InboxDoc>(R"({"text":"x","at":5,"consumed":true,"via":"app","via_app":"Mail"})"),
        (Keys{"text", "at", "consumed"}));
    EXPECT_EQ(requiredKeys<VoiceSessionSummary>(R"({"session_id":"s","seconds":1.5,"handoffs":1,"transcript":[]})"),
        (Keys{"session_id", "seconds", "handoffs", "transcript"}));
    EXPECT_EQ(requiredKeys<VoiceTranscriptRow>(R"({"role":"user","text":"hi","start_ms":0,"end_ms":9})"),
        (Keys{"role", "text", "start_ms", "end_ms"}));
}
