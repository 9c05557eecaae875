// The intent clock: offset learning and smoothing, its stored form, and times that rise strictly and
// come back to the service's time line once the samples agree.
#include "core/sync/IntentClock.h"

#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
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

TEST(IntentClockTest, ActionsTakenInOneMillisecondOrAfterTheClockWentBackKeepTheirOrder) {
    testsupport::MemoryDefaults defaults;
    IntentClock clock(defaults);
    clock.observe(2'000'000, at(1'000'000));  // the service a thousand seconds ahead
    const auto first = clock.now(at(10'000'000));
    EXPECT_EQ(first, 11'000'000);
    const auto second = clock.now(at(10'000'000));
    const auto third = clock.now(at(9'999'500));
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 1);
}

// A device whose wall clock the test moves and a service whose true time runs on; at each step the
// client may see one server time and then takes a few intent times. Every intent time must be above
// the one before it.
class Device {
public:
    explicit Device(std::int64_t ahead) : service_(wall_ + ahead) { }

    // Time passes on both clocks; then the client sees the service's time, off by `error` when given,
    // and takes `calls` intent times.
    void step(std::int64_t elapsed, std::optional<std::int64_t> error, int calls = 4) {
        wall_ += elapsed;
        service_ += elapsed;
        if (error) clock_.observe(service_ + *error, at(wall_));
        for (int i = 0; i < calls; ++i) take();
    }
    // The wall clock set by hand: only the device's clock moves.
    void setWall(std::int64_t by) { wall_ += by; }

    std::int64_t take() {
        const std::int64_t t = clock_.now(at(wall_));
        EXPECT_GT(t, last_) << "an intent time at or below the one before it";
        last_ = t;
        return t;
    }
    // How far the next intent time runs ahead of the wall clock plus the learnt offset, and of the
    // service's true time.
    std::pair<std::int64_t, std::int64_t> leads() {
        const std::int64_t line = wall_ + clock_.offset();
        const std::int64_t t = take();
        return {t - line, t - service_};
    }

private:
    testsupport::MemoryDefaults defaults_;
    IntentClock clock_{defaults_};
    std::int64_t wall_ = 1'700'000'000'000;
    std::int64_t service_;
    std::int64_t last_ = std::numeric_limits<std::int64_t>::min();
};

// Three edges: a server time a day ahead among samples 10 ms apart (the times must not have followed
// it, since they cannot come back), the wall clock set back a day (the times go on rising), and a wall
// clock falling just under a second at each of 1000 calls. Once the samples agree again, the times are
// within a second of the wall clock plus the offset, and of the service's time.
TEST(IntentClockTest, TimesRiseStrictlyAndAreBackWithinASecondOnceTheSamplesAgree) {
    static constexpr std::int64_t day = 86'400'000;
    struct Case {
        const char* name;
        std::function<void(Device&)> run;
    };
    const std::vector<Case> cases{
        {"a day-ahead outlier, samples a second apart",
            [](Device& d) {
                for (int i = 0; i < 10; ++i) d.step(1000, 0);
                d.step(1000, day);
                for (int i = 0; i < 60; ++i) d.step(1000, 0);
            }},
        {"a day-ahead outlier, samples 10 ms apart",
            [](Device& d) {
                for (int i = 0; i < 10; ++i) d.step(10, 0);
                d.step(10, day);
                for (int i = 0; i < 60; ++i) d.step(10, 0);
            }},
        {"the wall clock set back a day",
            [](Device& d) {
                for (int i = 0; i < 10; ++i) d.step(10, 0);
                d.setWall(-day);
                for (int i = 0; i < 60; ++i) d.step(10, 0);
            }},
        {"the wall clock falling 990 ms at each call",
            [](Device& d) {
                for (int i = 0; i < 10; ++i) d.step(10, 0);
                for (int i = 0; i < 1000; ++i) {
                    d.setWall(-1000);
                    d.step(10, std::nullopt, 1);
                }
                for (int i = 0; i < 60; ++i) d.step(10, 0);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(2000);
        c.run(d);
        const auto [overLine, overService] = d.leads();
        EXPECT_LE(std::llabs(overLine), 1000);
        EXPECT_LE(std::llabs(overService), 1000);
    }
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
