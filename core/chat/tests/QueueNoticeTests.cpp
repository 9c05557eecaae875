#include "core/chat/QueueNotice.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace quillmere::core {
namespace {

const DayCalendar newYork{"America/New_York"};

// Milliseconds of a wall time in New York.
std::int64_t at(int year, int month, int day, int hour, int minute) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone("America/New_York"), status);
    calendar.clear();
    calendar.set(year, month - 1, day, hour, minute, 0);
    const UDate ms = calendar.getTime(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return static_cast<std::int64_t>(ms);
}

// Clients get run documents only by decoding them.
RunDoc queued(std::int64_t createdAt, std::optional<std::string> activity = std::nullopt) {
    JSONObject doc{{"id", "run1"}, {"task_id", "t1"}, {"engine", "claude"}, {"model", "m"}, {"state", "queued"},
        {"trigger", "user"}, {"initial_message", "hi"}, {"seq_counter", 0}, {"turn", 0}, {"stop_requested", false},
        {"created_at", JSONValue(static_cast<double>(createdAt))}};
    if (activity) doc.emplace("activity", *activity);
    return JSONDecoder::wire().decode<RunDoc>(writeWireJSON(JSONValue(doc)));
}

TEST(QueueNotice, SinceCountsCalendarDaysOfTheZone) {
    const std::int64_t now = at(2024, 3, 11, 8, 0);
    // 2024-03-10 has 23 hours in New York: the time is fewer than 24 hours back, yet yesterday.
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 10, 23, 50), now, newYork), "yesterday 11:50 pm");
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 11, 0, 30), now, newYork), "12:30 am");
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 11, 12, 5), at(2024, 3, 11, 21, 0), newYork), "12:05 pm");
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 11, 21, 5), at(2024, 3, 11, 9, 0), newYork), "9:05 pm");  // after now
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 9, 7, 0), now, newYork), "Sat 7:00 am");
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 5, 7, 0), now, newYork), "Tue 7:00 am");
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 4, 7, 0), now, newYork), "4 Mar");
    EXPECT_EQ(QueueNotice::since(at(2023, 12, 14, 7, 0), now, newYork), "14 Dec");
    // The same moments read in Tokyo give Tokyo's days.
    EXPECT_EQ(QueueNotice::since(at(2024, 3, 10, 23, 50), now, DayCalendar{"Asia/Tokyo"}), "12:50 pm");
}

TEST(QueueNotice, ResultDoesNotDependOnTheProcessZone) {
    const std::int64_t now = at(2024, 3, 11, 8, 0);
    std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/St_Johns"}) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
        EXPECT_EQ(QueueNotice::since(at(2024, 3, 10, 23, 50), now, newYork), "yesterday 11:50 pm") << zone;
    }
    icu::TimeZone::setDefault(*saved);
}

TEST(QueueNotice, HostWaitNotices) {
    const std::int64_t now = at(2024, 3, 11, 8, 0);
    const std::int64_t minute = 60'000;
    const HostPresence asleepRecently{"asleep", now - 2 * minute};
    const HostPresence quietLong{std::nullopt, now - 11 * minute};
    EXPECT_EQ(QueueNotice::hostWait({}, now, newYork, 0), "Pair a computer to run agents");
    EXPECT_EQ(QueueNotice::hostWait({asleepRecently}, now, newYork, 5'000),
        "Waiting for your computer (asleep since 7:58 am)");
    EXPECT_EQ(QueueNotice::hostWait({quietLong}, now, newYork, 5'000), std::nullopt);
    EXPECT_EQ(
        QueueNotice::hostWait({quietLong}, now, newYork, 15'000), "Waiting for your computer (asleep since 7:49 am)");
    EXPECT_EQ(
        QueueNotice::hostWait({HostPresence{"asleep", std::nullopt}}, now, newYork, 0), "Waiting for your computer");
    const HostPresence yesterday{"asleep", at(2024, 3, 10, 23, 50)};
    const HostPresence threeDaysAgo{"asleep", at(2024, 3, 8, 10, 0)};
    EXPECT_EQ(QueueNotice::hostWait({threeDaysAgo, yesterday}, now, newYork, 0),
        "Waiting for your computer (asleep since yesterday 11:50 pm)");
    EXPECT_EQ(QueueNotice::hostWait({asleepRecently, HostPresence{"online", now - minute}}, now, newYork, 99'000),
        std::nullopt);

    EXPECT_TRUE(QueueNotice::hostAwake({"online", now - 600'000}, now));
    EXPECT_FALSE(QueueNotice::hostAwake({"online", now - 600'001}, now));
    EXPECT_TRUE(QueueNotice::hostAwake({std::nullopt, now + 5 * minute}, now));
    EXPECT_FALSE(QueueNotice::hostAwake({"asleep", now}, now));
    EXPECT_FALSE(QueueNotice::hostAwake({"online", std::nullopt}, now));
    EXPECT_TRUE(QueueNotice::hostAwake(
        {"online", std::numeric_limits<std::int64_t>::max()}, std::numeric_limits<std::int64_t>::min()));
    EXPECT_FALSE(QueueNotice::hostAwake(
        {"online", std::numeric_limits<std::int64_t>::min()}, std::numeric_limits<std::int64_t>::max()));
}

TEST(QueueNotice, TextForAQueuedRun) {
    const std::int64_t now = at(2024, 3, 11, 8, 0);
    const HostPresence awake{"online", now - 1000};
    RunDoc running = queued(now - 60'000);
    running.state = RunState::running;  // a decoded document's fields are open to change
    EXPECT_EQ(QueueNotice::text(running, now, std::vector<HostPresence>{}, newYork), std::nullopt);
    EXPECT_EQ(QueueNotice::text(queued(now - 10'000), now, std::nullopt, newYork), std::nullopt);
    EXPECT_EQ(QueueNotice::text(queued(now - 10'000), now, std::vector<HostPresence>{}, newYork),
        "Pair a computer to run agents");
    EXPECT_EQ(QueueNotice::text(queued(now - 20'000, "Starting up\u2026"), now, std::vector{awake}, newYork),
        "Starting up\u2026 this is taking longer than usual.");
    EXPECT_EQ(QueueNotice::text(queued(now - 20'000, "Waiting for a runner\u2026"), now, std::nullopt, newYork),
        "Starting up\u2026 this is taking longer than usual.");
    EXPECT_EQ(QueueNotice::text(queued(now - 20'000, "Cloning the repo"), now, std::vector<HostPresence>{}, newYork),
        "Cloning the repo");
    EXPECT_EQ(QueueNotice::text(queued(now - 20'000, ""), now, std::vector<HostPresence>{}, newYork),
        "Pair a computer to run agents");
    EXPECT_EQ(QueueNotice::text(queued(now - 90'000), now, std::nullopt, newYork),
        "Still starting. Your message is saved and will run as soon as it can.");
    EXPECT_EQ(QueueNotice::text(queued(std::numeric_limits<std::int64_t>::min()), now, std::nullopt, newYork),
        "Still starting. Your message is saved and will run as soon as it can.");
}

TEST(QueueNotice, HostPresenceReadsOptionalKeys) {
    EXPECT_EQ(JSONDecoder::wire().decode<HostPresence>("{}"), HostPresence{});
    EXPECT_EQ(JSONDecoder::wire().decode<HostPresence>(R"({"status":"asleep","last_seen_at":5})"),
        (HostPresence{"asleep", 5}));
    EXPECT_EQ(JSONEncoder::wire().encode(HostPresence{std::nullopt, 7}), R"({"last_seen_at":7})");
}

}  // namespace
}  // namespace quillmere::core
