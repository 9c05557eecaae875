// The periodic work on the manual clock: when each timer first fires, what a second start adds,
// what stopping ends, what sleep skips, and the minimum-version gate.

#include "host/shell/tests/ServiceFixture.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;

// Steps the model's clock by hand and compares the service's counters with the schedule of its
// timers. started() builds a paired model with a host document and a login path, then starts the
// timers; advanceTo() moves to an absolute time after that start and settles, so that started
// tasks have run before a counter is read. The shared elapsed value means that the times given
// within a test have to rise. The last test starts no timers and calls the minimum-version check
// directly.
class TimersTest : public ServiceTest {
protected:
    AppModel& started() {
        auto& m = pairedModel();
        putHostDocument();
        m.setLoginPATH("/usr/bin:/bin");
        m.startTimers();
        return m;
    }
    // Advances the clock to `at` after the start, letting the started tasks run.
    void advanceTo(std::chrono::milliseconds at) {
        // Turns the absolute time into a step: after advanceTo(2900ms), advanceTo(3000ms) moves
        // the clock by 100 ms.
        advance(at - elapsed);
        elapsed = at;
        settle();
    }
    std::chrono::milliseconds elapsed{0};
};

TEST_F(TimersTest, EachScheduleFirstFiresOneIntervalAfterTheStart) {
    auto& m = started();
    const auto& s = m.service();
    // The pairs of times sit just before and exactly on a due moment, so a timer that fires at
    // once or too early fails here.
    advanceTo(2900ms);
    EXPECT_EQ(s.computerProbes(), 0);
    EXPECT_EQ(s.programsChecks() + s.hourlyTicks() + s.watchTicks(), 0);
    advanceTo(3000ms);
    EXPECT_EQ(s.computerProbes(), 1);
    advanceTo(179'900ms);
    EXPECT_EQ(s.programsChecks(), 0);
    advanceTo(180'000ms);
    EXPECT_EQ(s.programsChecks(), 1);
    advanceTo(300'000ms);
    EXPECT_EQ(s.watchTicks(), 1) << "the watch interval defaults to 300 s";
    advanceTo(3'599'000ms);
    EXPECT_EQ(s.hourlyTicks(), 0);
    EXPECT_EQ(calls("api/host/floors"), 0u);
    advanceTo(3'600'000ms);
    EXPECT_EQ(s.hourlyTicks(), 1);
    EXPECT_TRUE(spinUntil([&] { return calls("api/host/floors") == 1; })) << "the hourly tick fetches the floors";
    advanceTo(21'779'000ms);
    EXPECT_EQ(s.programsChecks(), 1);
    advanceTo(21'780'000ms);
    // The first check runs at 180 s and the next is due at 180 + 21,600 = 21,780 s; by then the 3
    // s probe has run 7,260 times.
    EXPECT_EQ(s.programsChecks(), 2) << "the repeating programs check starts 21,600 s after the first run";
    EXPECT_EQ(s.computerProbes(), 21'780 / 3);
}

TEST_F(TimersTest, ASecondStartWithin180SecondsAddsAProgramsCheckButNoSecondTimer) {
    auto& m = started();
    advanceTo(100'000ms);
    const int probes = m.service().computerProbes();
    m.startTimers();
    advanceTo(180'000ms);
    EXPECT_EQ(m.service().programsChecks(), 1);
    advanceTo(280'000ms);
    EXPECT_EQ(m.service().programsChecks(), 2) << "each start adds its own first run 180 s later";
    // 93 probes fit into 280 s and 33 into 100 s, which leaves 60; a second timer would have
    // doubled that.
    EXPECT_EQ(m.service().computerProbes() - probes, 60) << "one probe timer every 3 s, not two";
}

TEST_F(TimersTest, StoppingEndsAllFourTimersAndTheFirstProgramsRunsStillWaiting) {
    auto& m = started();
    advanceTo(60'000ms);
    m.startTimers();
    const int probes = m.service().computerProbes();
    m.stopTimers();
    EXPECT_FALSE(m.service().timersRunning());
    // 30,000 s lies far beyond all the due times: 180 s and 240 s for the two first programs runs,
    // 300 s for the watch and 3,600 s for the hourly tick.
    advanceTo(30'000'000ms);
    EXPECT_EQ(m.service().computerProbes(), probes);
    EXPECT_EQ(m.service().programsChecks(), 0);
    EXPECT_EQ(m.service().hourlyTicks(), 0);
    EXPECT_EQ(m.service().watchTicks(), 0);
}

TEST_F(TimersTest, WhileAsleepOnlyTheProbeRuns) {
    auto& m = started();
    m.setAsleep(true);
    advanceTo(3'600'000ms);
    // One hour at one probe every 3 s is 1,200, so sleep does not slow the probe down.
    EXPECT_EQ(m.service().computerProbes(), 1200);
    EXPECT_EQ(m.service().programsChecks() + m.service().hourlyTicks() + m.service().watchTicks(), 0);
    EXPECT_EQ(calls("api/host/floors"), 0u);
}

TEST_F(TimersTest, TheMinimumVersionDrainsOnceAndResumesOnlyWhenNothingElseWaits) {
    auto& m = pairedModel();
    const auto drains = [&] { return m.drainReasons().count("min-version"); };
    m.setFloors(HostAPI::Floors{1, 1, std::string("999.0.0"), {}});
    m.checkMinimumVersion();
    EXPECT_TRUE(m.belowMinVersion());
    EXPECT_EQ(drains(), 1u);
    m.checkMinimumVersion();  // no change, no second drain
    // A second reason is added so that meeting the minimum again has to remove only "min-version"
    // and leave "update" waiting.
    m.drainReasons().insert("update");
    m.setFloors(std::nullopt);
    m.checkMinimumVersion();
    EXPECT_FALSE(m.belowMinVersion()) << "no floors count as meeting the minimum";
    EXPECT_EQ(drains(), 0u);
    EXPECT_EQ(m.drainReasons(), std::set<std::string>{"update"});
}

}  // namespace
}  // namespace quillmere::host::testing
