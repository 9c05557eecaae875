// Plain values to the document database's typed values and back.

#include "host/cloud/CloudValues.h"
#include "host/cloud/FirebaseSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmere::host {
namespace {

using json = nlohmann::json;

// Checks the conversion between plain JSON and the document database's typed values in both
// directions, then the depth guard on parsing replies. Encoding wraps a value in an object whose
// one member names its kind, and throws on numbers JSON cannot carry. Decoding takes malformed
// input without throwing and gives 0, null or an empty container, depending on the kind.
// encodeFields and decodeFields do the same for the members of a whole document. The conversions
// are static, so no session or event loop is needed.
TEST(FirebaseValues, EncodesEachKindAsItsTypedValue) {
    struct Case {
        const char* name;
        json plain;
        json typed;
    };
    // Integers travel as decimal text because a reader that holds JSON numbers as doubles is exact
    // only up to 2^53; 9223372036854775807 would be rounded.
    const std::vector<Case> cases = {
        {"null", nullptr, json::parse(R"({"nullValue":null})")},
        {"true stays a Boolean", true, json::parse(R"({"booleanValue":true})")},
        {"false stays a Boolean", false, json::parse(R"({"booleanValue":false})")},
        {"integer as decimal text", 42, json::parse(R"({"integerValue":"42"})")},
        {"negative integer", -7, json::parse(R"({"integerValue":"-7"})")},
        {"largest integer", std::numeric_limits<std::int64_t>::max(),
            json::parse(R"({"integerValue":"9223372036854775807"})")},
        {"double", 1.5, json::parse(R"({"doubleValue":1.5})")},
        {"whole double stays a double", 3.0, json{{"doubleValue", 3.0}}},
        {"text", "x/y", json::parse(R"({"stringValue":"x/y"})")},
        {"empty array keeps values", json::array(), json::parse(R"({"arrayValue":{"values":[]}})")},
        {"empty map keeps fields", json::object(), json::parse(R"({"mapValue":{"fields":{}}})")},
        {"nested", json::parse(R"({"a":[1,"s",{"b":false}]})"),
            json::parse(R"({"mapValue":{"fields":{"a":{"arrayValue":{"values":[
             {"integerValue":"1"},{"stringValue":"s"},
             {"mapValue":{"fields":{"b":{"booleanValue":false}}}}]}}}}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json typed = FirebaseSession::encodeValue(c.plain);
        EXPECT_EQ(typed, c.typed);
        // JSON comparison treats 3 and 3.0 as equal, so the type is checked apart: a whole double
        // must not turn into an integer.
        if (c.plain.is_number_float()) {
            EXPECT_TRUE(typed["doubleValue"].is_number_float());
        }
    }
}

TEST(FirebaseValues, RefusesNumbersThatJSONCannotCarry) {
    for (double bad :
        {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // The bad number sits inside an array next to a good field, so the check has to reach
        // nested values, and one of them refuses the whole set.
        FirebaseSession::Fields fields{{"ok", 1}, {"bad", json::array({bad})}};
        EXPECT_THROW(FirebaseSession::encodeFields(fields), HostError);
    }
}

TEST(FirebaseValues, DecodesByTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        const char* typed;
        json plain;
    };
    // An integerValue whose text does not parse or does not fit gives 0: 9223372036854775808 is
    // one too large and is not clamped. An integerValue that is not text at all gives null. A
    // malformed array or map becomes an empty one, and a single bare element empties the whole
    // array, so the rest do not move to other positions.
    const std::vector<Case> cases = {
        {"text", R"({"stringValue":"hi"})", "hi"},
        {"Boolean", R"({"booleanValue":true})", true},
        {"integer", R"({"integerValue":"-7"})", -7},
        {"integer with plus", R"({"integerValue":"+12"})", 12},
        {"smallest integer", R"({"integerValue":"-9223372036854775808"})", std::numeric_limits<std::int64_t>::min()},
        {"integer out of range", R"({"integerValue":"9223372036854775808"})", 0},
        {"integer not a number", R"({"integerValue":"seven"})", 0},
        {"integer with a fraction", R"({"integerValue":"1.5"})", 0},
        {"integer with a space", R"({"integerValue":" 1"})", 0},
        {"integer with two signs", R"({"integerValue":"+-1"})", 0},
        {"integer empty", R"({"integerValue":""})", 0},
        {"integer as a JSON number", R"({"integerValue":5})", nullptr},
        {"double", R"({"doubleValue":2.5})", 2.5},
        {"double written whole", R"({"doubleValue":4})", 4.0},
        {"double as text", R"({"doubleValue":"2.5"})", nullptr},
        {"Boolean as a number", R"({"booleanValue":1})", nullptr},
        {"array", R"({"arrayValue":{"values":[{"integerValue":"1"},{"stringValue":"a"}]}})", json::parse(R"([1,"a"])")},
        {"empty array written as {}", R"({"arrayValue":{}})", json::array()},
        {"array with a bare element", R"({"arrayValue":{"values":[{"integerValue":"1"},3]}})", json::array()},
        {"array in another form", R"({"arrayValue":[1]})", json::array()},
        {"map", R"({"mapValue":{"fields":{"k":{"booleanValue":false}}}})", json::parse(R"({"k":false})")},
        {"empty map written as {}", R"({"mapValue":{}})", json::object()},
        {"map in another form", R"({"mapValue":"x"})", json::object()},
        {"null", R"({"nullValue":null})", nullptr},
        {"timestamp", R"({"timestampValue":"2026-01-01T00:00:00Z"})", nullptr},
        {"reference", R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})", nullptr},
        {"bytes", R"({"bytesValue":"AAE="})", nullptr},
        {"not an object", R"("bare")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json plain = FirebaseSession::decodeValue(json::parse(c.typed));
        EXPECT_EQ(plain, c.plain);
        EXPECT_EQ(plain.type(), c.plain.type());  // 4.0 must stay a double, -7 an integer
    }
}

