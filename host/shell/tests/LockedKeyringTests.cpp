// A paired computer whose keyring cannot be read at start: it keeps its pairing, pairs nothing
// and runs nothing while the keyring stays shut, and starts as usual once it opens.

#include "host/shell/tests/ServiceFixture.h"

#include "host/shell/StatusMenu.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;
using Op = platform::MemoryKeychain::Op;

constexpr const char* lockedText = "Quillmere can't read its keys. Unlock your keyring to continue.";

class LockedKeyringTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The runtime is a fake child, so a launch shows up in the launcher.
        config.nodeOverride = node;
        refreshToken = seedSignedIn();
        putHostDocument();
        // What a locked Secret Service answers a read with.
        store->fail(Op::read, platform::KeychainStatus::interactionNotAllowed);
    }
    bool hasItem(const AppModel& m, const std::string& title) const {
        for (const auto& item : StatusMenu::items(m.statusFacts(), QLocale::c(), "UTC"))
            if (item.title == title) return true;
        return false;
    }
    // The runtime was started with the stored pairing.
    void expectLaunchedWithTheStoredPairing() {
        ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1 && !linesWritten(*launcher.last()).empty(); }))
            << hostLog();
        const auto launch = linesWritten(*launcher.last()).front();
        EXPECT_EQ(launch["uid"], "uid-1");
        EXPECT_EQ(launch["hostId"], "host-1");
        EXPECT_EQ(launch["refreshToken"], refreshToken);
        EXPECT_EQ(launch["claiming"], true);
        EXPECT_FALSE(model->keysLocked());
        EXPECT_NE(model->statusLine(), lockedText);
    }
    std::string refreshToken;
};

TEST_F(LockedKeyringTest, AKeyringLockedForNinetySecondsHoldsTheStartAndThenThePairedStartRuns) {
    auto& m = makeModel();
    m.start();
    for (int second = 0; second < 90; ++second) {
        advance(1s);
        settle();
        ASSERT_TRUE(launcher.children.empty()) << "a runtime started at " << second << " s";
        ASSERT_EQ(calls("api/host/pair/begin"), 0u) << "a pairing started at " << second << " s";
        ASSERT_TRUE(m.keysLocked());
    }
    EXPECT_FALSE(m.identity());
    EXPECT_TRUE(m.windowWanted());
    EXPECT_EQ(m.statusLine(), lockedText);
    EXPECT_TRUE(hasItem(m, "Try Again"));
    EXPECT_FALSE(hasItem(m, "Pair This Computer…"));
    const auto log = hostLog();
    EXPECT_NE(log.find("keychain could not be read at start"), std::string::npos) << log;

    store->clearFailures();
    // Within one wait of the back-off (at most 60 s) the read is tried again.
    for (int second = 0; second < 60 && m.keysLocked(); ++second) {
        advance(1s);
        settle();
    }
    EXPECT_FALSE(m.keysLocked()) << "the keyring opened but the start was not tried again within 60 s";
    expectLaunchedWithTheStoredPairing();
    EXPECT_EQ(calls("api/host/pair/begin"), 0u);
    EXPECT_TRUE(m.identity());
    EXPECT_FALSE(hasItem(m, "Try Again"));
}

TEST_F(LockedKeyringTest, TryAgainReadsAtOnceAndAStillLockedKeyringStaysInTheLockedState) {
    auto& m = makeModel();
    m.start();
    m.retryKeys();
    settle();
    EXPECT_TRUE(m.keysLocked());
    EXPECT_TRUE(launcher.children.empty());

    store->clearFailures();
    m.retryKeys();  // no clock moves
    settle();
    EXPECT_FALSE(m.keysLocked()) << hostLog();
    expectLaunchedWithTheStoredPairing();
    EXPECT_EQ(calls("api/host/pair/begin"), 0u);
}

}  // namespace
}  // namespace quillmere::host::testing
