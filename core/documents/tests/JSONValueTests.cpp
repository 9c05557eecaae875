/*
 * Pins down the wire form of JSON: what the reader accepts, the exact bytes the writer produces,
 * and the point at which each refuses. The tests pass values through readWireJSON and
 * writeWireJSON, separately and in sequence, and expect a CoreError with a particular code where a
 * text or value is out of bounds. The rest covers the value type underneath: its accessors,
 * equality and the conversion of doubles to 64-bit integers. Numbers are doubles throughout, which
 * explains the many cases around 2^53 and 2^63.
 */
#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/JSONValue.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quillmere::core;
using quillmere::core::test::atKeyPath;
using quillmere::core::test::ThrowsCode;

namespace {

// Normalizes a text: spaces go, keys are sorted, and numbers and escapes take the writer's form.
// An error from either half passes through.
std::string roundTrip(std::string_view text) { return writeWireJSON(readWireJSON(text)); }

}  // namespace

TEST(JSONValue, ReadsEachCaseOfAMixedArray) {
    JSONValue v = readWireJSON(R"([1,"a",null,{"k":false}])");
    // Points into v, so it may be used only while v lives and is not changed.
    const JSONArray* array = v.arrayValue();
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->size(), 4u);
    EXPECT_EQ((*array)[0].doubleValue(), 1.0);
    ASSERT_NE((*array)[1].stringValue(), nullptr);
    EXPECT_EQ(*(*array)[1].stringValue(), "a");
    EXPECT_TRUE((*array)[2].isNull());
    ASSERT_NE((*array)[3].find("k"), nullptr);
    EXPECT_EQ((*array)[3].find("k")->boolValue(), false);
    // The expected array is built from C++ literals; the int 1 becomes the same double that the
    // reader gives.
    EXPECT_EQ(v, JSONValue(JSONArray{1, "a", nullptr, JSONObject{{"k", false}}}));
}

TEST(JSONValue, WriterBytes) {
    struct Case {
        JSONValue value;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {JSONObject{{"b", 1}, {"a", "x/y"}}, R"({"a":"x/y","b":1})"},
        {3.0, "3"},
        {-0.0, "0"},
        {7.5, "7.5"},
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {9007199254740992.0, "9007199254740992.0"},
        // The integer form stops at 2^53 in magnitude on the negative side too, and stays off above it.
        {-9007199254740992.0, "-9007199254740992.0"},
        {9007199254740994.0, "9007199254740994.0"},
        {1e16, "1e+16"},
        {-2.5, "-2.5"},
        {4503599627370495.5, "4503599627370495.5"},
        {1e-7, "1e-07"},
        {-1.5e-300, "-1.5e-300"},
        {1e300, "1e+300"},
        {0.1, "0.1"},
        {JSONArray{true, false, nullptr, JSONArray{}, JSONObject{}}, "[true,false,null,[],{}]"},
        {"quote\" back\\ nl\n tab\t cr\r bs\b ff\f ctl\x01", R"("quote\" back\\ nl\n tab\t cr\r bs\b ff\f ctl\u0001")"},
        {"caf\xC3\xA9 \xF0\x9D\x84\x9E", "\"caf\xC3\xA9 \xF0\x9D\x84\x9E\""},
        {JSONObject{{"\xC3\xA9", 1}, {"z", 2}, {"Z", 3}, {"a10", 4}, {"a9", 5}},
            "{\"Z\":3,\"a10\":4,\"a9\":5,\"z\":2,\"\xC3\xA9\":1}"},
    };
    for (const Case& c : cases) EXPECT_EQ(writeWireJSON(c.value), c.bytes);
}

TEST(JSONValue, ReadThenWrite) {
    EXPECT_EQ(roundTrip("7"), "7");
    EXPECT_EQ(roundTrip("7.5"), "7.5");
    EXPECT_EQ(roundTrip("-0.0"), "0");
    // Both escapes are resolved on reading and not restored: the slash and the accented letter
    // come out as plain characters.
    EXPECT_EQ(roundTrip(" { \"b\" : [ 1 , 2 ] , \"a\" : \"\\/\\u00e9\" } "), "{\"a\":\"/\xC3\xA9\",\"b\":[1,2]}");
    // Digits past double precision read as the nearest double.
    EXPECT_EQ(roundTrip("9007199254740993"), "9007199254740992.0");
    // 2^64 - 1 has no double of its own and reads as 2^64, so the last digits change from 615 to
    // 616.
    EXPECT_EQ(roundTrip("18446744073709551615"), "18446744073709551616.0");
    EXPECT_EQ(roundTrip("100000000000000000000000"), "1e+23");
}

