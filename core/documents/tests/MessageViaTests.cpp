/*
 * Checks the record of how a message came in: a via word plus an optional app name. The name is
 * normalised when the record is built for an app, then goes out either into a command's arguments
 * or through the JSON coder, and the two use different keys for it. A separate label function
 * works from a raw name.
 */
#include "core/documents/MessageVia.h"

#include <gtest/gtest.h>

using namespace quillmere::core;

// Trimming comes before the cut: two spaces, 200 letters and two spaces keep all 200 letters. A
// name that is absent or only white space, U+2028 included, becomes "App".
TEST(MessageVia, AppNameIsTrimmedAndCut) {
    struct Case {
        std::optional<std::string> name;
        std::string appName;
    };
    const std::string twoHundred(200, 'n');
    // Each repeat takes three bytes, so 201 of them must be cut to 600 bytes; counting bytes or
    // code points would keep fewer characters.
    const std::string accented = "e\xCC\x81";  // one character of two code points
    std::string manyAccented;
    for (int i = 0; i < 201; ++i) manyAccented += accented;
    const std::vector<Case> cases = {
        {"  Notes\n", "Notes"},
        {std::nullopt, "App"},
        {"", "App"},
        {" \t\r\n\xE2\x80\xA8", "App"},
        {twoHundred + "xyz", twoHundred},
        {"  " + twoHundred + "  ", twoHundred},
        {manyAccented, manyAccented.substr(0, 200 * accented.size())},
    };
    for (const auto& c : cases) {
        const MessageVia via = MessageVia::app(c.name);
        EXPECT_EQ(via.via, "app");
        EXPECT_EQ(via.appName, c.appName) << c.name.value_or("(none)");
    }
}

TEST(MessageVia, WritesViaAndTheAppNameOnlyForApps) {
    struct Case {
        MessageVia via;
        JSONObject expected;
    };
    // write adds to the arguments already there. The name is left out when it is empty or absent,
    // and also when via is not "app", even if one is set.
    const std::vector<Case> cases = {
        {MessageVia::app("Mail"), {{"via", "app"}, {"via_app", "Mail"}, {"text", "hi"}}},
        {MessageVia{"app", ""}, {{"via", "app"}, {"text", "hi"}}},
        {MessageVia{"app", std::nullopt}, {{"via", "app"}, {"text", "hi"}}},
        {MessageVia{"voice", "Mail"}, {{"via", "voice"}, {"text", "hi"}}},
    };
    for (const auto& c : cases) {
        JSONObject args{{"text", "hi"}};
        c.via.write(args);
        EXPECT_EQ(args, c.expected) << c.via.via;
    }
}

TEST(MessageVia, LabelsAMessageFromAnApp) {
    const std::string long250(250, 'a');
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"  Notes \n", "From Notes"}, {std::nullopt, "From an app"}, {"", "From an app"}, {" \t\n", "From an app"},
        {long250, "From " + long250},  // the label keeps the whole name
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(viaAppLabel(name), label) << name.value_or("(none)");
}

// Here the name's key is "app", not the "via_app" that write uses. A null app reads as absent and
// unknown keys are ignored, but via must be present and a string.
TEST(MessageVia, CodesAsViaAndAnOptionalApp) {
    EXPECT_EQ(JSONEncoder::wire().encode(MessageVia{"app", "Notes"}), R"({"app":"Notes","via":"app"})");
    EXPECT_EQ(JSONEncoder::wire().encode(MessageVia{"voice", std::nullopt}), R"({"via":"voice"})");
    EXPECT_EQ(
        JSONDecoder::wire().decode<MessageVia>(R"({"via":"app","app":"Mail","x":1})"), (MessageVia{"app", "Mail"}));
    EXPECT_EQ(JSONDecoder::wire().decode<MessageVia>(R"({"via":"app","app":null})"), (MessageVia{"app", std::nullopt}));
    for (const char* bad :
        {R"({"app":"Mail"})", R"({"via":null})", R"({"via":3})", R"({"via":"app","app":[]})", "[]"}) {
        EXPECT_THROW(JSONDecoder::wire().decode<MessageVia>(bad), CoreError) << bad;
    }
}
