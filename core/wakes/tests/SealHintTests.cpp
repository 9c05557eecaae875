/*
 * Checks what a wake change is predicted to do to a task, and the exact JSON that describes the
 * result. An outcome is worked out from a verb, its arguments, the task and the current time. It
 * carries the affected wake, if one is left to describe, and the task's repeat before and after. A
 * change that would be refused or cannot be read gives no outcome. Times are UTC milliseconds,
 * while day wakes depend on a zone taken from the arguments or, failing that, from the device.
 */
#include "core/wakes/SealHint.h"

#include "core/wakes/WakeOps.h"
#include "core/wakes/tests/WakeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillmere::core;
using wakes_test::NewYork;
using wakes_test::utc;
using wakes_test::wake;

namespace {

// 10:00 in New York on the same day, as daylight time began there on 8 March.
const std::int64_t kNow = utc(2026, 3, 10, 14);

// The mode, repeat and due date keep their defaults, so a test that needs a repeat sets it
// afterwards.
TaskDoc taskWith(std::vector<TaskWake> wakes) {
    TaskDoc task;
    task.id = "task-1";
    task.wakes = std::move(wakes);
    return task;
}

// Pins the process's zone for one test and puts it back afterwards.
class PinnedZone {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes. TZ belongs to the entire process, so nothing
    // else may depend on it while this object lives.
    explicit PinnedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
    }
    ~PinnedZone() {
        // A variable that was not set is removed again. Setting it to an empty text would not
        // restore the former state, since an empty TZ is not the same as none.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
    }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> old_;
};

}  // namespace

// The keys are plain text: a fixed prefix, a dot and the id as given. An empty id is not refused
// and leaves the bare prefix.
TEST(SealHint, Keys) {
    EXPECT_EQ(SealHint::arg, "_seal");
    EXPECT_EQ(SealHint::repeatKey, "repeat");
    EXPECT_EQ(SealHint::permissionPolicyKey, "permission_policy");
    EXPECT_EQ(SealHint::wakeKey("w1"), "wakes.w1");
    EXPECT_EQ(SealHint::wakeKey(""), "wakes.");
    EXPECT_EQ(SealHint::hostedToolKey("gmail"), "tools.gmail");
    EXPECT_EQ(SealHint::macToolsOffKey("host-1"), "mac_tools_off.host-1");
}

// Compares written text and not parsed values, so key order, nulls and left-out fields all count.
// A wake writes an absent day, repeat or until as null, whereas a cadence leaves out the fields
// that are not set.
TEST(SealHint, ValueBytes) {
    WakeOps::Input in;
    in.id = "w";
    in.day = "2026-03-13";
    in.repeat = WakeRepeat{Cadence::daysOfWeek({3, 1, 1}), std::nullopt};
    in.agent = true;
    // Goes through the real add so that `at` is derived from the day: midnight of 13 March in New
    // York is 04:00 UTC, or 1773374400000. The weekdays {3, 1, 1} come out sorted with the repeat
    // kept, as [1,1,3].
    const auto added = WakeOps::add(WakeOps::Model{"active", {}}, in, "t", NewYork, kNow);
    ASSERT_TRUE(added.model());
    EXPECT_EQ(writeWireJSON(SealHint::wakeValue(added.model()->wakes.at(0))),
        R"({"agent":true,"at":1773374400000,"day":"2026-03-13","repeat":{"cadence":{"days":[1,1,3],"kind":"days_of_week"},"until":null}})");

    TaskWake plain = wake("p", 5);
    EXPECT_EQ(writeWireJSON(SealHint::wakeValue(plain)), R"({"agent":true,"at":5,"day":null,"repeat":null})");
    plain.agent = false;
    // Sets fields that this kind of cadence has no use for. They are still written, and the empty
    // list appears as [], so the value follows the fields that are set and not the kind.
    plain.repeat =
        WakeRepeat{Cadence{Cadence::Kind::every_n_days, 3, "2026-03-01", std::vector<std::int64_t>{}, 7}, "2026-04-01"};
    EXPECT_EQ(writeWireJSON(SealHint::wakeValue(plain)),
        R"({"agent":false,"at":5,"day":null,"repeat":{"cadence":{"anchor_on":"2026-03-01","chance":7,"days":[],"kind":"every_n_days","n":3},"until":"2026-04-01"}})");

    EXPECT_TRUE(SealHint::repeatValue(std::nullopt).isNull());
    // Of the task's repeat, the cadence and the auto-run flag are written; the date given as the
    // third field does not appear.
    EXPECT_EQ(writeWireJSON(SealHint::repeatValue(TaskRepeat{Cadence::random(30), true, "2026-01-01", {}})),
        R"({"auto_run":true,"cadence":{"chance":30,"kind":"random"}})");

    // The list is treated as a set: sorted and without repeats, so the same tools in another order
    // give the same bytes. No list at all reads as an empty one.
    EXPECT_EQ(writeWireJSON(SealHint::macToolsOffValue(std::vector<std::string>{"b", "a", "b"})), R"(["a","b"])");
    EXPECT_EQ(writeWireJSON(SealHint::macToolsOffValue(std::nullopt)), "[]");
    // By UTF-16 code units: U+1F600 is D83D DE00 and sorts before U+FF5E.
    EXPECT_EQ(writeWireJSON(SealHint::macToolsOffValue(std::vector<std::string>{"\uFF5E", "\U0001F600"})),
        "[\"\U0001F600\",\"\uFF5E\"]");
    // A text that is the beginning of another sorts first.
    EXPECT_EQ(writeWireJSON(SealHint::macToolsOffValue(std::vector<std::string>{"ab", "a"})), R"(["a","ab"])");
}

