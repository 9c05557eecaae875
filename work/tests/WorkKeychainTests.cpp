/*
 * Checks the work keychain over in-memory stores, one for device keys, secrets and credentials and
 * one for recovery phrases. Tests act through the keychain, then look either at its answers or
 * straight into the store to see what was really kept. Faults are switched on per operation in the
 * store, and cleared before a test checks that the earlier values survived.
 */
#include "work/WorkKeychain.h"

#include "platform/keychain/MemoryKeychain.h"
#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;
using platform::MemoryKeychain;
using platform::KeychainStatus::interactionNotAllowed;

namespace {

// Builds the full reference under which the keychain must file an account's item, so tests can
// plant or inspect entries behind its back. A change to the service or group in the keychain makes
// these lookups miss.
platform::KeychainItemRef ref(const std::string& account) {
    return {"org.quillmere.work", account, "group.Quillmere.Quillmere", false};
}

class WorkKeychainTest : public ::testing::Test {
protected:
    MemoryKeychain memory;
    MemoryKeychain phrases;
    // Faults set on the store after this construction still reach the keychain, so tests can break
    // it halfway through.
    WorkKeychain keychain{memory, phrases};
};

TEST_F(WorkKeychainTest, ItemsLiveUnderTheWorkServiceAndGroup) {
    keychain.storeAccountSecret(secretBytes(1), "u");
    keychain.storeAccountSecret(secretBytes(2), "u");
    // Storing twice leaves one entry, as the second write overwrites the first.
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory.entry(ref("account-secret.u"))->value, secretBytes(2));
    EXPECT_EQ(plainOf(keychain.accountSecret("u")), secretBytes(2));
    // The group string in ref() has 6 + 9 + 1 + 9 = 25 characters.
    EXPECT_EQ(WorkKeychain::accessGroup.size(), 25u);
}

TEST_F(WorkKeychainTest, DeviceKeyIsMadeOnceAndKept) {
    const auto first = keychain.deviceKey("u");
    EXPECT_EQ(keychain.deviceKey("u"), first);
    EXPECT_EQ(keychain.existingDeviceKey("u"), first);
    EXPECT_TRUE(keychain.hasDeviceKey("u"));
    EXPECT_FALSE(keychain.hasDeviceKey("v"));
}

TEST_F(WorkKeychainTest, ShortStoredValueIsReplacedByANewKey) {
    // One byte short of the 32 a device key needs. Looking up the existing key rejects it with
    // badLength, while deviceKey() writes a fresh key over it.
    memory.write(ref("device-key.u"), platform::Bytes(31, 5), "x");
    EXPECT_THAT([&] { keychain.existingDeviceKey("u"); }, ThrowsCode(crypto::CryptoError::Code::badLength));
    const auto key = keychain.deviceKey("u");
    const auto stored = memory.entry(ref("device-key.u"))->value;
    EXPECT_EQ(stored.size(), 32u);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), key.rawRepresentation().begin()));
}

TEST_F(WorkKeychainTest, FailedReadThrowsAndKeepsTheStoredKey) {
    const auto key = keychain.deviceKey("u");
    const auto stored = memory.entry(ref("device-key.u"))->value;
    // A failed read must not pass for a missing key: deviceKey() would then make a new one and
    // overwrite the good one.
    memory.fail(MemoryKeychain::Op::read, interactionNotAllowed);
    try {
        keychain.deviceKey("u");
        FAIL() << "deviceKey read through a failed read";
    } catch (const WorkError& e) {
        EXPECT_EQ(e.code(), WorkError::Code::keychain);
        EXPECT_EQ(e.status(), interactionNotAllowed);
    }
    EXPECT_THAT([&] { keychain.existingDeviceKey("u"); }, ThrowsCode(WorkError::Code::keychain));
    // These two calls don't throw on a failed read, so false or nullopt here doesn't prove that
    // the item is absent.
    EXPECT_FALSE(keychain.hasDeviceKey("u"));
    EXPECT_EQ(plainOf(keychain.accountSecret("u")), std::nullopt);
    const auto log = memory.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "write device-key.u"), 1) << "only the first key was written";
    memory.clearFailures();
    EXPECT_EQ(memory.entry(ref("device-key.u"))->value, stored);
    EXPECT_EQ(keychain.deviceKey("u"), key);
}

