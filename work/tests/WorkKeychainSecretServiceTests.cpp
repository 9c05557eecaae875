// Runs under platform/keychain/tests/with-private-keyring: the work keychain over a real Secret Service.
#include "work/WorkKeychain.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"

#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;

namespace {

// Runs the work keychain against a Secret Service store, inside the private keyring set up by the
// base fixture. The test writes items for two accounts, wipes one of them, then reads both back
// through the same keychain. The store is declared before the keychain because members are built
// in declaration order and the keychain is constructed from it.
class WorkKeychainSecretServiceTest : public platform::fixtures::PrivateKeyringTest {
protected:
    platform::SecretServiceKeychain store{std::chrono::seconds(20)};
    WorkKeychain keychain{store};
};

TEST_F(WorkKeychainSecretServiceTest, KeysAndSecretsRoundTripAndWipe) {
    const auto key = keychain.deviceKey("u");
    EXPECT_EQ(keychain.deviceKey("u"), key);
    keychain.storeAccountSecret(crypto::Bytes(16, 1), "u");
    // The second store under "u" must replace the first, so the read below gives sixteen bytes of
    // 2, not 1.
    keychain.storeAccountSecret(crypto::Bytes(16, 2), "u");
    EXPECT_EQ(plainOf(keychain.accountSecret("u")), crypto::Bytes(16, 2));
    keychain.writeItem(WorkKeychain::shareCredentialAccount("u"), crypto::Bytes{'{', '}'});
    keychain.storeAccountSecret(crypto::Bytes(16, 3), "v");
    keychain.wipe("u");
    EXPECT_FALSE(keychain.hasDeviceKey("u"));
    EXPECT_EQ(plainOf(keychain.accountSecret("u")), std::nullopt);
    // The share credential of "u" outlives the wipe, unlike its device key and account secret.
    EXPECT_EQ(plainOf(keychain.readItem(WorkKeychain::shareCredentialAccount("u"))), (crypto::Bytes{'{', '}'}));
    EXPECT_EQ(plainOf(keychain.accountSecret("v")), crypto::Bytes(16, 3));
    EXPECT_EQ(keychain.phraseFromICloud("u"), std::nullopt);
}

}  // namespace