TEST(SealHintOutcome, WakeNow) {
    TaskDoc task = taskWith({wake("f", 1, {}, "fired"), wake("p", kNow + 999'999)});
    task.repeat = TaskRepeat{Cadence::daily(), false, {}, {}};
    const JSONObject tz{{"tz", "America/New_York"}};
    JSONObject args = tz;
    args["wake_id"] = "p";
    const auto out = SealHint::outcome(MutationVerb::wakeNow, args, task, kNow);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->wake);
    EXPECT_EQ(out->wake->id, "p");
    // The planned time, 999'999 ms ahead, is replaced by the current time.
    EXPECT_EQ(*out->wake->value.find("at"), JSONValue(kNow));
    EXPECT_FALSE(out->repeatChanged());
    // The repeat is reported even when the change leaves it alone, so a caller can compare both
    // sides without going back to the task.
    EXPECT_EQ(out->repeatBefore, SealHint::repeatValue(task.repeat));
    // A wake that has fired cannot be woken again. It gives the same empty result as an unknown id
    // or an id that is not a string.
    args["wake_id"] = "f";
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeNow, args, task, kNow), std::nullopt);
    args["wake_id"] = "missing";
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeNow, args, task, kNow), std::nullopt);
    args["wake_id"] = 3;
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeNow, args, task, kNow), std::nullopt);
    EXPECT_EQ(SealHint::outcome(MutationVerb::taskPatch, args, task, kNow), std::nullopt);
}

// Adding a repeating wake gives a task without a repeat one of its own, with the wake's cadence
// and auto-run off. That is why one call changes both the wake and the repeat.
TEST(SealHintOutcome, AddChangesTheRepeat) {
    const TaskDoc task = taskWith({});
    const JSONObject wakeArgs{
        {"id", "w"}, {"day", "2026-03-13"}, {"repeat", JSONObject{{"cadence", JSONObject{{"kind", "daily"}}}}}};
    const auto out = SealHint::outcome(
        MutationVerb::wakeAdd, JSONObject{{"tz", "America/New_York"}, {"wake", wakeArgs}}, task, kNow);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->wake);
    EXPECT_EQ(out->wake->id, "w");
    // A day wake is set to the local start of its day, and midnight in New York is 04:00 UTC under
    // daylight time.
    EXPECT_EQ(*out->wake->value.find("at"), JSONValue(utc(2026, 3, 13, 4)));
    EXPECT_TRUE(out->repeatBefore.isNull());
    EXPECT_TRUE(out->repeatChanged());
    EXPECT_EQ(writeWireJSON(out->repeatAfter), R"({"auto_run":false,"cadence":{"kind":"daily"}})");

    // A refused add, or a "wake" that does not read, tells nothing.
    const JSONObject tooSoon{{"id", "w"}, {"at", kNow}};
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeAdd, JSONObject{{"wake", tooSoon}}, task, kNow), std::nullopt);
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeAdd, JSONObject{{"wake", JSONObject{}}}, task, kNow), std::nullopt);
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeAdd, JSONObject{{"wake", "w"}}, task, kNow), std::nullopt);
}

TEST(SealHintOutcome, EditKeepsHistoryWakesAndHints) {
    // The fired wake and the pending one share the id "w". The edit has to find the pending one,
    // although the fired one comes first in the list.
    TaskWake history = wake("w", utc(2026, 3, 1, 14), {}, "fired");
    const TaskDoc task = taskWith({history, wake("w", utc(2026, 3, 12, 14))});
    // The new time arrives as a floating-point number. Millisecond times of this size lie far
    // below 2^53, so the conversion is exact and the result equals the integer.
    const JSONObject args{{"tz", "America/New_York"}, {"wake_id", "w"},
        {"change", JSONObject{{"at", static_cast<double>(utc(2026, 3, 14, 14))}}}};
    const auto out = SealHint::outcome(MutationVerb::wakeEdit, args, task, kNow);
    ASSERT_TRUE(out && out->wake);
    EXPECT_EQ(*out->wake->value.find("at"), JSONValue(utc(2026, 3, 14, 14)));
    EXPECT_FALSE(out->repeatChanged());
    EXPECT_TRUE(out->repeatAfter.isNull());
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeEdit, JSONObject{{"wake_id", "w"}}, task, kNow), std::nullopt);
}