TEST_F(WorkKeychainTest, FailedWriteKeepsTheOldValue) {
    keychain.storeAccountSecret(secretBytes(1), "u");
    memory.fail(MemoryKeychain::Op::write, platform::KeychainStatus::ioError);
    EXPECT_THAT([&] { keychain.storeAccountSecret(secretBytes(2), "u"); }, ThrowsCode(WorkError::Code::keychain));
    // A new key that can't be stored is not handed out; the call throws instead.
    EXPECT_THAT([&] { keychain.deviceKey("v"); }, ThrowsCode(WorkError::Code::keychain));
    memory.clearFailures();
    EXPECT_EQ(plainOf(keychain.accountSecret("u")), secretBytes(1));
    EXPECT_FALSE(keychain.hasDeviceKey("v"));
}

TEST_F(WorkKeychainTest, ExistingDeviceKeyWithoutOneIsBadKeyAndStoresNothing) {
    // A missing key gives badKey, distinct from the badLength of a stored value with the wrong
    // size.
    EXPECT_THAT([&] { keychain.existingDeviceKey("u"); }, ThrowsCode(crypto::CryptoError::Code::badKey));
    EXPECT_EQ(memory.size(), 0u);
}

TEST_F(WorkKeychainTest, WipeLeavesShareCredentialsAndOtherAccounts) {
    keychain.deviceKey("u");
    keychain.storeAccountSecret(secretBytes(1), "u");
    keychain.writeItem("share-credential.u", crypto::Bytes{'{', '}'});
    keychain.deviceKey("v");
    keychain.storeAccountSecret(secretBytes(2), "v");
    // This failure is tied to an account name the wipe doesn't touch, so the removals for "u"
    // still go through.
    memory.fail(MemoryKeychain::Op::remove, interactionNotAllowed, "nothing-of-ours");
    keychain.wipe("u");
    EXPECT_FALSE(keychain.hasDeviceKey("u"));
    EXPECT_EQ(plainOf(keychain.accountSecret("u")), std::nullopt);
    EXPECT_TRUE(memory.entry(ref("share-credential.u")));
    EXPECT_TRUE(keychain.hasDeviceKey("v"));
    EXPECT_EQ(plainOf(keychain.accountSecret("v")), secretBytes(2));
    // A failed delete reports nothing.
    memory.fail(MemoryKeychain::Op::remove, interactionNotAllowed);
    EXPECT_NO_THROW(keychain.wipe("v"));
}

TEST_F(WorkKeychainTest, PhraseFromTheSynchronizingStore) {
    const platform::KeychainItemRef phrase{"org.quillmere.recovery", "u", std::nullopt, true};
    EXPECT_EQ(keychain.phraseFromICloud("u"), std::nullopt);
    // Runs of spaces count as one separator and those at the ends are dropped, so "  ab   c "
    // yields two words and no empty ones.
    phrases.write(phrase, platform::Bytes{' ', ' ', 'a', 'b', ' ', ' ', ' ', 'c', ' '}, "x");
    EXPECT_EQ(keychain.phraseFromICloud("u"), (std::vector<std::string>{"ab", "c"}));
    // A phrase of spaces alone is present but has no words: an empty list, not nullopt.
    phrases.write(phrase, platform::Bytes{' ', ' '}, "x");
    EXPECT_EQ(keychain.phraseFromICloud("u"), std::vector<std::string>{});
    // The byte 0xff never occurs in UTF-8, so the whole phrase is refused rather than cut down to
    // "a".
    phrases.write(phrase, platform::Bytes{'a', 0xff}, "x");
    EXPECT_EQ(keychain.phraseFromICloud("u"), std::nullopt);
    // The desktop's own synchronizing store is not available: no phrase.
    WorkKeychain desktop(memory);
    EXPECT_EQ(desktop.phraseFromICloud("u"), std::nullopt);
}

}  // namespace