TEST(JSONValue, WriterRefusals) {
    const std::vector<JSONValue> refused = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::string("\xC3"),          // truncated sequence
        std::string("\xED\xA0\x80"),  // encoded surrogate
        std::string("\xC0\xAF"),      // overlong "/"
    };
    for (const JSONValue& v : refused)
        EXPECT_THAT([&] { writeWireJSON(v); }, ThrowsCode(CoreError::Code::encodingFailed));

    // The path leads to the value that could not be written: key "list", its second element, then
    // key "x".
    JSONValue nested = JSONObject{{"list", JSONArray{1, JSONObject{{"x", std::nan("")}}}}};
    EXPECT_THAT([&] { writeWireJSON(nested); }, ThrowsCode(CoreError::Code::encodingFailed, atKeyPath("list[1].x")))
        << "NaN was written";
}

// The check that finds what the writer takes without writing agrees with the writer on each rule.
TEST(JSONValue, WritableCheckAgreesWithTheWriter) {
    // Wraps a scalar in the given number of containers, so depth counts arrays or objects and not
    // the value inside.
    const auto arrays = [](std::size_t depth) {
        JSONValue v = 1;
        for (std::size_t i = 0; i < depth; ++i) v = JSONArray{std::move(v)};
        return v;
    };
    const auto objects = [](std::size_t depth) {
        JSONValue v = "x";
        for (std::size_t i = 0; i < depth; ++i) v = JSONObject{{"a", std::move(v)}};
        return v;
    };
    // Each row states once whether the value can be written, and both the writer and the check
    // must agree with it. A rule changed in one of them alone fails here.
    const struct {
        const char* what;
        JSONValue value;
        // The writer's result is dropped; whether it throws is all that counts.
        bool writable;
    } cases[] = {
        {"text", std::string("caf\xC3\xA9"), true},
        {"large and negative zero", JSONArray{1e300, -0.0, 9007199254740993.0}, true},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
        {"infinity in an array", JSONArray{1, -std::numeric_limits<double>::infinity()}, false},
        {"cut sequence", std::string("\xC3"), false},
        {"encoded surrogate deep down", JSONObject{{"a", JSONArray{std::string("\xED\xA0\x80")}}}, false},
        {"ill-formed key", JSONObject{{"ok", 1}, {std::string("\xC0\xAF"), 2}}, false},
        {"arrays to the limit", arrays(kMaxJSONDepth), true},
        {"arrays past the limit", arrays(kMaxJSONDepth + 1), false},
        {"objects to the limit", objects(kMaxJSONDepth), true},
        {"objects past the limit", objects(kMaxJSONDepth + 1), false},
    };
    for (const auto& c : cases) {
        bool written = true;
        try {
            writeWireJSON(c.value);
        } catch (const CoreError&) {
            written = false;
        }
        EXPECT_EQ(written, c.writable) << c.what;
        EXPECT_EQ(isWireWritable(c.value), c.writable) << c.what;
        // The check has a separate overload for a bare object, which must give the same answer as
        // for the object inside a JSONValue, including at the depth limit.
        if (const JSONObject* object = c.value.objectValue()) {
            EXPECT_EQ(isWireWritable(*object), c.writable) << c.what;
        }
    }
}

TEST(JSONValue, ReaderRefusals) {
    // Strict JSON only: no trailing commas, comments, leading zeros, single quotes or second value
    // after the first. Ill-formed UTF-8 and a raw tab inside a string are refused too, and so is
    // 1e999, which is valid grammar but too large for a double.
    const std::vector<std::string> refused = {
        "",
        " ",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "NaN",
        "[1] x",
        "\"a\" \"b\"",
        "/* c */ 1",
        "{'a':1}",
        "\"\xC3\"",
        "\"\t\"",
        "[1e999]",
    };
    for (const std::string& text : refused) {
        EXPECT_THAT([&] { readWireJSON(text); }, ThrowsCode(CoreError::Code::invalidJSON)) << "read: " << text;
    }
}