// The task's repeat goes away with the wake that carries it. Removing "r" clears it, removing the
// plain wake "b" leaves it, and removing everything clears it too.
TEST(SealHintOutcome, RemoveAndSkip) {
    TaskWake repeating = wake("r", utc(2026, 3, 12, 4), "2026-03-12");
    repeating.repeat = WakeRepeat{Cadence::daily(), std::nullopt};
    TaskDoc task = taskWith({repeating, wake("a", utc(2026, 3, 11, 14)), wake("b", utc(2026, 3, 11, 15))});
    task.repeat = TaskRepeat{Cadence::daily(), true, {}, {}};

    // The number 5 is not an id and is passed over; it does not make the entire call fail.
    const JSONObject mixed{{"wake_ids", JSONArray{JSONValue(5), JSONValue("r"), JSONValue("a")}}};
    const auto removed = SealHint::outcome(MutationVerb::wakeRemove, mixed, task, kNow);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->wake, std::nullopt);
    EXPECT_TRUE(removed->repeatChanged());
    EXPECT_TRUE(removed->repeatAfter.isNull());

    const auto keepRepeat =
        SealHint::outcome(MutationVerb::wakeRemove, JSONObject{{"wake_ids", JSONArray{JSONValue("b")}}}, task, kNow);
    ASSERT_TRUE(keepRepeat);
    EXPECT_FALSE(keepRepeat->repeatChanged());

    const auto all = SealHint::outcome(MutationVerb::wakeRemove, JSONObject{{"all", true}}, task, kNow);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->repeatAfter.isNull());

    // Skipping moves past one occurrence and not the rule, so the repeat stays as it was. No wake
    // is described here.
    const auto skipped =
        SealHint::outcome(MutationVerb::wakeSkip, JSONObject{{"tz", "America/New_York"}, {"wake_id", "r"}}, task, kNow);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->wake, std::nullopt);
    EXPECT_FALSE(skipped->repeatChanged());
    EXPECT_EQ(SealHint::outcome(MutationVerb::wakeSkip, JSONObject{{"wake_id", "none"}}, task, kNow), std::nullopt);
}

TEST(SealHintOutcome, ZoneFallsBackToTheDevice) {
    // Tomorrow in Tokyo but still today in New York: the zone decides whether a day wake is allowed.
    const std::int64_t now = utc(2026, 3, 12, 20);  // 13 March in Tokyo, 12 March in New York
    const JSONObject wakeArgs{{"id", "w"}, {"day", "2026-03-13"}};
    const TaskDoc task = taskWith({});
    {
        // The block ends the pin before the next zone is set, so the two do not overlap.
        PinnedZone zone("Asia/Tokyo");
        // Stops the test if the device calendar did not pick up the pinned zone, as the results
        // below would then mean nothing.
        ASSERT_EQ(DayCalendar::device().timeZoneId, "Asia/Tokyo");
        EXPECT_EQ(SealHint::outcome(MutationVerb::wakeAdd, JSONObject{{"wake", wakeArgs}}, task, now), std::nullopt);
        // An unknown zone id is treated like a missing one, so the Tokyo date applies and the 13th
        // is refused as today.
        EXPECT_EQ(
            SealHint::outcome(MutationVerb::wakeAdd, JSONObject{{"wake", wakeArgs}, {"tz", "Not/AZone"}}, task, now),
            std::nullopt);
        // A valid zone in the arguments wins over the device: in New York it is still the 12th, so
        // the 13th is allowed.
        EXPECT_TRUE(SealHint::outcome(
            MutationVerb::wakeAdd, JSONObject{{"wake", wakeArgs}, {"tz", "America/New_York"}}, task, now));
    }
    {
        PinnedZone zone("America/New_York");
        ASSERT_EQ(DayCalendar::device().timeZoneId, "America/New_York");
        // A zone that is not a string also falls back to the device, here New York.
        const auto out = SealHint::outcome(MutationVerb::wakeAdd, JSONObject{{"wake", wakeArgs}, {"tz", 7}}, task, now);
        ASSERT_TRUE(out && out->wake);
        EXPECT_EQ(*out->wake->value.find("at"), JSONValue(utc(2026, 3, 13, 4)));
    }
}

// The empty context is not sealed and has no entry for a task, whatever id is asked for.
TEST(SealContext, None) {
    const SealContext none = SealContext::none();
    EXPECT_FALSE(none.sealed());
    EXPECT_EQ(none.task("any"), std::nullopt);
}
