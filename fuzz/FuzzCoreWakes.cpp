// Random argument maps, extreme numbers included, through the wake readers and the seal hints of
// every wake verb: nothing crashes or overflows, and an outcome's hints always write as wire JSON.
// The first 8 bytes are the current time (any 64-bit value), the ninth picks the zone, the rest is
// the JSON object of arguments.
#include "core/documents/JSONValue.h"
#include "core/documents/CoreError.h"
#include "core/wakes/SealHint.h"
#include "core/wakes/WakeOps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace quillmere::core;

namespace {

TaskDoc sampleTask() {
    TaskDoc task;
    task.id = "01J0ABCDEFGHJKMNPQRSTVWXYZ";
    task.pinned = true;
    TaskWake day;
    day.id = "day";
    day.at = 1773374400000;
    day.day = "2026-03-13";
    day.repeat = WakeRepeat{Cadence::daysOfWeek({1, 3, 9}), "2026-06-01"};
    TaskWake clock;
    clock.id = "clock";
    clock.at = 1773412200000;
    clock.repeat = WakeRepeat{Cadence{Cadence::Kind::random, {}, {}, {}, 150}, std::nullopt};
    TaskWake fired = clock;
    fired.state = "fired";
    TaskWake odd;
    odd.id = "odd";
    odd.at = INT64_MIN;
    odd.day = "99999-1-1";
    task.wakes = std::vector<TaskWake>{day, clock, fired, odd};
    task.repeat = TaskRepeat{Cadence::everyNDays(3, "2026-01-01"), true, {}, {}};
    return task;
}

void check(const std::optional<SealHint::WakeOutcome>& out) {
    if (!out) return;
    try {
        if (out->wake) (void)writeWireJSON(out->wake->value);
        (void)writeWireJSON(out->repeatBefore);
        (void)writeWireJSON(out->repeatAfter);
    } catch (const CoreError&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    std::int64_t now = 0;
    std::memcpy(&now, data, sizeof now);
    static const char* const zones[] = {
        "America/New_York", "Pacific/Kiritimati", "America/St_Johns", "America/Havana", "UTC", "No/Such_Zone"};
    const char* zone = zones[data[8] % (sizeof zones / sizeof zones[0])];
    JSONValue parsed;
    try {
        parsed = readWireJSON(std::string_view(reinterpret_cast<const char*>(data + 9), size - 9));
    } catch (const CoreError&) {
        return 0;
    }
    JSONObject* args = parsed.objectValue();
    if (!args) return 0;
    if (!args->contains("tz")) (*args)["tz"] = zone;

    (void)WakeOps::input(*args);
    (void)WakeOps::change(*args);
    static const TaskDoc task = sampleTask();
    for (MutationVerb verb : {MutationVerb::wakeNow, MutationVerb::wakeAdd, MutationVerb::wakeEdit,
             MutationVerb::wakeRemove, MutationVerb::wakeSkip})
        check(SealHint::outcome(verb, *args, task, now));
    return 0;
}
