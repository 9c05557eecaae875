/*
 * Checks how wakes are read from damaged or partial JSON and how they are written, then does the
 * same for the stricter records around them: repeats, recurrence references and schedules. A wake
 * never fails the document for a bad member; it falls back member by member, and an unusable time
 * shows up in its state. The other records throw instead.
 */
#include "core/documents/TaskWake.h"

#include <gtest/gtest.h>

#include <regex>

using namespace quillmere::core;

namespace {
// Checks only the grouping and the upper case, not the version digit.
const std::regex upperUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
}

TEST(TaskWake, LenientTimeAndState) {
    struct Case {
        std::string bytes;
        std::int64_t at;
        std::string state;
    };
    // Halves round away from zero, so 1000.5 gives 1001 and -1000.5 gives -1001. A time that is
    // text, null or too large becomes 0 and forces the state to "unknown", even over a stated
    // "fired". A bad state beside a good time just becomes "pending".
    const std::vector<Case> cases = {
        {R"({"id":"w","at":1000.4})", 1000, "pending"},
        {R"({"id":"w","at":1000.5})", 1001, "pending"},
        {R"({"id":"w","at":-1000.5,"state":"failed"})", -1001, "failed"},
        {R"({"id":"w","at":"1000","state":"pending"})", 0, "unknown"},
        {R"({"id":"w","at":1e30,"state":"pending"})", 0, "unknown"},
        {R"({"id":"w","at":null,"state":"fired"})", 0, "unknown"},
        {R"({"id":"w","at":5,"state":7})", 5, "pending"},
    };
    for (const Case& c : cases) {
        TaskWake wake = wire::decode<TaskWake>(c.bytes);
        EXPECT_EQ(wake.at, c.at) << c.bytes;
        EXPECT_EQ(wake.state, c.state) << c.bytes;
        EXPECT_EQ(wake.id, "w");
    }
}

// Each element keeps its place in the list, whatever it holds, and gets a fresh id of its own.
TEST(TaskWake, DamagedElementsStillRead) {
    auto wakes = wire::decode<std::vector<TaskWake>>(R"([null, 7, {}, "x", [1]])");
    ASSERT_EQ(wakes.size(), 5u);
    for (const TaskWake& wake : wakes) {
        EXPECT_TRUE(std::regex_match(wake.id, upperUUID)) << wake.id;
        EXPECT_EQ(wake.at, 0);
        EXPECT_EQ(wake.reason, "");
        EXPECT_EQ(wake.note, "");
        EXPECT_EQ(wake.state, "unknown");
        // The random id is copied over so that one comparison can show that the remaining members
        // are at their defaults. The state is set because it defaults to "pending".
        TaskWake bare{.id = wake.id, .state = "unknown"};
        EXPECT_EQ(wake, bare);
    }
    EXPECT_NE(wakes[0].id, wakes[1].id);
}

// Each member is judged alone, so the bad ones here do not harm their neighbours. The time 2.5 is
// rounded to 3, but 2.5 attempts are dropped: rounding applies to times, not to counts.
TEST(TaskWake, MembersReadOneByOne) {
    TaskWake wake = wire::decode<TaskWake>(
        R"({"id":3,"at":10,"key":1,"reason":"r","note":false,"created_at":2.5,"set_by_run":"run","set_by_task":[],)"
        R"("fired_at":"x","run_id":"r1","attempts":2.5,"error":"boom","day":"2026-01-05",)"
        R"("repeat":{"until":"2026-02-01"},"agent":"yes","set_by":"user"})");
    EXPECT_TRUE(std::regex_match(wake.id, upperUUID));
    EXPECT_EQ(wake.at, 10);
    EXPECT_FALSE(wake.key);
    EXPECT_EQ(wake.reason, "r");
    EXPECT_EQ(wake.note, "");
    EXPECT_EQ(wake.created_at, 3);
    EXPECT_EQ(wake.set_by_run, "run");
    EXPECT_FALSE(wake.set_by_task);
    EXPECT_FALSE(wake.fired_at);
    EXPECT_EQ(wake.run_id, "r1");
    EXPECT_FALSE(wake.attempts);
    EXPECT_EQ(wake.error, "boom");
    EXPECT_EQ(wake.day, "2026-01-05");
    EXPECT_FALSE(wake.repeat);  // no cadence: the whole repeat is dropped
    EXPECT_FALSE(wake.agent);
    EXPECT_EQ(wake.set_by, "user");
    EXPECT_EQ(wire::decode<TaskWake>(R"({"at":1,"attempts":3})").attempts, 3);
}

