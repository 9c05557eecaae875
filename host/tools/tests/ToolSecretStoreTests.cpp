// The tools' secret stores: the keyring store over the in-memory keychain, the memory store, and the
// step that moves an edited tool's secrets into the store, which only ever reaches the tool's own.
#include "host/tools/ToolSecretStore.h"

#include "host/HostError.h"
#include "host/core-link/HostConfig.h"
#include "host/tools/ToolsFile.h"
#include "platform/keychain/MemoryKeychain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace quillmere::host;
using quillmere::platform::Bytes;
using quillmere::platform::MemoryKeychain;
using quillmere::platform::KeychainStatus::authFailed;
using quillmere::platform::KeychainStatus::interactionNotAllowed;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// The store and the tests share one in-memory keychain, which must be declared first because the
// store is built from it.
class ToolSecretStoreTest : public testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainToolSecrets store{keychain, "org.quillmere.host.tools", std::string("GROUP.shared")};

    // Looks at the keychain's entry and does not go through store.read, so a check made with it
    // adds no "read " line to the log. The test of foreign references relies on that when it
    // expects reads() to be empty.
    std::optional<std::string> stored(const std::string& ref) {
        const auto entry = keychain->entry(store.query(ref));
        if (!entry) return std::nullopt;
        return std::string(entry->value.begin(), entry->value.end());
    }
    void put(const std::string& ref, const std::string& text) { store.write(ref, text); }
    std::vector<std::string> reads() const {
        std::vector<std::string> out;
        for (const auto& line : keychain->log())
            if (line.starts_with("read ")) out.push_back(line);
        return out;
    }
};

// Gives the message of the HostError that the call throws and checks its code on the way. Another
// kind of exception passes through and fails the test, and the text for a call that throws nothing
// matches none of the expected sentences.
std::string sentenceOf(const std::function<void()>& call, HostError::Code code = HostError::Code::toolsFailed) {
    try {
        call();
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), code);
        return error.message();
    }
    return "(no error)";
}

}  // namespace

// The service name is the base, or the base plus a dot and the profile, so beta does not share its
// items with a run that has no profile.
TEST(ToolSecretService, FollowsTheProfile) {
    HostConfig config;
    config.profile.reset();
    EXPECT_EQ(KeychainToolSecrets::service(config), "org.quillmere.host.tools");
    config.profile = "beta";
    EXPECT_EQ(KeychainToolSecrets::service(config), "org.quillmere.host.tools.beta");
}

// The second write replaces the first under the same reference, which is why one item is counted
// and "two" is read back. Removing a reference that was never written is quiet.
TEST_F(ToolSecretStoreTest, ItemsAreDeviceOnlyWithTheirLabel) {
    store.write("search/Authorization", "one");
    store.write("search/Authorization", "two");
    EXPECT_EQ(keychain->size(), 1u);
    const auto ref = store.query("search/Authorization");
    EXPECT_EQ(ref.service, "org.quillmere.host.tools");
    EXPECT_EQ(ref.account, "search/Authorization");
    EXPECT_EQ(ref.accessGroup, "GROUP.shared");
    EXPECT_FALSE(ref.synchronizable);
    EXPECT_EQ(keychain->entry(ref)->label, "Quillmere tool: search/Authorization");
    EXPECT_EQ(store.read("search/Authorization"), "two");

    EXPECT_EQ(store.read("never/Written"), std::nullopt);
    store.remove("never/Written");
    store.remove("search/Authorization");
    EXPECT_EQ(store.read("search/Authorization"), std::nullopt);
}

