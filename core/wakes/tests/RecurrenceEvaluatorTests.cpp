/*
 * Checks the repeat rules from two sides: against a table of worked cases read from a JSON file,
 * and against values written out by hand. The table tests decode a cadence from a case, run the
 * evaluator on its day texts and print the entire case when a result differs. The hand-written
 * tests fix the edges: month and year ends, unreadable days, missing cadence fields and
 * out-of-range chances. Days travel as plain text, and much of what happens to a bad one follows
 * from how addDays, daysBetween and dayOfWeek treat text they cannot read.
 */
#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/WakeOps.h"

#include "core/documents/WireCoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quillmere::core;
namespace RE = RecurrenceEvaluator;

namespace {

// The path starts from the QUILLMERE_SOURCE_DIR macro, so the result does not depend on the
// directory the tests run in. Each call reads and parses the file again and hands the caller a
// document of its own.
JSONValue fixture() {
    std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + "/core/wakes/tests/data/recurrence_oracle.json");
    std::stringstream bytes;
    bytes << in.rdbuf();
    return readWireJSON(bytes.str());
}

// The key must be present and hold a string, because both lookups are dereferenced directly. The
// result refers into the object, so the parsed document has to outlive it.
const std::string& text(const JSONValue& object, std::string_view key) { return *object.find(key)->stringValue(); }

}  // namespace

// The Python oracle beside this test follows the written rules on its own; the C++ rules must agree
// with every one of its cases.
TEST(RecurrenceOracle, RepeatDaysAndRollsMatchTheOracle) {
    const JSONValue data = fixture();
    // The search limit comes from the data file, so both sides look equally many days ahead. With
    // different limits, a rare random cadence could give different days under the same rules.
    const std::int64_t limit = *data.find("limit_days")->intValue();
    const JSONArray& cases = *data.find("recurrence")->arrayValue();
    // Guards against a truncated data file: with no cases the loop below would pass without
    // checking anything.
    ASSERT_GE(cases.size(), 100u);
    for (const JSONValue& c : cases) {
        const Cadence cadence = wire::decoded<Cadence>(*c.find("cadence"));
        const std::string& taskId = text(c, "task_id");
        const std::string& after = text(c, "after");
        const std::string& day = text(c, "day");
        const std::string context = writeWireJSON(c);
        EXPECT_EQ(RE::nextRepeatDate(cadence, taskId, after, limit), text(c, "next_repeat")) << context;
        // A null here stands for no firing day and is compared as an empty optional. The repeat
        // date above has no such case, since it is read as a string for each entry.
        const JSONValue& fire = *c.find("next_fire");
        EXPECT_EQ(RE::nextFireDate(cadence, after, limit),
            fire.isNull() ? std::nullopt : std::optional<std::string>(*fire.stringValue()))
            << context;
        EXPECT_EQ(RE::cadenceQualifies(cadence, day), *c.find("qualifies")->boolValue()) << context;
        EXPECT_EQ(RE::rollsOn(taskId, day, *c.find("chance")->intValue()), *c.find("rolls")->boolValue()) << context;
    }
}

// The id must depend on nothing but the task id and the seed, as those are the two inputs taken
// from a case.
TEST(RecurrenceOracle, DerivedWakeIdsMatchTheOracle) {
    const JSONValue data = fixture();
    const JSONArray& cases = *data.find("derived_ids")->arrayValue();
    ASSERT_GE(cases.size(), 100u);
    for (const JSONValue& c : cases)
        EXPECT_EQ(WakeOps::derivedWakeId(text(c, "task_id"), text(c, "seed")), text(c, "id")) << writeWireJSON(c);
}

