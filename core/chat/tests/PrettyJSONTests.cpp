#include "core/chat/PrettyJSON.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

TEST(PrettyJSON, GoldenLayout) {
    EXPECT_EQ(PrettyJSON::format(R"({"b":1,"a":"x/y"})"), "{\n  \"a\" : \"x/y\",\n  \"b\" : 1\n}");
    EXPECT_EQ(PrettyJSON::format(R"(  [1, 2.5, -0.25, 1e21, true, null, "q\"\n", {}, [], {"k":[{}]}]  )"),
        "[\n"
        "  1,\n"
        "  2.5,\n"
        "  -0.25,\n"
        "  1e+21,\n"
        "  true,\n"
        "  null,\n"
        "  \"q\\\"\\n\",\n"
        "  {\n\n  },\n"
        "  [\n\n  ],\n"
        "  {\n"
        "    \"k\" : [\n"
        "      {\n\n      }\n"
        "    ]\n"
        "  }\n"
        "]");
    EXPECT_EQ(PrettyJSON::format("{}"), "{\n\n}");
    EXPECT_EQ(PrettyJSON::format("[]"), "[\n\n]");
}

TEST(PrettyJSON, RefusesWhatIsNotAnObjectOrArray) {
    for (const char* text : {"", "  ", "[1, 2", "42", "\"x\"", "{\"a\":1}x", "{\"a\":1]", "[1,]", "not json"})
        EXPECT_EQ(PrettyJSON::format(text), std::nullopt) << text;
    // Matching first and last marks are not required by the shape test, but the parse must hold.
    EXPECT_EQ(PrettyJSON::format("{]"), std::nullopt);
    EXPECT_EQ(PrettyJSON::format(std::string("[\"\xC3\"]")), std::nullopt);
}

TEST(PrettyJSON, DeepNestingGivesNone) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_EQ(PrettyJSON::format(deep), std::nullopt);
    EXPECT_EQ(PrettyJSON::formatDeep(deep), std::nullopt);
    const std::string atCap = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
    EXPECT_TRUE(PrettyJSON::format(atCap).has_value());
}

TEST(PrettyJSON, FormatDeepUnwrapsOneString) {
    EXPECT_EQ(PrettyJSON::formatDeep(R"("{\"a\":[1]}")"), "{\n  \"a\" : [\n    1\n  ]\n}");
    EXPECT_EQ(PrettyJSON::formatDeep(R"({"a":1})"), "{\n  \"a\" : 1\n}");
    EXPECT_EQ(PrettyJSON::formatDeep(R"("plain words")"), std::nullopt);
    EXPECT_EQ(PrettyJSON::formatDeep(R"("\"{\\\"a\\\":1}\"")"), std::nullopt);  // only one level
    EXPECT_EQ(PrettyJSON::formatDeep("'x'"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