TEST_F(ToolSecretStoreTest, FailedReadReadsAsNothingAndFailedWriteNamesTheStatus) {
    put("search/Authorization", "abc");
    keychain->fail(MemoryKeychain::Op::read, interactionNotAllowed);
    EXPECT_EQ(store.read("search/Authorization"), std::nullopt);
    // Without this the next read would come back empty because of the failure still set, and would
    // prove nothing about the bad bytes.
    keychain->clearFailures();

    // Written past the store, which takes text. The byte 0xff never occurs in UTF-8, so the item
    // exists but reads as none.
    keychain->write(store.query("bad/Utf8"), Bytes{0xff, 0xfe}, "x");
    EXPECT_EQ(store.read("bad/Utf8"), std::nullopt);

    keychain->fail(MemoryKeychain::Op::write, authFailed);
    // The sentence ends in the status number and leaves the secret out, and the refused write
    // keeps "abc" in place.
    const std::string sentence =
        sentenceOf([&] { store.write("search/Authorization", "s3cret-value"); }, HostError::Code::keychainFailed);
    EXPECT_THAT(sentence, testing::StartsWith("Keychain write tool secret failed: "));
    EXPECT_THAT(sentence, testing::EndsWith(" (-25293)"));
    EXPECT_THAT(sentence, Not(HasSubstr("s3cret")));
    EXPECT_EQ(stored("search/Authorization"), "abc");

    // The check is that the next call returns at all: a refused removal is swallowed instead of
    // thrown.
    keychain->fail(MemoryKeychain::Op::remove, authFailed);
    store.remove("search/Authorization");  // quiet
}

// The typed text goes into the store and comes back empty, with a reference made of the tool's
// name and the key, so the file gets keychain:search/Authorization and not "abc". Mode is no
// secret: its text stays and its reference x/Mode is dropped.
TEST_F(ToolSecretStoreTest, SavingStoresTheTypedSecretUnderTheToolsReference) {
    std::set<std::string> stale;
    const auto saved =
        storeSecretValues({ToolValue("Authorization", "abc", true), ToolValue("Mode", "fast", false, "x/Mode")},
            "search", "search", store, stale);
    EXPECT_EQ(saved,
        (std::vector<ToolValue>{
            ToolValue("Authorization", "", true, "search/Authorization"), ToolValue("Mode", "fast")}));
    EXPECT_EQ(stored("search/Authorization"), "abc");
    EXPECT_EQ(saved[0].fileText(), "keychain:search/Authorization");
}

// storeSecretValues takes the new name before the old one, and a set that starts with the
// references the tool had. A reference that is written again leaves the set, and the caller may
// delete what remains. Here search/Authorization is read, find/Authorization is written, and the
// old reference stays in the set.
TEST_F(ToolSecretStoreTest, RenameCarriesTheSecretAndLeavesTheOldReferenceStale) {
    put("search/Authorization", "abc");
    ToolEntry tool =
        ToolEntry::fromJSON("search", nlohmann::json::parse(R"({"config": {"type": "http", "url": "https://h",
                                          "headers": {"Authorization": "keychain:search/Authorization"}}})"));
    auto refs = tool.secretRefs();
    std::set<std::string> stale(refs.begin(), refs.end());
    const auto saved = storeSecretValues(tool.headers, "find", "search", store, stale);
    EXPECT_EQ(saved, std::vector<ToolValue>{ToolValue("Authorization", "", true, "find/Authorization")});
    EXPECT_EQ(stored("find/Authorization"), "abc");
    EXPECT_EQ(stale, std::set<std::string>{"search/Authorization"});
    EXPECT_EQ(stored("search/Authorization"), "abc");  // deleted by the caller once the file is written

    // Saved again unchanged: read and written back under the same reference, nothing stale.
    std::set<std::string> none = {"find/Authorization"};
    storeSecretValues(saved, "find", "find", store, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(stored("find/Authorization"), "abc");

    // A renamed key keeps its secret too.
    std::set<std::string> keyStale = {"find/Authorization"};
    ToolValue renamed = saved[0];
    renamed.key = "X-Token";
    // The value still carries find/Authorization while its key is now X-Token, so the secret is
    // read from the old reference and written to the new one. The old one is not written again and
    // stays stale.
    storeSecretValues({renamed}, "find", "find", store, keyStale);
    EXPECT_EQ(stored("find/X-Token"), "abc");
    EXPECT_EQ(keyStale, std::set<std::string>{"find/Authorization"});
}