// The empty text gives the 32-bit FNV offset basis, since no byte has been mixed in. Each further
// step xors in one byte and multiplies by the FNV prime, modulo 2^32.
TEST(Recurrence, FnvVectors) {
    EXPECT_EQ(RE::fnv1a32(""), 2166136261u);
    EXPECT_EQ(RE::fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(RE::fnv1a32("abc"), 440920331u);
    EXPECT_EQ(RE::fnv1a32("foobar"), 0xBF9CF968u);
    // U+20AC contributes only its low byte, 0xAC.
    EXPECT_EQ(RE::fnv1a32("\u20AC"), 0xA90BCC4Bu);
    // Here the entire unit 0x20AC goes into the xor before the multiply, so the high byte 0x20
    // counts too. The two hashes therefore part ways on this character, and one cannot stand in
    // for the other.
    EXPECT_EQ(WakeOps::wholeUnitHash("\u20AC"), 0xA93E2C4Bu);
    // A character outside the basic plane is two code units, D83D DE00: low bytes 3D and 00.
    EXPECT_EQ(RE::fnv1a32("\U0001F600"), 0xA3F4FAB8u);
}

TEST(Recurrence, DayTexts) {
    struct Case {
        std::string text;
        bool valid;
    };
    // "+024-01-05" has the right length and dashes in the right places, so it takes a digit check
    // to refuse it. "2024-01-05T10:00" shows that a valid day at the front is not enough.
    for (const Case& c : std::vector<Case>{{"2024-02-29", true}, {"2023-02-29", false}, {"2024-13-01", false},
             {"2024-1-05", false}, {"2024-01-05T10:00", false}, {"0000-01-01", false}, {"0001-01-01", true},
             {"9999-12-31", true}, {"2024-00-10", false}, {"2024-04-31", false}, {"+024-01-05", false}, {"", false}})
        EXPECT_EQ(RE::isValidDate(c.text), c.valid) << c.text;
}

TEST(Recurrence, DayArithmetic) {
    EXPECT_EQ(RE::addDays("2024-02-28", 1), "2024-02-29");
    EXPECT_EQ(RE::addDays("2023-02-28", 1), "2023-03-01");
    EXPECT_EQ(RE::addDays("2024-03-01", -1), "2024-02-29");
    // 30 February is not a real day, so the text comes back as it was, with no days added and no
    // carry into March.
    EXPECT_EQ(RE::addDays("2024-02-30", 3), "2024-02-30");
    EXPECT_EQ(RE::addDays("1582-10-15", -1), "1582-10-14");  // no Julian switch
    // A result outside the years 1 to 9999 cannot be written as a day text, so the input comes
    // back instead of a clamped or wrapped date.
    EXPECT_EQ(RE::addDays("9999-12-31", 1), "9999-12-31");
    EXPECT_EQ(RE::addDays("0001-01-01", -1), "0001-01-01");
    // The extreme counts must be caught before they are added to the day number, because signed
    // overflow is undefined behaviour in C++.
    EXPECT_EQ(RE::addDays("2024-03-01", INT64_MAX), "2024-03-01");
    EXPECT_EQ(RE::addDays("2024-03-01", INT64_MIN), "2024-03-01");
    // The full span of valid days: 3652058 steps lead from the first to the last, so the range
    // check must not cut in one day early.
    EXPECT_EQ(RE::addDays("0001-01-01", 3652058), "9999-12-31");
    // Counts from the first day to the second, so a second day that lies earlier gives a negative
    // number.
    EXPECT_EQ(RE::daysBetween("2024-03-10", "2024-03-01"), -9);
    // An unreadable day on either side gives 0, the same answer as for two equal days.
    EXPECT_EQ(RE::daysBetween("x", "2024-03-01"), 0);
    EXPECT_EQ(RE::daysBetween("2024-03-01", "2024-3-1"), 0);
    EXPECT_EQ(RE::dayOfWeek("2024-03-03"), 0);
    EXPECT_EQ(RE::dayOfWeek("2026-03-13"), 5);
    // An unreadable day counts as 0, which is also Sunday. The Sunday cases for a bad day in
    // NextDays rest on this.
    EXPECT_EQ(RE::dayOfWeek("nope"), 0);
}

TEST(Recurrence, Qualifying) {
    const Cadence every3 = Cadence::everyNDays(3, "2024-03-01");
    EXPECT_TRUE(RE::cadenceQualifies(every3, "2024-03-01"));
    EXPECT_TRUE(RE::cadenceQualifies(every3, "2024-03-04"));
    EXPECT_FALSE(RE::cadenceQualifies(every3, "2024-03-02"));
    EXPECT_FALSE(RE::cadenceQualifies(every3, "2024-02-26"));
    // A missing step, 0 and 1 all mean a step of one day. Taking 0 as it stands would mean a
    // remainder by zero.
    for (std::optional<std::int64_t> n :
        {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{1}}) {
        const Cadence c{Cadence::Kind::every_n_days, n, "2024-03-01", {}, {}};
        EXPECT_TRUE(RE::cadenceQualifies(c, "2024-03-02"));
        // With a step of one day, every distance from the anchor is a multiple of the step, so it
        // takes the rule that nothing before the anchor qualifies to refuse this day.
        EXPECT_FALSE(RE::cadenceQualifies(c, "2024-02-29"));
    }
    const Cadence noAnchor{Cadence::Kind::every_n_days, 3, std::nullopt, {}, {}};
    EXPECT_FALSE(RE::cadenceQualifies(noAnchor, "2024-03-01"));
    EXPECT_EQ(RE::nextFireDate(noAnchor, "2024-03-01", 400), std::nullopt);
    // Without an anchor no day qualifies. nextFireDate then reports none, while nextRepeatDate
    // still has to name a day and falls back to the one after `after`.
    EXPECT_EQ(RE::nextRepeatDate(noAnchor, "t", "2024-03-01", 400), "2024-03-02");
}

TEST(Recurrence, NextDays) {
    // 2024-03-04 is a Monday: the next Monday, never `after` itself.
    EXPECT_EQ(RE::nextFireDate(Cadence::daysOfWeek({1}), "2024-03-04", 400), "2024-03-11");
    EXPECT_EQ(RE::nextFireDate(Cadence::daily(), "2024-12-31", 400), "2025-01-01");
    EXPECT_EQ(RE::nextFireDate(Cadence::daysOfWeek({}), "2024-03-04", 400), std::nullopt);
    EXPECT_EQ(RE::nextFireDate(Cadence{Cadence::Kind::unknown, {}, {}, {}, {}}, "2024-03-04", 400), std::nullopt);
    // A random cadence gives no firing date here, although nextRepeatDate does roll for one.
    EXPECT_EQ(RE::nextFireDate(Cadence::random(50), "2024-03-04", 400), std::nullopt);
    // Numbers outside 0 to 6 match no weekday. They are not wrapped, so 7 does not become Sunday
    // and -1 does not become Saturday.
    EXPECT_EQ(RE::nextFireDate(Cadence::daysOfWeek({7, -1}), "2024-03-04", 400), std::nullopt);

    // An invalid `after` makes every candidate `after` itself.
    const std::string bad = "2024-02-30";
    for (const Cadence& c : {Cadence::daily(), Cadence::daysOfWeek({3}), Cadence::random(99), Cadence::daysOfWeek({0})})
        EXPECT_EQ(RE::nextRepeatDate(c, "t", bad, 400), bad);
    EXPECT_EQ(RE::nextFireDate(Cadence::daily(), bad, 400), bad);
    EXPECT_EQ(RE::nextFireDate(Cadence::daysOfWeek({0}), bad, 400), bad);
    // The distance from the anchor to an unreadable day is 0, and 0 is a multiple of 3, so the bad
    // text itself qualifies.
    EXPECT_EQ(RE::nextFireDate(Cadence::everyNDays(3, "2024-03-01"), bad, 400), bad);
    // The bad text reads as weekday 0, so a Wednesday cadence finds no match however many
    // candidates are tried.
    EXPECT_EQ(RE::nextFireDate(Cadence::daysOfWeek({3}), bad, 400), std::nullopt);
    // The last representable day has no next day: the day itself.
    EXPECT_EQ(RE::nextRepeatDate(Cadence::daily(), "t", "9999-12-31", 400), "9999-12-31");
}

// A roll takes the hash of "id:day" modulo 100 and succeeds when that is below the chance. Buckets
// 0 and 99 are the two ends: bucket 0 passes at a chance of 1, and bucket 99 needs at least 100.
TEST(Recurrence, RandomChances) {
    // Find a task id and day whose hash modulo 100 is 0, and one where it is 99.
    auto hashOf = [](const std::string& id, const std::string& day) { return RE::fnv1a32(id + ":" + day) % 100; };
    const std::string day = "2024-03-05";
    std::string zeroId, highId;
    // The bound turns a hash that misses one of the buckets into a failed assertion below instead
    // of an endless loop.
    for (int i = 0; (zeroId.empty() || highId.empty()) && i < 100000; ++i) {
        const std::string id = "task" + std::to_string(i);
        if (hashOf(id, day) == 0 && zeroId.empty()) zeroId = id;
        if (hashOf(id, day) == 99 && highId.empty()) highId = id;
    }
    ASSERT_FALSE(zeroId.empty());
    ASSERT_FALSE(highId.empty());
    // rollsOn: no default and no cap.
    EXPECT_FALSE(RE::rollsOn(zeroId, day, 0));
    EXPECT_FALSE(RE::rollsOn(zeroId, day, -5));
    // Bucket 0 is below 1, so the smallest positive chance is enough.
    EXPECT_TRUE(RE::rollsOn(zeroId, day, 1));
    EXPECT_TRUE(RE::rollsOn(highId, day, 150));
    // Bucket 99 is not below 99, so this fails where the uncapped 150 above succeeds.
    EXPECT_FALSE(RE::rollsOn(highId, day, 99));
    // nextRepeatDate: absent, 0 or negative chance is threshold 1; 150 is capped at 99.
    for (std::optional<std::int64_t> chance :
        {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-5}}) {
        const Cadence c{Cadence::Kind::random, {}, {}, {}, chance};
        EXPECT_EQ(RE::nextRepeatDate(c, zeroId, "2024-03-04", 1), day);
    }
    const Cadence capped = Cadence::random(150);
    // The cap makes this 99 < 99, so the search passes over `day` and goes on. An uncapped 150
    // would have stopped there.
    EXPECT_NE(RE::nextRepeatDate(capped, highId, "2024-03-04", 400), day);
    // 100 is capped as well, so the one day searched does not roll. The answer is then the
    // fallback, the day after `after`, which is that same day.
    EXPECT_EQ(RE::nextRepeatDate(Cadence::random(100), highId, "2024-03-04", 1), "2024-03-05");
}

