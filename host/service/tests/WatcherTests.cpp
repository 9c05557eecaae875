// The sleep and network watchers over their test sources and the manual clock: the settling delay,
// which reason wins, what a loss cancels, and what a repeat leaves alone.

#include "host/service/Watchers.h"

#include "platform/clock/ManualClock.h"
#include "platform/power/FakeSleepSource.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmere::host {
namespace {

using namespace std::chrono_literals;

// Keeps the calls in the order they arrive. Availability goes to a list of its own, because
// setNetworkAvailable comes with each handled update and would otherwise crowd the exact
// comparisons of `calls`.
struct RecordingModel final : WatcherHost {
    void willSleep() override { calls.push_back("willSleep"); }
    void didWake() override { calls.push_back("didWake"); }
    void networkChanged(const std::string& reason) override { calls.push_back("changed: " + reason); }
    void networkLost() override { calls.push_back("lost"); }
    void setNetworkAvailable(bool value) override { available.push_back(value); }
    std::vector<std::string> calls;
    std::vector<bool> available;
};

class NetworkWatcherTest : public ::testing::Test {
protected:
    // The path is put in the source before the watcher is built, because the constructor handles
    // the current path straight away.
    NetworkWatcher& watch(bool up, std::string interfaces = "Ethernet:eth0") {
        source.path = platform::NetworkPath{up, std::move(interfaces)};
        watcher = std::make_unique<NetworkWatcher>(model, guard.get(), source, clock);
        return *watcher;
    }
    using Calls = std::vector<std::string>;

    // Members are destroyed in reverse order, so the watcher goes first, while the guard, model,
    // source and clock it was given still exist.
    platform::ManualClock clock;
    platform::FakeNetworkSource source;
    RecordingModel model;
    std::unique_ptr<QObject> guard = std::make_unique<QObject>();
    std::unique_ptr<NetworkWatcher> watcher;
};

TEST_F(NetworkWatcherTest, StartingUpNotifiesAfterTheSettlingDelay) {
    watch(true);
    EXPECT_EQ(model.available, std::vector<bool>{true});
    // One millisecond short of settlingDelay; the next step lands exactly on 2000 ms.
    clock.advance(1999ms);
    EXPECT_TRUE(model.calls.empty());
    clock.advance(1ms);
    EXPECT_EQ(model.calls, Calls{"changed: the network watcher started"});
}

TEST_F(NetworkWatcherTest, StartingDownReportsTheLossAtOnceAndTheReturnLater) {
    watch(false, "");
    EXPECT_EQ(model.calls, Calls{"lost"});
    // The repeated loss still records availability, which is why `available` ends with two false
    // values before the true.
    source.set(false, "");
    EXPECT_EQ(model.calls, Calls{"lost"}) << "two losses in a row report once";
    source.set(true, "WiFi:wlan0");
    clock.advance(2s);
    EXPECT_EQ(model.calls, (Calls{"lost", "changed: the network is back"}));
    EXPECT_EQ(model.available, (std::vector<bool>{false, false, true}));
}

TEST_F(NetworkWatcherTest, ABurstYieldsOneNotificationWithTheNewestReasonAndARepeatKeepsIt) {
    watch(true, "Ethernet:eth0");
    clock.advance(1s);
    source.set(true, "WiFi:wlan0");  // replaces "started"
    // Now 2 s after the start: the "started" notice would have fired here had the change at 1 s
    // not replaced it. The change itself is due at 3 s.
    clock.advance(1s);
    source.set(true, "WiFi:wlan0");  // a repeat: the pending notice stays
    EXPECT_TRUE(watcher->notificationPending());
    // This reaches 2.999 s. Had the repeat at 2 s restarted the delay, the notice would come at 4
    // s and the check after the next millisecond would fail.
    clock.advance(999ms);
    EXPECT_TRUE(model.calls.empty());
    clock.advance(1ms);
    EXPECT_EQ(model.calls, Calls{"changed: the network changed"});
    source.set(true, "WiFi:wlan0");
    clock.advance(10s);
    EXPECT_EQ(model.calls.size(), 1u) << "a repeat schedules nothing of its own";
}

TEST_F(NetworkWatcherTest, ALossCancelsAPendingChangeAndIsReportedAtOnce) {
    watch(true, "Ethernet:eth0");
    // Lets the start notice go out at 2 s, so the only one left to cancel is the change made at 3
    // s and due at 5 s.
    clock.advance(3s);
    source.set(true, "WiFi:wlan0");
    clock.advance(1s);
    source.set(false, "");
    EXPECT_EQ(model.calls, (Calls{"changed: the network watcher started", "lost"}));
    clock.advance(10s);
    EXPECT_EQ(model.calls.size(), 2u) << "the change was cancelled";
}

TEST_F(NetworkWatcherTest, NothingReachesAModelThatIsGone) {
    watch(true);
    // The start notice is still waiting here, so this covers both ways in: the new update and the
    // timer that falls due during the 5 s.
    guard.reset();
    source.set(false, "");
    clock.advance(5s);
    EXPECT_TRUE(model.calls.empty());
}

TEST(NetworkSourceTest, TheInterfacesTextIsSortedTypeAndName) {
    EXPECT_EQ(platform::interfacesText({{"Wifi", "wlan0"}, {"Ethernet", "eth1"}, {"Ethernet", "eth0"}}),
        "Ethernet:eth0,Ethernet:eth1,Wifi:wlan0");
    EXPECT_EQ(platform::interfacesText({}), "");
}

TEST(SleepWatcherTest, SleepIsHandledBeforeTheSuspendIsLetGoAndWakeIsPassedOn) {
    platform::FakeSleepSource source;
    RecordingModel model;
    auto guard = std::make_unique<QObject>();
    SleepWatcher watcher(model, guard.get(), source);
    source.sleep();
    EXPECT_EQ(model.calls, std::vector<std::string>{"willSleep"});
    EXPECT_EQ(source.handled, 1);
    source.wake();
    EXPECT_EQ(model.calls, (std::vector<std::string>{"willSleep", "didWake"}));
    guard.reset();
    // sleepHandled is called outside the guard check, so `handled` rises while `calls` stays as it
    // was.
    source.sleep();
    EXPECT_EQ(model.calls.size(), 2u);
    EXPECT_EQ(source.handled, 2) << "without a model the suspend is still let go";
}

}  // namespace
}  // namespace quillmere::host
