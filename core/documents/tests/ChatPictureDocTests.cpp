/*
 * Checks the JSON form of a chat's set of pictures, where an entry without an asset is a null that
 * holds its place in the list. The tests pin exact round trips, the values accepted without any
 * cross-checking, the error code and path of each kind of bad input, and which keys are required.
 */
#include "core/documents/ChatPictureDoc.h"

#include <set>

#include <gtest/gtest.h>

#include "core/documents/tests/RunsTestSupport.h"

using namespace quillmere::core;
using quillmere::core::testing::decodeFailure;
using quillmere::core::testing::Failure;
using quillmere::core::testing::roundTrip;
using Code = CoreError::Code;

// Dropping the null would move "p/3.png" to index 1, out of step with its entry in the failed
// list, so the null must survive both decoding and encoding.
TEST(ChatPictureDoc, NullAssetsKeepTheirPlace) {
    constexpr std::string_view bytes =
        R"({"after":{"run_id":"r1","seq":42},"assets":["p/1.png",null,"p/3.png"],"at":1700000000000,)"
        R"("failed":[false,true,false],"id":"pic1","made_task":"t1","picked":2})";
    const ChatPictureDoc doc = JSONDecoder::wire().decode<ChatPictureDoc>(bytes);
    const ChatPictureDoc expected{"pic1", "t1", ChatPictureDoc::Anchor{"r1", 42}, {"p/1.png", std::nullopt, "p/3.png"},
        {false, true, false}, 2, 1700000000000};
    EXPECT_EQ(doc, expected);
    EXPECT_EQ(JSONEncoder::wire().encode(expected), bytes);
}

// The lists and the pick are not checked against each other: two assets with one failed entry, or
// a pick of 7 or -1, decode and encode unchanged. Code that uses these as indexes has to check the
// range itself.
TEST(ChatPictureDoc, OptionalKeysAndUncheckedPlaces) {
    const std::vector<std::string> canonical = {
        R"({"assets":[],"at":0,"failed":[],"id":"a","made_task":"t"})",
        R"({"assets":[null,null],"at":5,"failed":[true],"id":"a","made_task":"t","picked":7})",
        R"({"assets":["x",""],"at":5,"failed":[],"id":"a","made_task":"t","picked":-1})",
    };
    for (const auto& bytes : canonical) EXPECT_EQ(roundTrip<ChatPictureDoc>(bytes), bytes);

    const auto plain = JSONDecoder::wire().decode<ChatPictureDoc>(canonical[0]);
    EXPECT_FALSE(plain.after || plain.picked);
}

// A null entry and an empty path are separate values and must not compare equal.
TEST(ChatPictureDoc, NullDiffersFromEmptyString) {
    const auto withNull = JSONDecoder::wire().decode<ChatPictureDoc>(
        R"({"assets":[null],"at":0,"failed":[false],"id":"a","made_task":"t"})");
    const auto withEmpty = JSONDecoder::wire().decode<ChatPictureDoc>(
        R"({"assets":[""],"at":0,"failed":[false],"id":"a","made_task":"t"})");
    EXPECT_NE(withNull, withEmpty);
}

TEST(ChatPictureDoc, Failures) {
    struct Case {
        std::string bytes;
        Failure failure;
    };
    // Null for a required key counts as missing, but null inside the failed list is a type
    // mismatch, since those entries are plain booleans. Paths lead to the exact spot, such as
    // "after.seq" or "assets[1]". The optional "after" may be left out, yet once present it must
    // be complete.
    const std::vector<Case> cases = {
        {R"({"assets":[],"at":0,"id":"a","made_task":"t"})", {Code::missingKey, "failed"}},
        {R"({"assets":null,"at":0,"failed":[],"id":"a","made_task":"t"})", {Code::missingKey, "assets"}},
        {R"({"after":{"run_id":"r"},"assets":[],"at":0,"failed":[],"id":"a","made_task":"t"})",
            {Code::missingKey, "after.seq"}},
        {R"({"assets":["a",3],"at":0,"failed":[],"id":"a","made_task":"t"})", {Code::typeMismatch, "assets[1]"}},
        {R"({"assets":[],"at":0,"failed":[true,1],"id":"a","made_task":"t"})", {Code::typeMismatch, "failed[1]"}},
        {R"({"assets":[],"at":0,"failed":[null],"id":"a","made_task":"t"})", {Code::typeMismatch, "failed[0]"}},
        {R"({"assets":[],"at":0,"failed":[],"id":"a","made_task":"t","picked":"1"})", {Code::typeMismatch, "picked"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFailure<ChatPictureDoc>(c.bytes), c.failure) << c.bytes;
}

TEST(ChatPictureDoc, RequiredAndOptionalKeys) {
    using quillmere::core::testing::requiredKeys;
    using Keys = std::set<std::string>;
    // The sample holds every key, so the two that are not in the expected set, after and picked,
    // are the optional ones.
    EXPECT_EQ(requiredKeys<ChatPictureDoc>(R"({"id":"a","made_task":"t","after":{"run_id":"r","seq":1},)"
                                           R"("assets":["x",null],"failed":[false],"picked":0,"at":5})"),
        (Keys{"id", "made_task", "assets", "failed", "at"}));
    EXPECT_EQ(requiredKeys<ChatPictureDoc::Anchor>(R"({"run_id":"r","seq":1})"), (Keys{"run_id", "seq"}));
}
