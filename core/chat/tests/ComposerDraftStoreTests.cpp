/*
 * Checks the store that keeps unsent composer text and its selection for each user and
 * conversation. Reads go through a cache in the store and fall back to a defaults object, while
 * writes go to both, so many tests build a second store over the same defaults to see what was
 * really persisted. Changes that notify raise a revision number and pass it to a callback. Stored
 * bytes are read defensively, and clearing removes one user's drafts by looking inside the key.
 */
#include "core/chat/ComposerDraftStore.h"

#include <gtest/gtest.h>

#include "core/documents/MemoryDefaults.h"

namespace quillmere::core {
namespace {

using Draft = ComposerDraftStore::Draft;

class ComposerDrafts : public ::testing::Test {
protected:
    MemoryDefaults defaults;
    // Members are built in declaration order, so the defaults must stay above the store that is
    // built from them.
    ComposerDraftStore store{defaults};
    const std::string k1 = ComposerDraftStore::key("u1", "task:42");
};

TEST_F(ComposerDrafts, KeyIsThePrefixAndBase64OfTheJSONPair) {
    EXPECT_EQ(k1, "qm-draft-v1:WyJ1MSIsInRhc2s6NDIiXQ==");
    // A slash is written "\/" before encoding: ["a","b/c"] with the escape.
    EXPECT_EQ(ComposerDraftStore::key("a", "b/c"), "qm-draft-v1:WyJhIiwiYlwvYyJd");
}

TEST_F(ComposerDrafts, SelectionIsClampedToTheTextAndStoredSo) {
    // The start is clamped to the text first, then the length to what is left after it. For "abc",
    // 10,5 becomes 3,0 and 1,9 becomes 1,2.
    const struct {
        std::int64_t start, length, wantStart, wantLength;
    } cases[] = {{10, 5, 3, 0}, {-4, -2, 0, 0}, {1, 9, 1, 2}, {2, 1, 2, 1}};
    for (const auto& c : cases) {
        store.save(Draft{"abc", c.start, c.length}, k1, false);
        EXPECT_EQ(store.read(k1), (Draft{"abc", c.wantStart, c.wantLength})) << c.start << "," << c.length;
        // A new store has an empty cache, so this read shows that the clamped numbers were
        // written, not only returned.
        ComposerDraftStore fresh(defaults);
        EXPECT_EQ(fresh.read(k1), (Draft{"abc", c.wantStart, c.wantLength})) << c.start << "," << c.length;
    }
    EXPECT_EQ(store.revision(), 0);  // none of these notified
}

TEST_F(ComposerDrafts, SetTextPlacesTheCaretInUTF16UnitsOrKeepsTheSelection) {
    std::vector<std::int64_t> seen;
    store.setOnChange([&](std::int64_t r) { seen.push_back(r); });
    store.setText("\xF0\x9F\x98\x80", k1);  // one emoji outside the basic plane: two units
    EXPECT_EQ(store.read(k1), (Draft{"\xF0\x9F\x98\x80", 2, 0}));
    // Passing false saves without notifying, so the revisions seen below count just the four
    // setText calls, including the one whose text did not change.
    store.save(Draft{"hello", 1, 3}, k1, false);
    store.setText("hello", k1);
    EXPECT_EQ(store.read(k1), (Draft{"hello", 1, 3}));
    // A changed text puts the caret at its end and drops the selection, even when the length is
    // the same.
    store.setText("hellO", k1);
    EXPECT_EQ(store.read(k1), (Draft{"hellO", 5, 0}));
    // Canonically equal texts are the same text: the selection stays.
    store.save(Draft{"caf\xC3\xA9", 1, 2}, k1, false);
    // The composed form has 4 UTF-16 units and this one 5. The new spelling is stored, but the
    // selection is kept because the comparison is by canonical equivalence.
    store.setText("cafe\xCC\x81", k1);
    EXPECT_EQ(store.read(k1), (Draft{"cafe\xCC\x81", 1, 2}));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(store.revision(), 4);
}

TEST_F(ComposerDrafts, AnEmptyTextRemovesTheEntry) {
    store.setText("draft", k1);
    // Makes sure an entry exists first; otherwise the removal below would prove nothing.
    ASSERT_TRUE(defaults.dataForKey(k1));
    store.setText("", k1);
    EXPECT_EQ(defaults.dataForKey(k1), std::nullopt);
    EXPECT_TRUE(defaults.allKeys().empty());
    ComposerDraftStore fresh(defaults);
    EXPECT_EQ(fresh.read(k1), Draft{});
}

TEST_F(ComposerDrafts, StoredEntriesThatAreNoDraftReadEmpty) {
    const std::pair<const char*, std::string> cases[] = {
        {"lacks length", R"({"text":"abc","start":1})"},
        {"lacks text", R"({"start":1,"length":0})"},
        {"text not a string", R"({"text":3,"start":1,"length":0})"},
        {"start a string", R"({"text":"abc","start":"1","length":0})"},
        {"an array", R"(["abc",1,0])"},
        {"not JSON", "abc"},
        {"truncated", R"({"text":"abc","sta)"},
        {"nested too deep", std::string(600, '[') + std::string(600, ']')},
    };
    for (const auto& [name, bytes] : cases) {
        defaults.setData(k1, bytes);
        // Each case needs its own store, since one that had already read this key would answer
        // from its cache.
        ComposerDraftStore fresh(defaults);
        EXPECT_EQ(fresh.read(k1), Draft{}) << name;
    }
    // A text entry under the key is not a data entry.
    MemoryDefaults textOnly;
    textOnly.setString(k1, R"({"text":"abc","start":1,"length":0})");
    EXPECT_EQ(ComposerDraftStore(textOnly).read(k1), Draft{});
}

TEST_F(ComposerDrafts, StoredNumbersAreCutAndSaturated) {
    // Fractions are cut toward zero and huge values saturate before the usual clamping. In the
    // second case the start lands on 4, the end of the text, which leaves a length of 0; in the
    // third it lands on 0 and the length becomes 4.
    const struct {
        const char* bytes;
        Draft want;
    } cases[] = {
        {R"({"text":"abcd","start":1.9,"length":1.9})", {"abcd", 1, 1}},
        {R"({"text":"abcd","start":1e300,"length":1e300})", {"abcd", 4, 0}},
        {R"({"text":"abcd","start":-1e300,"length":1e300})", {"abcd", 0, 4}},
        {R"({"text":"abcd","start":-0.5,"length":-1e300})", {"abcd", 0, 0}},
    };
    for (const auto& c : cases) {
        defaults.setData(k1, c.bytes);
        EXPECT_EQ(ComposerDraftStore(defaults).read(k1), c.want) << c.bytes;
    }
}

TEST_F(ComposerDrafts, AMissingEntryIsCachedAsEmpty) {
    EXPECT_EQ(store.read(k1), Draft{});
    // Written directly to the defaults, without the store's knowledge.
    defaults.setData(k1, R"({"text":"late","start":0,"length":0})");
    EXPECT_EQ(store.read(k1), Draft{});  // the defaults are not asked again in this run
}

TEST_F(ComposerDrafts, ATextTheWriterRefusesIsKeptInTheCacheOnly) {
    store.setText("good", k1);
    const std::string before = *defaults.dataForKey(k1);
    // The draft on screen survives in this store, but the defaults keep "good", which is what a
    // new store would read. The change still notifies.
    store.setText("bad \xC3", k1);  // ill-formed UTF-8
    EXPECT_EQ(store.read(k1).text, "bad \xC3");
    EXPECT_EQ(defaults.dataForKey(k1), before);
    EXPECT_EQ(store.revision(), 2);
}

TEST_F(ComposerDrafts, ClearAllRemovesOnlyThatUsersDraftsAndAlwaysNotifies) {
    const std::string a = ComposerDraftStore::key("u1", "a");
    const std::string b = ComposerDraftStore::key("u1", "b/c");
    const std::string other = ComposerDraftStore::key("u2", "a");
    // As text "u10" begins with "u1", so the user must be compared whole.
    const std::string u1Prefix = ComposerDraftStore::key("u10", "a");
    for (const auto& key : {a, b, other, u1Prefix}) store.setText("t " + key, key);
    // Keys that do not decode to an array with the user as its first string must be left alone, as
    // must a key with a different prefix.
    const std::string junk[] = {
        "qm-draft-v1:not base64!",
        "qm-draft-v1:eyJ1MSI6MX0=",  // {"u1":1}
        "qm-draft-v1:WyJ1MSIsMV0=",  // ["u1",1]
        "qm-draft-v1:W10=",          // []
        "qm-draft-v1:WyJ1MSJ",       // cut short
        "qm-draft-v1:WyJ1MSJd-",
        "qm-draft-v1:WyJ1MSIsImEiXQ",  // ["u1","a"] without its fill
        "other:WyJ1MSIsImEiXQ==",
    };
    for (const auto& key : junk) defaults.setData(key, "x");
    const std::string single = "qm-draft-v1:WyJ1MSJd";  // ["u1"]: its first part is the user
    defaults.setData(single, "x");
    const std::int64_t before = store.revision();
    store.clearAll("u1");
    // Three entries go but the revision rises once: one notification covers the whole call.
    EXPECT_EQ(store.revision(), before + 1);
    EXPECT_EQ(defaults.dataForKey(a), std::nullopt);
    EXPECT_EQ(defaults.dataForKey(b), std::nullopt);
    EXPECT_EQ(defaults.dataForKey(single), std::nullopt);
    EXPECT_EQ(store.read(a), Draft{});  // gone from the cache too
    EXPECT_EQ(store.read(other).text, "t " + other);
    EXPECT_EQ(store.read(u1Prefix).text, "t " + u1Prefix);
    for (const auto& key : junk) EXPECT_EQ(defaults.dataForKey(key), std::optional<std::string>("x")) << key;

    // Nothing matches this user, and the revision still rises.
    store.clearAll("nobody");
    EXPECT_EQ(store.revision(), before + 2);
}

TEST(ComposerDraftStoreShared, IsOneInstanceOverTheRegisteredStore) {
    ComposerDraftStore& shared = ComposerDraftStore::shared();
    EXPECT_EQ(&shared, &ComposerDraftStore::shared());
    // The shared store outlives this test, so it uses a user of its own and compares revisions
    // relative to a reading taken here, not to zero.
    const std::string key = ComposerDraftStore::key("shared-user", "s");
    shared.setText("hi", key);
    const std::int64_t before = shared.revision();
    ComposerDraftStore::clearAllShared("shared-user");
    EXPECT_EQ(shared.read(key), Draft{});
    EXPECT_EQ(shared.revision(), before + 1);
}

}  // namespace
}  // namespace quillmere::core
