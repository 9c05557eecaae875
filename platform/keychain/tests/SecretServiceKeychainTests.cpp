// Runs under tests/with-private-keyring: a private session bus with an unlocked gnome-keyring.
#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/keychain/tests/KeychainContract.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

using namespace quillmere::platform;
using quillmere::platform::contract::bytesOf;

namespace {

class SecretServiceKeychainTest : public quillmere::platform::fixtures::PrivateKeyringTest {
protected:
    SecretServiceKeychain keychain{std::chrono::seconds(20)};
};

// Locks or unlocks the default collection directly through the service.
void setDefaultCollectionLocked(bool locked) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    if (locked) {
        secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    }
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr);
}

}  // namespace

TEST_F(SecretServiceKeychainTest, KeepsTheKeychainContract) {
    contract::checkKeychainContract(keychain, "org.quillmere.test.contract");
}

TEST_F(SecretServiceKeychainTest, WritingTwiceLeavesOneItemWithItsLabel) {
    const KeychainItemRef item{"org.quillmere.test.labels", "pairing", std::string("group.test"), false};
    keychain.write(item, bytesOf("one"), "Quillmere: pairing");
    keychain.write(item, bytesOf("two"), "Quillmere: pairing");
    EXPECT_EQ(keychain.labels(item), std::vector<std::string>{"Quillmere: pairing"});
    EXPECT_EQ(keychain.read(item), bytesOf("two"));
    EXPECT_TRUE(keychain.remove(item));
    EXPECT_TRUE(keychain.labels(item).empty());
}

TEST_F(SecretServiceKeychainTest, SynchronizableItemsAreNotAvailable) {
    try {
        keychain.write({"org.quillmere.test", "x", std::nullopt, true}, bytesOf("v"), "L");
        FAIL() << "a synchronizable item was stored";
    } catch (const KeychainFailure& e) {
        EXPECT_EQ(e.status, KeychainStatus::notAvailable);
    }
}

TEST_F(SecretServiceKeychainTest, ACallOutOfTimeIsCancelledAndReportedAsATimeOut) {
    const KeychainItemRef item{"org.quillmere.test.timeout", "pairing", std::nullopt, false};
    // A first store of this keyring may show the desktop's prompt, which has no bound; the call
    // under test must meet a service that answers without one.
    const KeychainItemRef other{"org.quillmere.test.timeout", "other", std::nullopt, false};
    keychain.write(other, bytesOf("before"), "Quillmere: other");
    SecretServiceKeychain impatient(std::chrono::milliseconds(0));
    try {
        impatient.write(item, bytesOf("late"), "Quillmere: pairing");
        FAIL() << "a call with no time left answered";
    } catch (const KeychainFailure& e) {
        EXPECT_EQ(e.status, KeychainStatus::timedOut);
    }
    // The service itself still answers afterwards.
    keychain.write(other, bytesOf("now"), "Quillmere: other");
    EXPECT_EQ(keychain.read(other), bytesOf("now"));
}

// Declared last, so it runs last: a locked collection makes reads fail instead of reading as absent.
TEST_F(SecretServiceKeychainTest, LockedCollectionIsAFailure) {
    const KeychainItemRef item{"org.quillmere.test.locked", "refresh-token", std::nullopt, false};
    keychain.write(item, bytesOf("secret"), "Quillmere: refresh-token");
    setDefaultCollectionLocked(true);
    SecretServiceKeychain quick(std::chrono::seconds(5));
    try {
        auto value = quick.read(item);
        ADD_FAILURE() << "a locked item read as " << (value ? "a value" : "nothing");
    } catch (const KeychainFailure& e) {
        EXPECT_NE(e.status, KeychainStatus::itemNotFound);
    }
}
