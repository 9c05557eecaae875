// Runs under platform/keychain/tests/with-private-keyring: the tools' secrets in a real, private
// gnome-keyring.
#include "host/tools/ToolSecretStore.h"

#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"

#include <gtest/gtest.h>

using namespace quillmere::host;
using quillmere::platform::SecretServiceKeychain;

namespace {

// Checks the keychain-backed tool secret store against a live secret service instead of a fake.
// The fixture holds one keyring client, and the test shares it between a store for the "beta"
// profile and one whose service name has no profile suffix. A single reference goes from absent to
// written, overwritten and removed, and the client is asked directly in between how the item is
// labelled and listed.
class ToolSecretsKeyringTest : public quillmere::platform::fixtures::PrivateKeyringTest {
protected:
    std::shared_ptr<SecretServiceKeychain> keyring = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(20));

    static std::string betaService() {
        HostConfig config;
        config.profile = "beta";
        return KeychainToolSecrets::service(config);
    }
};

}  // namespace

TEST_F(ToolSecretsKeyringTest, SecretsInARealKeyring) {
    KeychainToolSecrets store{keyring, betaService(), HostKeychain::entitledAccessGroup()};
    EXPECT_EQ(store.service(), "org.quillmere.host.tools.beta");

    EXPECT_EQ(store.read("search/Authorization"), std::nullopt);
    store.remove("search/Authorization");  // absent: quiet

    store.write("search/Authorization", "first");
    // A second write to the same reference has to replace the item: a duplicate would show as a
    // second label or account below.
    store.write("search/Authorization", "second text");
    EXPECT_EQ(keyring->labels(store.query("search/Authorization")),
        std::vector<std::string>{"Quillmere tool: search/Authorization"});
    EXPECT_EQ(store.read("search/Authorization"), "second text");
    EXPECT_EQ(keyring->accounts(store.service(), store.accessGroup(), false),
        std::vector<std::string>{"search/Authorization"});

    // Another profile's store does not see the item.
    KeychainToolSecrets other{keyring, "org.quillmere.host.tools", HostKeychain::entitledAccessGroup()};
    EXPECT_EQ(other.read("search/Authorization"), std::nullopt);

    store.remove("search/Authorization");
    EXPECT_EQ(store.read("search/Authorization"), std::nullopt);
    store.remove("search/Authorization");
}