// Five members are written even when empty; the others appear only when set.
TEST(TaskWake, Writing) {
    TaskWake minimal{.id = "w", .at = 5};
    EXPECT_EQ(wire::encode(minimal), R"({"at":5,"id":"w","note":"","reason":"","state":"pending"})");
    TaskWake full{.id = "w",
        .at = 5,
        .key = "k",
        .reason = "r",
        .note = "n",
        .created_at = 1,
        .set_by_run = "sr",
        .set_by_task = "st",
        .state = "failed",
        .fired_at = 6,
        .run_id = "ri",
        .attempts = 2,
        .error = "e",
        .day = "d",
        .repeat = WakeRepeat{Cadence::daysOfWeek({1, 2}), "u"},
        .agent = false,
        .set_by = "sb"};
    // The values differ from the defaults, so a member that is skipped in either direction breaks
    // the equality. Here agent is false, which must not turn into absent.
    std::string bytes = wire::encode(full);
    EXPECT_EQ(wire::decode<TaskWake>(bytes), full);
    EXPECT_EQ(wire::encode(wire::decode<TaskWake>(bytes)), bytes);
}

TEST(TaskRepeatAndSchedule, Coding) {
    TaskRepeat repeat = wire::decode<TaskRepeat>(R"({"cadence":{"kind":"daily"}})");
    EXPECT_FALSE(repeat.auto_run);
    EXPECT_EQ(wire::encode(repeat), R"({"auto_run":false,"cadence":{"kind":"daily"}})");
    EXPECT_EQ(wire::decode<TaskRepeat>(R"({"cadence":{"kind":"daily"},"auto_run":null})").auto_run, false);
    // An absent or null auto_run means false, but a mistyped one throws, as does a cadence that is
    // missing or has no kind.
    for (std::string bad : {R"({"auto_run":true})", R"({"cadence":{"kind":"daily"},"auto_run":"yes"})",
             R"({"cadence":{}})", R"({"cadence":{"kind":"daily"},"last_run_on":1})"})
        EXPECT_THROW(wire::decode<TaskRepeat>(bad), CoreError) << bad;

    EXPECT_EQ(wire::decode<RecurrenceRef>(R"({"rule_id":"r","fired_on":"d"})"), (RecurrenceRef{"r", "d"}));
    EXPECT_THROW(wire::decode<RecurrenceRef>(R"({"rule_id":"r"})"), CoreError);
    EXPECT_EQ(wire::decode<WakeRepeat>(R"({"cadence":{"kind":"random","chance":20}})"),
        (WakeRepeat{Cadence::random(20), std::nullopt}));

    // A schedule writes its four members even when unset, and reads null and absent alike.
    const std::string empty = R"({"deadline":null,"due":null,"rrule":null,"start":null})";
    EXPECT_EQ(wire::encode(Schedule{}), empty);
    EXPECT_EQ(wire::decode<Schedule>(empty), Schedule{});
    EXPECT_EQ(wire::decode<Schedule>("{}"), Schedule{});
    Schedule due{.due = WallTime{"2026-01-05T00:00:00", std::nullopt, false}, .rrule = "FREQ=DAILY"};
    // Inside the due time the unset member is left out, not written as null as the schedule's own
    // members are.
    EXPECT_EQ(wire::encode(due),
        R"({"deadline":null,"due":{"all_day":false,"wall":"2026-01-05T00:00:00"},"rrule":"FREQ=DAILY","start":null})");
    EXPECT_THROW(wire::decode<Schedule>(R"({"deadline":5})"), CoreError);
    EXPECT_THROW(wire::decode<Schedule>(R"({"start":{"wall":"x"}})"), CoreError);
}
