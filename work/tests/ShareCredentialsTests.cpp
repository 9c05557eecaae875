/*
 * Tests the per-account entry that ShareCredentials keeps in the keychain, run against an
 * in-memory one. Entries go through WorkKeychain into MemoryKeychain, whose log reveals how many
 * writes took place and which can be told to fail an operation. Write and remove swallow keychain
 * failures, and read turns them into an absent entry.
 */
#include "work/ShareCredentials.h"

#include "platform/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmere;
using namespace quillmere::work;
using platform::MemoryKeychain;

namespace {

// Has to match where ShareCredentials stores its entry. SameEntryIsWrittenOnce checks that, and
// DamagedItemsReadAsNone relies on it to plant raw bytes.
platform::KeychainItemRef ref(const std::string& account) {
    return {"org.quillmere.work", account, "group.Quillmere.Quillmere", false};
}

ShareCredentials::Entry entry(const std::string& uid, const std::string& token = "refresh-1") {
    return {uid, token, "api-key", "bucket.example", "https://api.example", "org.quillmere.share"};
}

class ShareCredentialsTest : public ::testing::Test {
protected:
    MemoryKeychain memory;
    // Built on the member above, so memory must be declared first.
    WorkKeychain keychain{memory};

    long writes() const {
        // Fetched once so that begin and end belong to the same container.
        const auto log = memory.log();
        return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("write"); });
    }
};

TEST_F(ShareCredentialsTest, SameEntryIsWrittenOnce) {
    ShareCredentials::write(entry("u"), keychain);
    ShareCredentials::write(entry("u"), keychain);
    // The second write finds an equal entry stored and skips the keychain.
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(ShareCredentials::read("u", keychain), entry("u"));
    EXPECT_TRUE(memory.entry(ref("share-credential.u")));
}

TEST_F(ShareCredentialsTest, ChangedEntryReplacesTheStoredOne) {
    ShareCredentials::write(entry("u"), keychain);
    ShareCredentials::write(entry("u", "refresh-2"), keychain);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(ShareCredentials::read("u", keychain), entry("u", "refresh-2"));
}

TEST_F(ShareCredentialsTest, FailedWriteKeepsThePreviousEntry) {
    ShareCredentials::write(entry("u"), keychain);
    memory.fail(MemoryKeychain::Op::write, platform::KeychainStatus::interactionNotAllowed);
    // The token has to differ, since an equal entry would be skipped and never reach the failing
    // write.
    EXPECT_NO_THROW(ShareCredentials::write(entry("u", "refresh-2"), keychain));
    memory.clearFailures();
    EXPECT_EQ(ShareCredentials::read("u", keychain), entry("u"));
}

TEST_F(ShareCredentialsTest, DamagedItemsReadAsNone) {
    // A missing bundleId, a number where the token should be text, text that is not JSON, and an
    // empty item.
    for (const std::string json :
        {R"({"uid":"u","refreshToken":"r","apiKey":"k","bucket":"b","apiBase":"a"})",
            R"({"uid":"u","refreshToken":3,"apiKey":"k","bucket":"b","apiBase":"a","bundleId":"i"})", "not json", ""}) {
        memory.write(ref("share-credential.u"), platform::Bytes(json.begin(), json.end()), "x");
        EXPECT_EQ(ShareCredentials::read("u", keychain), std::nullopt) << json;
    }
    // A keychain that refuses the read looks the same to the caller as having no entry.
    memory.fail(MemoryKeychain::Op::read, platform::KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(ShareCredentials::read("u", keychain), std::nullopt);
}

TEST_F(ShareCredentialsTest, AccountsSideBySideAndWipeLeavesThem) {
    ShareCredentials::write(entry("u"), keychain);
    ShareCredentials::write(entry("v"), keychain);
    keychain.deviceKey("u");
    // Wiping the account's work keys leaves its share entry in place; it has to be removed
    // separately.
    keychain.wipe("u");
    EXPECT_EQ(ShareCredentials::read("u", keychain), entry("u"));
    ShareCredentials::remove("u", keychain);
    EXPECT_EQ(ShareCredentials::read("u", keychain), std::nullopt);
    EXPECT_EQ(ShareCredentials::read("v", keychain), entry("v"));
    memory.fail(MemoryKeychain::Op::remove, platform::KeychainStatus::interactionNotAllowed);
    EXPECT_NO_THROW(ShareCredentials::remove("v", keychain));
}

}  // namespace
