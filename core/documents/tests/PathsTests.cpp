/*
 * Covers several small rules: building database paths from ids, recognising test accounts and
 * sealed boards, reading permission policies, and cleaning analytics values. The path builders
 * check each id before it becomes a segment and throw otherwise. The other helpers mostly answer
 * bad input with false, an empty optional or a dropped entry.
 */
#include "core/documents/Paths.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmere::core;
using quillmere::core::test::atKeyPath;
using quillmere::core::test::ThrowsCode;

TEST(Paths, EveryBuilder) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // Collections and documents alternate, so a path with an even number of segments names a
    // document: users/u/tasks is a collection and users/u/tasks/t a document. The last case shows
    // that dots within an id are fine; only "." and ".." as whole ids are refused.
    const std::vector<Case> cases = {
        {Paths::user("u"), "users/u"},
        {Paths::tasks("u"), "users/u/tasks"},
        {Paths::task("u", "t"), "users/u/tasks/t"},
        {Paths::chatPictures("u", "t"), "users/u/tasks/t/pictures"},
        {Paths::canvasUpdates("u", "t"), "users/u/tasks/t/canvas_updates"},
        {Paths::presence("u", "t"), "users/u/tasks/t/presence"},
        {Paths::appPresence("u", "t"), "users/u/tasks/t/app_presence"},
        {Paths::activity("u", "t"), "users/u/tasks/t/activity"},
        {Paths::commands("u", "t"), "users/u/tasks/t/commands"},
        {Paths::runs("u", "t"), "users/u/tasks/t/runs"},
        {Paths::run("u", "t", "r"), "users/u/tasks/t/runs/r"},
        {Paths::items("u", "t", "r"), "users/u/tasks/t/runs/r/items"},
        {Paths::inbox("u", "t", "r"), "users/u/tasks/t/runs/r/inbox"},
        {Paths::voiceSession("u", "t", "s"), "users/u/tasks/t/voice/s"},
        {Paths::appliedMutations("u"), "users/u/applied_mutations"},
        {Paths::hosts("u"), "users/u/hosts"},
        {Paths::keys("u"), "users/u/keys"},
        {Paths::key("u", "k"), "users/u/keys/k"},
        {Paths::deviceStatuses("u"), "users/u/device_status"},
        {Paths::deviceStatus("u", "d"), "users/u/device_status/d"},
        {Paths::prioritizeJobs("u"), "users/u/prioritize_jobs"},
        {Paths::prioritizeJob("u", "j"), "users/u/prioritize_jobs/j"},
        {Paths::items("u", "t", "r") + "/" + itemId(7), "users/u/tasks/t/runs/r/items/000007"},
        {Paths::task("a.b", "...x"), "users/a.b/tasks/...x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, c.expected);
}

TEST(Paths, HostileIdsAreRefused) {
    // A slash would add a segment and so point at another place in the tree; an empty id would
    // leave a segment blank.
    const std::vector<std::string> hostile = {"", ".", "..", "a/b", "/", "../x", "x/"};
    // Each builder leaves one id open and fills the others with valid ones, so the error can only
    // come from the argument named beside it. That name must equal the key path the error carries.
    const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> builders = {
        {"uid", [](const std::string& id) { return Paths::user(id); }},
        {"uid", [](const std::string& id) { return Paths::prioritizeJobs(id); }},
        {"taskId", [](const std::string& id) { return Paths::task("u", id); }},
        {"taskId", [](const std::string& id) { return Paths::canvasUpdates("u", id); }},
        {"runId", [](const std::string& id) { return Paths::inbox("u", "t", id); }},
        {"sessionId", [](const std::string& id) { return Paths::voiceSession("u", "t", id); }},
        {"keyId", [](const std::string& id) { return Paths::key("u", id); }},
        {"deviceId", [](const std::string& id) { return Paths::deviceStatus("u", id); }},
        {"jobId", [](const std::string& id) { return Paths::prioritizeJob("u", id); }},
    };
    for (const auto& [argument, build] : builders) {
        for (const std::string& id : hostile) {
            EXPECT_THAT([&] { build(id); }, ThrowsCode(CoreError::Code::invalidId, atKeyPath(argument)))
                << argument << " \"" << id << "\"";
        }
    }
}

// Ids are padded to six digits and never cut. Text order therefore follows number order only up to
// 999999: "1234567" sorts before "999999".
TEST(Paths, ItemIds) {
    EXPECT_EQ(itemId(0), "000000");
    EXPECT_EQ(itemId(123456), "123456");
    EXPECT_EQ(itemId(1234567), "1234567");
}

// Either the user id or the address is enough, and the prefix test_ is matched without regard to
// case. "test" and "tes" are shorter than the prefix and do not count. A board is sealed only for
// the kind "device" with the flag false; an absent kind is not sealed.
TEST(Accounts, TestAccountsAndBoardKind) {
    EXPECT_TRUE(isTestAccount("TEST_abc", std::nullopt));
    EXPECT_TRUE(isTestAccount(std::nullopt, "test_me@example.org"));
    EXPECT_TRUE(isTestAccount("real", "Test_me@example.org"));
    EXPECT_FALSE(isTestAccount("real", "me@example.org"));
    EXPECT_FALSE(isTestAccount("test", "tes"));
    EXPECT_TRUE(BoardKind::isSealed("device", false));
    EXPECT_FALSE(BoardKind::isSealed("device", true));
    EXPECT_FALSE(BoardKind::isSealed(std::nullopt, false));
    EXPECT_FALSE(BoardKind::isSealed("cloud", false));
}

TEST(PermissionPolicy, WordsAndCoercion) {
    auto all = wire::allCases<PermissionPolicy>();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(toString(all[0]), "ask");
    EXPECT_EQ(toString(all[1]), "auto");
    EXPECT_EQ(label(all[1]), "Auto");
    EXPECT_EQ(help(PermissionPolicy::bypass), "No approval step. Fastest.");
    // Coercion accepts the alias dont_ask and turns it into bypass, whereas the wire decoder below
    // throws on it. Both know the plain words, and coercion is case-sensitive too. The enum case
    // is auto_ because auto is a C++ keyword; its text has no underscore.
    EXPECT_EQ(coercePermissionPolicy("dont_ask"), PermissionPolicy::bypass);
    EXPECT_EQ(coercePermissionPolicy("auto"), PermissionPolicy::auto_);
    EXPECT_EQ(coercePermissionPolicy("Auto"), std::nullopt);
    EXPECT_EQ(coercePermissionPolicy(std::nullopt), std::nullopt);
    EXPECT_THROW(wire::decode<PermissionPolicy>(R"("dont_ask")"), CoreError);
    EXPECT_EQ(wire::decode<PermissionPolicy>(R"("bypass")"), PermissionPolicy::bypass);
}

TEST(Analytics, PropsAreSanitised) {
    struct Case {
        std::string key;
        AnalyticsValue in;
        std::optional<AnalyticsValue> out;
    };
    // The key decides the rule. Numeric keys take finite numbers, not booleans or digits in a
    // string. A source is trimmed, Unicode spaces included, and lowercased; inner white space or
    // more than 40 characters turns it into "other", while a blank one is dropped. A currency
    // needs three letters and is lowercased, but a platform must match exactly, so "Web" is
    // dropped. Unknown keys are dropped as well.
    const std::vector<Case> cases = {
        {"seats", true, std::nullopt},
        {"seats", std::int64_t{3}, std::int64_t{3}},
        {"price", 4.5, 4.5},
        {"price", std::numeric_limits<double>::infinity(), std::nullopt},
        {"price", std::string("4"), std::nullopt},
        {"source", std::string("  Mail-App  "), std::string("mail-app")},
        {"source", std::string("\t\xE2\x80\x83Mail\xC2\xA0"), std::string("mail")},
        {"source", std::string("two words"), std::string("other")},
        {"source", std::string("line\nbreak"), std::string("other")},
        {"source", std::string(41, 'a'), std::string("other")},
        {"source", std::string(40, 'a'), std::string(40, 'a')},
        {"source", std::string("   "), std::nullopt},
        {"source", std::int64_t{1}, std::nullopt},
        {"currency", std::string("EUR"), std::string("eur")},
        {"currency", std::string("EU1"), std::nullopt},
        {"currency", std::string("EURO"), std::nullopt},
        {"platform", std::string("web"), std::string("web")},
        {"platform", std::string("mac"), std::nullopt},
        {"platform", std::string("Web"), std::nullopt},
        {"colour", std::string("red"), std::nullopt},
        {"seats", JSONValue(JSONArray{}), std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case goes in alone, so a dropped value shows as its key missing from the result,
        // not as an empty value.
        AnalyticsProps out = analyticsProps({{c.key, c.in}});
        auto it = out.find(c.key);
        if (!c.out) {
            EXPECT_EQ(it, out.end()) << c.key;
        } else {
            // Ends the test before the iterator is read, since dereferencing end() is undefined.
            ASSERT_NE(it, out.end()) << c.key;
            EXPECT_EQ(it->second, *c.out) << c.key;
        }
    }
}
