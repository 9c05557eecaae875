// Runs under platform/keychain/tests/with-private-keyring: the host's items in a real, private
// gnome-keyring.
#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"

#include <gtest/gtest.h>

using namespace quillmere::host;
using quillmere::platform::SecretServiceKeychain;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class HostKeychainKeyringTest : public quillmere::platform::fixtures::PrivateKeyringTest {
protected:
    // Declared before keychain because members initialise in declaration order and keychain's
    // initialiser takes this pointer. The test also asks the store directly for labels.
    std::shared_ptr<SecretServiceKeychain> store = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(20));
    HostKeychain keychain{store, "org.quillmere.host.keyring-test", HostKeychain::entitledAccessGroup()};
};

}  // namespace

TEST_F(HostKeychainKeyringTest, ItemsInARealKeyring) {
    EXPECT_EQ(keychain.items().read(HostKeychain::Item::refreshToken), std::nullopt);
    keychain.items().write(HostKeychain::Item::refreshToken, bytes("token-1"));
    // Writes the same item a second time: the label list below must still hold exactly one entry,
    // so a write replaces the stored item and does not add another beside it.
    keychain.items().write(HostKeychain::Item::refreshToken, bytes("token-2"));
    EXPECT_EQ(store->labels(keychain.query(HostKeychain::Item::refreshToken)),
        std::vector<std::string>{"Quillmere: refresh-token"});
    EXPECT_EQ(keychain.items().read(HostKeychain::Item::refreshToken), bytes("token-2"));

    // Zero bytes at the start and in the middle, and bytes that are not valid UTF-8, would be cut
    // or changed if the value were handled as text anywhere on the way.
    const Bytes secret = {0x00, 0xff, 0x10, 0x80, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    keychain.items().write(HostKeychain::Item::accountSecret, secret);
    EXPECT_EQ(keychain.items().read(HostKeychain::Item::accountSecret), secret);

    // 786000000123456 microseconds after the reference date must come out as 786000000.123456
    // seconds, so all six decimals have to survive. The missing email leaves its key out of the
    // JSON altogether.
    PairingIdentity identity{
        "uid-1", "host-1", std::nullopt, PairingIdentity::referenceDate() + std::chrono::microseconds(786000000123456)};
    const std::string json = identity.toJSON();
    keychain.items().write(HostKeychain::Item::pairing, bytes(json));
    auto stored = keychain.items().read(HostKeychain::Item::pairing);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::string(stored->begin(), stored->end()),
        R"({"hostId":"host-1","pairedAt":786000000.123456,"uid":"uid-1"})");
    EXPECT_EQ(PairingIdentity::fromJSON(std::string(stored->begin(), stored->end())), identity);

    keychain.items().deleteAll();
    // Covers the items this test never wrote as well as the three it did.
    for (auto item : HostKeychain::allItems) EXPECT_EQ(keychain.items().read(item), std::nullopt);
    keychain.items().deleteAll();  // nothing left: still quiet
}
