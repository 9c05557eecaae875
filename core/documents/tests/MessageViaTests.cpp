#include "core/documents/MessageVia.h"

#include <gtest/gtest.h>

using namespace quillmere::core;

TEST(MessageVia, AppNameIsTrimmedAndCut) {
    struct Case {
        std::optional<std::string> name;
        std::string appName;
    };
    const std::string twoHundred(200, 'n');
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
