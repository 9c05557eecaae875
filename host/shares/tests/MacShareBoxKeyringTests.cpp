// Runs under platform/keychain/tests/with-private-keyring: the spool key in a real gnome-keyring.
#include "host/shares/MacShareBox.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/PrivateKeyringTest.h"
#include "work/WorkError.h"

#include <gtest/gtest.h>

#include <stdlib.h>

using namespace quillmere;
using namespace quillmere::host;
namespace fs = std::filesystem;

namespace {

// The fixture adds nothing to its base; the name of its own only groups the test.
class MacShareBoxKeyringTest : public platform::fixtures::PrivateKeyringTest { };

TEST_F(MacShareBoxKeyringTest, TheHostsKeyOpensTheSheetsBox) {
    char pattern[] = "/tmp/sharebox-keyring-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path data = pattern;
    platform::SecretServiceKeychain keychain;
    const ShareBoxPlace place{data, &keychain, platform::Keychain::sharedAccessGroup()};

    // This must come before the creating open below: while the keyring holds no key for the
    // account, opening without leave to create throws, and afterwards the same call would succeed.
    EXPECT_THROW(MacShareBox::open(place, "uid-1", "host-1", false), work::WorkError);
    const auto host = MacShareBox::open(place, "uid-1", "host-1", true);
    // "active" goes first because writing it makes the folder that the task list needs, and the
    // sheet's side later learns the account and computer from it.
    host.writeActive();
    host.writeTasks({{.id = "T1", .title = "Keyring task"}});

    const platform::KeychainItemRef item{
        "org.quillmere.host.share.release", "uid-1", platform::Keychain::sharedAccessGroup()};
    // Reading past the box shows that the key really reached the keyring under this service and
    // account.
    const auto stored = keychain.read(item);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 16u);

    // No account or computer is passed here, so equal tasks prove that the box found the same key
    // through "active".
    const auto sheet = MacShareBox::fromActive(place);
    EXPECT_EQ(sheet.readTasks(), (std::vector<core::ShareDestination>{{.id = "T1", .title = "Keyring task"}}));
    EXPECT_EQ(keychain.accounts("org.quillmere.host.share.release", platform::Keychain::sharedAccessGroup(), false),
        std::vector<std::string>{"uid-1"});
    // The key lives outside the data folder, so removing the folder alone would leave it behind.
    keychain.remove(item);
    fs::remove_all(data);
}

}  // namespace