TEST(JSONValue, NestingDepthIsLimited) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(readWireJSON(nested(kMaxJSONDepth)));
    EXPECT_THROW(readWireJSON(nested(kMaxJSONDepth + 1)), CoreError);
    // Far past the limit and never closed: the reader must give up with an error instead of
    // recursing once per bracket until the stack runs out.
    EXPECT_THROW(readWireJSON(std::string(100000, '[')), CoreError);
    std::string objects;
    // The <= makes one object more than the limit, matched by the same number of closing braces,
    // so depth is the only reason to refuse this text.
    for (std::size_t i = 0; i <= kMaxJSONDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(kMaxJSONDepth + 1, '}');
    EXPECT_THROW(readWireJSON(objects), CoreError);
}

TEST(JSONValue, DuplicateKeysKeepTheLastValue) {
    EXPECT_EQ(readWireJSON(R"({"a":1,"a":2})"), JSONValue(JSONObject{{"a", 2}}));
}

TEST(JSONValue, IntValue) {
    struct Case {
        JSONValue value;
        std::optional<std::int64_t> expected;
    };
    // The fraction is cut toward zero. The lower bound -2^63 is itself a valid integer, while 2^63
    // is one too many, so the range is not symmetric. A boolean or a numeric text is not
    // converted.
    const std::vector<Case> cases = {
        {3.9, 3},
        {-3.9, -3},
        {1e19, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {true, std::nullopt},
        {"5", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].value.intValue(), cases[i].expected) << "case " << i;
}

TEST(JSONNumber, CheckedConversion) {
    struct Case {
        double x;
        IntRounding rounding;
        std::optional<std::int64_t> expected;
    };
    // With exact, a fraction gives no result instead of a rounded one. Halves move away from zero
    // on both sides, so -2.5 gives -3. The value 9223372036854774784 is 2^63 - 1024, the largest
    // double that still fits.
    const std::vector<Case> cases = {
        {3.0, IntRounding::exact, 3},
        {3.5, IntRounding::exact, std::nullopt},
        {-0.0, IntRounding::exact, 0},
        {2.5, IntRounding::halfAwayFromZero, 3},
        {-2.5, IntRounding::halfAwayFromZero, -3},
        {1000.4, IntRounding::halfAwayFromZero, 1000},
        {9223372036854775807.0, IntRounding::exact, std::nullopt},  // rounds up to 2^63
        {9223372036854774784.0, IntRounding::exact, 9223372036854774784},
        {-1e300, IntRounding::towardZero, std::nullopt},
        {std::nan(""), IntRounding::halfAwayFromZero, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(toInt64(c.x, c.rounding), c.expected) << c.x;
}

TEST(JSONValue, Equality) {
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // NaN is unequal even to itself, as for plain doubles, so a value that contains one cannot be
    // checked with EXPECT_EQ.
    EXPECT_NE(JSONValue(std::nan("")), JSONValue(std::nan("")));
    EXPECT_NE(JSONValue(JSONArray{1, 2}), JSONValue(JSONArray{2, 1}));
    JSONObject first;
    first["x"] = 1;
    first["y"] = "b";
    JSONObject second;
    second["y"] = "b";
    second["x"] = 1;
    // The order in which keys were added does not count for objects, whereas the order of array
    // elements does.
    EXPECT_EQ(JSONValue(first), JSONValue(second));
    EXPECT_EQ(JSONValue(), JSONValue(nullptr));
    // An empty text, array or object is a value; only null itself, which is also the default,
    // counts as null.
    for (const JSONValue& v : {JSONValue(""), JSONValue(JSONArray{}), JSONValue(JSONObject{})})
        EXPECT_FALSE(v.isNull());
}

// Asking for the wrong type is not an error. Accessors for text, arrays and objects return a null
// pointer and those for numbers and booleans an empty optional, so callers must test the result
// before using it. find on something other than an object also gives null.
TEST(JSONValue, AccessorsDoNotConvert) {
    JSONValue number(1);
    EXPECT_EQ(number.stringValue(), nullptr);
    EXPECT_EQ(number.boolValue(), std::nullopt);
    EXPECT_EQ(number.arrayValue(), nullptr);
    EXPECT_EQ(number.objectValue(), nullptr);
    EXPECT_EQ(JSONValue(true).doubleValue(), std::nullopt);
    EXPECT_EQ(JSONValue("x").find("x"), nullptr);
}