// A reference with nothing behind it and no reference at all end in the same sentence. When the
// first value fails, the stale set and the keychain are left as they were, so no reference is
// wrongly given up for deletion.
TEST_F(ToolSecretStoreTest, MissingSecretAsksForItAgain) {
    std::set<std::string> stale = {"search/Authorization"};
    for (const ToolValue& value : {ToolValue("Authorization", "", true, "search/Authorization"),
             ToolValue("Authorization", "", true, std::nullopt)}) {
        EXPECT_EQ(sentenceOf([&] { storeSecretValues({value}, "search", "search", store, stale); }),
            "Enter the secret value for Authorization again.");
    }
    EXPECT_EQ(stale, std::set<std::string>{"search/Authorization"});
    EXPECT_EQ(keychain->size(), 0u);

    // Values before the failing one stay stored.
    EXPECT_THROW(storeSecretValues({ToolValue("A", "1", true), ToolValue("B", "", true, "search/B")}, "search",
                     "search", store, stale),
        HostError);
    EXPECT_EQ(stored("search/A"), "1");
}

// A hand-edited or copied entry must not reach another tool's secret: its reference counts as none.
TEST_F(ToolSecretStoreTest, ForeignReferencesAreNeverReadHandedOnOrDeleted) {
    put("github/Authorization", "gh-token");
    // Of these five references one belongs to evil: A names another tool, C has no key, D has a
    // second slash, and the tool in E merely starts with the same letters.
    const ToolEntry evil = ToolEntry::fromJSON("evil", nlohmann::json::parse(R"({"config": {"command": "/bin/cat",
                                        "env": {"A": "keychain:github/Authorization", "B": "keychain:evil/B",
                                                "C": "keychain:evil/", "D": "keychain:evil/x/y", "E": "keychain:eviler/E"}}})"));
    EXPECT_EQ(evil.secretRefs(), std::vector<std::string>{"evil/B"});
    // The file keeps the foreign text as written.
    EXPECT_EQ(evil.jsonObject()["config"]["env"]["A"], "keychain:github/Authorization");

    std::set<std::string> stale;
    // The foreign reference counts as none and no text was typed, so this ends as a missing secret
    // does. Following the reference would have copied github's token to evil/A.
    EXPECT_EQ(sentenceOf([&] { storeSecretValues({evil.environment[0]}, "evil", "evil", store, stale); }),
        "Enter the secret value for A again.");
    EXPECT_THAT(reads(), Not(Contains("read github/Authorization")));
    EXPECT_EQ(stored("github/Authorization"), "gh-token");

    // A rename of evil to github does not make the reference its own either.
    EXPECT_EQ(sentenceOf([&] { storeSecretValues({evil.environment[0]}, "github", "evil", store, stale); }),
        "Enter the secret value for A again.");
    // Wider than the check above: no read of any reference has reached the keychain in this test.
    EXPECT_TRUE(reads().empty());

    // The part before the slash must equal the tool's name and be a valid name itself, so an empty
    // name or "Search" with its capital fails even though both sides agree. The key must not be
    // empty; dots, hyphens, underscores and digits pass, a slash or a space does not.
    const struct {
        const char* ref;
        const char* tool;
        bool own;
    } cases[] = {
        {"search/Authorization", "search", true},
        {"search/X.y-z_1", "search", true},
        {"search/", "search", false},
        {"search", "search", false},
        {"searchx/A", "search", false},
        {"search/a/b", "search", false},
        {"Search/A", "Search", false},
        {"/A", "", false},
        {"search/A B", "search", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SecretRef::isOwn(c.ref, c.tool), c.own) << c.ref;
}

// The memory store behaves as the keyring store does: a second write replaces the first, an
// unknown reference reads as none, and a repeated removal is quiet.
TEST(MemoryToolSecrets, ReadWriteRemove) {
    MemoryToolSecrets memory;
    EXPECT_EQ(memory.read("a/B"), std::nullopt);
    memory.write("a/B", "1");
    memory.write("a/B", "2");
    EXPECT_EQ(memory.items, (std::map<std::string, std::string>{{"a/B", "2"}}));
    memory.remove("a/B");
    memory.remove("a/B");
    EXPECT_TRUE(memory.items.empty());
}