TEST(Recurrence, DescribeCadence) {
    struct Case {
        Cadence cadence;
        std::string text;
    };
    // Days are sorted and repeats dropped before they are named, so {0, 6, 6} is a weekend and {5,
    // 1, 3} starts with Monday. A chance from 50 up is shown as a percentage; below that it
    // becomes one day in 100 / chance, in whole days: 7 gives 14.28, shown as 14. A missing chance
    // counts as 1, hence one day in 100.
    const std::vector<Case> cases = {
        {Cadence::daily(), "Every day"},
        {Cadence::everyNDays(1, "2024-01-01"), "Every day"},
        {Cadence::everyNDays(2, "2024-01-01"), "Every other day"},
        {Cadence::everyNDays(10, "2024-01-01"), "Every 10 days"},
        {Cadence::daysOfWeek({0, 6, 6}), "Weekends"},
        {Cadence::daysOfWeek({5, 1, 3}), "Mon, Wed & Fri"},
        {Cadence::daysOfWeek({2, 4}), "Tue & Thu"},
        {Cadence::daysOfWeek({1, 2, 3, 4, 5}), "Weekdays"},
        {Cadence::daysOfWeek({0, 1, 2, 3, 4}), "Sun, Mon, Tue, Wed & Thu"},
        {Cadence::daysOfWeek({0, 1, 2, 3, 4, 5, 6}), "Every day"},
        {Cadence::daysOfWeek({3}), "Every Wednesday"},
        {Cadence::daysOfWeek({}), "No days chosen"},
        {Cadence{Cadence::Kind::days_of_week, {}, {}, std::nullopt, {}}, "No days chosen"},
        {Cadence::random(50), "About 50% of days"},
        {Cadence::random(49), "About 1 day in 2"},
        {Cadence::random(7), "About 1 day in 14"},
        {Cadence::random(30), "About 1 day in 3"},
        {Cadence::random(150), "About 99% of days"},
        {Cadence{Cadence::Kind::random, {}, {}, {}, std::nullopt}, "About 1 day in 100"},
        {Cadence{Cadence::Kind::unknown, {}, {}, {}, {}}, "Unknown schedule"},
    };
    for (const Case& c : cases) EXPECT_EQ(RE::describeCadence(c.cadence), c.text) << c.text;
}

