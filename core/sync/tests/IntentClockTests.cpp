// The intent clock: offset learning and smoothing, its stored form, and times that rise strictly but
// follow the service time back after a far fall.
#include "core/sync/IntentClock.h"

#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <thread>

namespace quillmere::core {
namespace {

using namespace std::chrono_literals;
using Date = std::chrono::system_clock::time_point;

Date at(std::int64_t ms) { return Date(std::chrono::milliseconds(ms)); }

TEST(IntentClockTest, LearnsTheOffsetSmoothsItAndKeepsItAcrossClocks) {
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    EXPECT_EQ(clock.now(at(1'000'000)), 1'000'000);

    struct Step {
        std::int64_t ahead;
        std::int64_t offset;
    };
    for (const auto& [ahead, offset] : std::vector<Step>{{2000, 2000}, {1000, 1700}, {1001, 1490}}) {
        clock.observe(5'000'000 + ahead, at(5'000'000));
        EXPECT_EQ(clock.offset(), offset);
        EXPECT_EQ(defaults.values.at("qm-clock-offset"), JSONValue(offset));
    }
    EXPECT_EQ(clock.now(at(6'000'000)), 6'001'490);

    IntentClock again(defaults);
    EXPECT_EQ(again.offset(), 1490);
    // Only whole milliseconds of a date count.
    EXPECT_EQ(again.now(Date(std::chrono::microseconds(7'000'000'001'900))), 7'000'000'001 + 1490);
}

TEST(IntentClockTest, AStoredValueThatIsNoNumberReadsAsNoOffset) {
    testsupport::MemoryDefaults defaults;
    defaults.values["qm-clock-offset"] = JSONValue("soon");
    EXPECT_EQ(IntentClock(defaults).offset(), 0);
}

TEST(IntentClockTest, TimesRiseStrictlyAndAFarFallIsFollowedWithinTheLead) {
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    clock.observe(2'000'000, at(1'000'000));  // the service a thousand seconds ahead
    const auto first = clock.now(at(10'000'000));
    EXPECT_EQ(first, 11'000'000);
    // Two actions in one millisecond, and one after the wall clock went back half a second, still
    // come in the order they were taken.
    const auto second = clock.now(at(10'000'000));
    const auto third = clock.now(at(9'999'500));
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 1);
    // The wall clock set back an hour and a smaller offset learnt (700 s): the time follows the
    // service's time line, at most a second ahead of it.
    clock.observe(10'000'000, at(10'000'000));
    const std::int64_t service = 10'000'000 - 3'600'000 + 700'000;
    const auto fourth = clock.now(at(10'000'000 - 3'600'000));
    EXPECT_GE(fourth, service);
    EXPECT_LE(fourth, service + 1000);
    EXPECT_GT(clock.now(at(10'000'000 - 3'600'000)), fourth);
}

// One server time a day ahead among good ones: once good samples come again the intent times are
// back on the true service time within seconds, and between samples they still rise strictly.
TEST(IntentClockTest, ADayAheadOutlierDoesNotPinTheClock) {
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    const std::int64_t ahead = 2000;
    std::int64_t local = 1'700'000'000'000;
    auto step = [&](std::int64_t serverAhead) {
        local += 1000;
        clock.observe(local + serverAhead, at(local));
        std::int64_t last = clock.now(at(local));
        for (int i = 0; i < 3; ++i) {
            const auto next = clock.now(at(local));
            EXPECT_GT(next, last);
            last = next;
        }
        return last;
    };
    for (int i = 0; i < 10; ++i) step(ahead);
    const auto pinned = step(ahead + 86'400'000);
    EXPECT_GT(pinned, local + 3'600'000);  // the outlier did move the clock far ahead
    std::int64_t last = 0;
    for (int i = 0; i < 60; ++i) last = step(ahead);
    EXPECT_LE(std::llabs(last - (local + ahead)), 1000);
    EXPECT_LE(std::llabs(clock.now(at(local)) - (local + ahead)), 1000);
}

TEST(IntentClockTest, SamplesOutsideTheIntegerRangeAreIgnored) {
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    clock.observe(std::numeric_limits<std::int64_t>::min(), at(1'000));
    EXPECT_EQ(clock.offset(), 0);
    EXPECT_FALSE(defaults.values.contains("qm-clock-offset"));
    clock.observe(std::numeric_limits<std::int64_t>::max(), at(0));
    EXPECT_EQ(clock.now(at(1)), 1);  // the sum would overflow: the local time is answered
}

TEST(IntentClockTest, ManyThreadsSeeNonDecreasingTimes) {
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    std::vector<std::thread> threads;
    std::atomic<bool> backwards{false};
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            std::int64_t last = std::numeric_limits<std::int64_t>::min();
            for (int i = 0; i < 2000; ++i) {
                if (i % 50 == 0) clock.observe(1'000'000 + t * 10, at(1'000'000));
                const auto now = clock.now(at(1'000'000 + (i % 7) * 3 - t));
                if (now < last) backwards = true;
                last = now;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(backwards.load());
}

}  // namespace
}  // namespace quillmere::core