TEST(FirebaseValues, DecodeFieldsDropsMembersThatAreNotTypedValues) {
    // "bare" and "alsoBare" are not objects and vanish with their keys. "odd" is an object of a
    // kind that is not decoded, so its key stays with null.
    const auto fields = FirebaseSession::decodeFields(
        json::parse(R"({"kept":{"stringValue":"v"},"bare":3,"alsoBare":"x","odd":{"geoPointValue":{}}})"));
    EXPECT_EQ(json(fields), json::parse(R"({"kept":"v","odd":null})"));
    // Input that is not an object counts as a document without fields.
    EXPECT_TRUE(FirebaseSession::decodeFields(json::array()).empty());
}

TEST(FirebaseValues, RoundTripsPlainValues) {
    // Holds only kinds that decode to what they were; a timestamp, for one, would come back as
    // null.
    const json plain = json::parse(R"({"n":null,"b":true,"i":-3,"d":0.25,"s":"t","a":[[],{}],"m":{"x":{"y":[1]}}})");
    const auto fields = plain.get<FirebaseSession::Fields>();
    EXPECT_EQ(json(FirebaseSession::decodeFields(FirebaseSession::encodeFields(fields))), plain);
}

TEST(FirebaseValues, DeepNestingFromTheServiceStopsAtTheLimit) {
    json typed = json{{"stringValue", "bottom"}};
    for (int i = 0; i < 1000; ++i) {  // built by moves: copying such a tree would itself recurse
        json values = json::array();
        values.push_back(std::move(typed));
        json array = json::object();
        array["values"] = std::move(values);
        typed = json::object();
        typed["arrayValue"] = std::move(array);
    }
    // Without a limit the decoder would follow all 1000 levels, a depth set by whoever wrote the
    // document.
    json plain = FirebaseSession::decodeValue(typed);
    int depth = 0;
    while (plain.is_array() && !plain.empty()) {
        // The element lives inside plain, so it is copied out before plain is replaced.
        plain = json(plain[0]);
        ++depth;
    }
    EXPECT_LT(depth, 100);
    // What lies beyond the limit is cut to null, so the walk ends there and does not reach
    // "bottom".
    EXPECT_TRUE(plain.is_null());
}

TEST(CloudReplies, ParsingRefusesNestingBeyondTheGuard) {
    // Depth counts open brackets: nested(2) is "[[]]".
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(cloudvalues::parseReply(nested(cloudvalues::maxReplyDepth)).is_array());
    // The limit itself is still accepted and one level more is not. The refusal is a discarded
    // value, not an exception.
    EXPECT_TRUE(cloudvalues::parseReply(nested(cloudvalues::maxReplyDepth + 1)).is_discarded());
    // Brackets inside strings (escaped quotes included) do not count.
    const std::string inString = "{\"s\":\"\\\"" + std::string(1000, '[') + "\"}";
    // The text starts with an escaped quote. A scan that took it for the end of the string would
    // count the 1000 brackets after it and refuse the reply.
    EXPECT_TRUE(cloudvalues::parseReply(inString).is_object());
    // Text that is not JSON gives the same discarded value as nesting that is too deep, so one
    // check covers both.
    EXPECT_TRUE(cloudvalues::parseReply("<html>").is_discarded());
}

}  // namespace
}  // namespace quillmere::host
