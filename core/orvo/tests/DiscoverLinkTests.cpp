/*
 * Checks which web links may be saved to the Discover list, what a pending record looks like in
 * memory and as JSON, and how a freshly encoded library is laid over the stored one. Links go
 * through WebAddress first and are then judged by pending or save, so parsing and refusal are
 * separate steps. Refusals are compared by error code.
 */
#include "core/orvo/DiscoverLink.h"

#include "core/documents/CoreError.h"
#include "core/orvo/OrvoModel.h"
#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using quillmere::test::ThrowsCode;

namespace {

// Uses EXPECT, since ASSERT can't be used in a function that returns a value. A text that fails to
// parse is reported and the test goes on with an empty address.
WebAddress address(const std::string& text) {
    auto a = WebAddress::parse(text);
    EXPECT_TRUE(a) << text;
    return a.value_or(WebAddress{});
}

TEST(DiscoverLink, PendingRecord) {
    const auto p = DiscoverLink::pending("abc", address("https://example.com/a?b=1"), std::nullopt, 1700);
    // The address is percent-encoded inside the key, so its own colons and slashes can't be taken
    // for the separators of the key.
    EXPECT_EQ(p.itemKey, "story:abc:link:https%3A%2F%2Fexample.com%2Fa%3Fb%3D1");
    EXPECT_TRUE(p.itemKey.starts_with("story:abc:link:https%3A%2F%2F"));
    EXPECT_EQ(p.url, "https://example.com/a?b=1");
    EXPECT_EQ(p.savedAt, 1700);
    EXPECT_TRUE(p.pending);
    EXPECT_EQ(OrvoModel::itemRef("abc", p.itemKey).home, OrvoModel::Home::discover);
    EXPECT_EQ(writeWireJSON(JSONValue::from(p)),
        R"({"itemKey":"story:abc:link:https%3A%2F%2Fexample.com%2Fa%3Fb%3D1","pending":true,"savedAt":1700,)"
        R"("url":"https://example.com/a?b=1"})");
    // An empty note is kept apart from no note: it survives the round trip, while the missing note
    // above left no key.
    const auto withNote = DiscoverLink::pending("abc", address("HTTPS://example.com"), std::string(), 1);
    EXPECT_EQ(withNote.note, "");
    EXPECT_EQ(readWireJSON(writeWireJSON(JSONValue::from(withNote))).decoded<DiscoverLink::Pending>(), withNote);
}

TEST(DiscoverLink, RefusedLinks) {
    for (const std::string text : {"ftp://example.com/x", "mailto:a@example.com", "https:///path", "https:path",
             "example.com/path", "https://user@example.com/", "https://u:p@example.com/", "https://@example.com/"})
        EXPECT_THAT([&] { DiscoverLink::pending("abc", address(text), std::nullopt, 0); },
            ThrowsCode(CoreError::Code::invalidURL))
            << text;
    EXPECT_THAT([] { DiscoverLink::pending("", address("https://example.com"), std::nullopt, 0); },
        ThrowsCode(CoreError::Code::invalidURL));
}

TEST(DiscoverLink, SaveChecksBeforeTheStore) {
    int calls = 0;
    auto store = [&](const WebAddress& link) {
        ++calls;
        return "saved " + link.text;
    };
    EXPECT_EQ(DiscoverLink::save(address("http://example.com"), store), "saved http://example.com");
    EXPECT_THAT(
        [&] { DiscoverLink::save(address("ftp://example.com"), store); }, ThrowsCode(CoreError::Code::invalidURL));
    // The count stays at 1 because the ftp link is turned down before the store is called.
    EXPECT_EQ(calls, 1);
}

TEST(DiscoverLibraryMerge, KeepsForeignKeysAndTheStoredBrief) {
    // The merge goes into prefs key by key: read is replaced and theme survives. The stored brief
    // B wins over N, x is carried over, and fingerprint is dropped.
    const JSONObject stored{{"prefs", JSONObject{{"read", JSONArray{1}}, {"theme", "dark"}}}, {"x", 1}, {"brief", "B"},
        {"fingerprint", "f"}};
    const JSONObject encoded{{"prefs", JSONObject{{"read", JSONArray{2}}}}, {"brief", "N"}};
    const JSONObject expected{
        {"prefs", JSONObject{{"read", JSONArray{2}}, {"theme", "dark"}}}, {"x", 1}, {"brief", "B"}};
    EXPECT_EQ(DiscoverLibraryMerge::merged(stored, encoded), expected);
    const JSONObject bare{{"y", true}};
    EXPECT_EQ(DiscoverLibraryMerge::merged(std::nullopt, bare), bare);
    // A stored prefs that is no object can't be merged and becomes an empty one.
    EXPECT_EQ(DiscoverLibraryMerge::merged(JSONObject{{"prefs", 3}}, bare),
        (JSONObject{{"y", true}, {"prefs", JSONObject{}}}));
}

}  // namespace