// The wording depends on the days left. 29 February to 7 March is 7 days, where a bare weekday
// would be the same as today's, so the date is spelled out. 6 days is near enough for the weekday
// name, 1 is tomorrow, and 0 or less is today.
TEST(Recurrence, DescribeComesBack) {
    EXPECT_EQ(RE::describeComesBack("2024-03-07", "2024-02-29"), "Back Thu, Mar 7");
    EXPECT_EQ(RE::describeComesBack("2024-03-07", "2024-03-01"), "Back Thursday");
    EXPECT_EQ(RE::describeComesBack("2024-03-07", "2024-03-06"), "Back tomorrow");
    EXPECT_EQ(RE::describeComesBack("2024-03-07", "2024-03-07"), "Back today");
    EXPECT_EQ(RE::describeComesBack("2024-03-07", "2024-03-08"), "Back today");
    // The unpadded day cannot be read, so the distance counts as 0 and the text is the one for
    // today.
    EXPECT_EQ(RE::describeComesBack("2024-3-7", "2024-02-01"), "Back today");
}

TEST(Recurrence, LocalDateAndZones) {
    const std::int64_t at = 1773345600000;  // 2026-03-12T20:00:00Z
    // One instant, different days: 20:00 UTC is 05:00 on the 13th in Tokyo (UTC+9) and 13:00 on
    // the 12th in Los Angeles, which is on daylight time by then.
    EXPECT_EQ(RE::localDate("Asia/Tokyo", at), "2026-03-13");
    EXPECT_EQ(RE::localDate("America/Los_Angeles", at), "2026-03-12");
    EXPECT_EQ(RE::localDate("Pacific/Kiritimati", at), "2026-03-13");
    EXPECT_EQ(RE::localDate("Not/AZone", 1773359999000), "2026-03-12");  // UTC: 23:59:59
    EXPECT_TRUE(RE::isValidTimeZone("America/St_Johns"));
    EXPECT_TRUE(RE::isValidTimeZone("UTC"));
    EXPECT_FALSE(RE::isValidTimeZone("Not/AZone"));
    EXPECT_FALSE(RE::isValidTimeZone(""));
    // ICU uses this id for a zone it cannot identify, so it must not pass as a real one.
    EXPECT_FALSE(RE::isValidTimeZone("Etc/Unknown"));
}
