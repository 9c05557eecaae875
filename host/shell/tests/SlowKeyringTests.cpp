// A first start against a desktop keyring that has no keyring yet and whose prompt to create one
// holds its answer for 20 s before it is dismissed: the main thread's event loop runs all along,
// and the pairing screen then says the keyring is the problem, not the network.
#include "host/shell/tests/PairingFixture.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/tests/SlowSecretService.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;

class SlowKeyringTest : public PairingTest { };

TEST_F(SlowKeyringTest, AFirstStartKeepsTheLoopRunningThroughTheKeyringPromptAndThenSaysWhatIsWrong) {
    platform::fixtures::SlowSecretService service;
    if (!service.start(20s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";
    keychain = std::make_shared<HostKeychain>(
        // A bound far below the prompt's hold: only a prompt with no deadline lets the answer be waited for.
        std::make_shared<platform::SecretServiceKeychain>(2s), config.keychainService(), std::nullopt);
    addApprover();

    platform::fixtures::LoopTicks loop;
    auto& m = makeModel();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.pairingError().has_value(); }, 90000)) << "no pairing error";
    EXPECT_GE(loop.waited.elapsed(), 19000) << "the prompt's answer was not waited for";
    EXPECT_GE(loop.ticks, 100) << "the event loop stood still while the prompt was up";
    EXPECT_EQ(*m.pairingError(), PairingService::keyringText);
    EXPECT_EQ(calls("api/host/pair/begin"), 0u) << "paired without a key kept";
}

}  // namespace
}  // namespace quillmere::host::testing
