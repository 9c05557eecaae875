/*
 * Builds the JSON values that describe wakes, repeats and switched-off tools, and predicts what a
 * wake mutation will do to them. The values have one fixed form, with lists sorted and most
 * missing parts written as null, so equal content gives equal JSON. outcome runs the requested
 * operation through WakeOps on a model of the task and reports the repeat before and after, plus
 * the wake concerned when there is one. It works on copies and leaves the given task as it is.
 */
#include "core/wakes/SealHint.h"

#include "core/documents/DayCalendar.h"
#include "core/wakes/WakeOps.h"
#include "core/wakes/ZoneCalendar.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace quillmere::core {

namespace {

// Optional cadence fields are left out when unset, whereas the functions below write null for a
// missing day, repeat or end.
JSONValue cadenceObject(const Cadence& cadence) {
    JSONObject out;
    out.emplace("kind", std::string(toString(cadence.kind)));
    if (cadence.days) {
        // Sorted on a copy, so days chosen as 3, 1 and as 1, 3 give the same value. Duplicates are
        // kept.
        std::vector<std::int64_t> days = *cadence.days;
        std::sort(days.begin(), days.end());
        JSONArray array;
        for (std::int64_t d : days) array.emplace_back(d);
        out.emplace("days", std::move(array));
    }
    if (cadence.n) out.emplace("n", *cadence.n);
    if (cadence.anchor_on) out.emplace("anchor_on", *cadence.anchor_on);
    if (cadence.chance) out.emplace("chance", *cadence.chance);
    return out;
}

// Orders by UTF-16 code units, which differs from comparing the UTF-8 bytes: U+1F600 starts with
// the unit D83D and so comes before U+FF5E, while its bytes would sort after. A plain string
// comparison would therefore change the order of such ids.
bool utf16Less(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).compare(icu::UnicodeString::fromUTF8(b)) < 0;
}

}  // namespace

std::string SealHint::wakeKey(std::string_view wakeId) { return std::string(wakePrefix) + std::string(wakeId); }

std::string SealHint::hostedToolKey(std::string_view toolId) {
    return std::string(hostedToolPrefix) + std::string(toolId);
}

std::string SealHint::macToolsOffKey(std::string_view hostId) {
    return std::string(macToolsOffPrefix) + std::string(hostId);
}

JSONValue SealHint::repeatValue(const std::optional<TaskRepeat>& repeat) {
    // A task without a repeat has the value null, so gaining or losing one shows up as a change of
    // value.
    if (!repeat) return JSONValue::null();
    JSONObject out;
    out.emplace("cadence", cadenceObject(repeat->cadence));
    out.emplace("auto_run", repeat->auto_run);
    return out;
}

// All four members are present in every result. The wake's id and state are not part of the value;
// the id travels beside it in WakeHint.
JSONValue SealHint::wakeValue(const TaskWake& wake) {
    JSONObject out;
    out.emplace("at", wake.at);
    out.emplace("day", wake.day ? JSONValue(*wake.day) : JSONValue::null());
    if (wake.repeat) {
        JSONObject repeat;
        repeat.emplace("cadence", cadenceObject(wake.repeat->cadence));
        repeat.emplace("until", wake.repeat->until ? JSONValue(*wake.repeat->until) : JSONValue::null());
        out.emplace("repeat", std::move(repeat));
    } else {
        out.emplace("repeat", JSONValue::null());
    }
    // An unset flag is written as true, so unset and true cannot be told apart in the value.
    out.emplace("agent", wake.agent.value_or(true));
    return out;
}

JSONValue SealHint::macToolsOffValue(const std::optional<std::vector<std::string>>& ids) {
    std::vector<std::string> list = ids.value_or(std::vector<std::string>{});
    std::sort(list.begin(), list.end(), utf16Less);
    // Removes only neighbouring duplicates, so the sort has to come first. A missing list and an
    // empty one both end as an empty array.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    JSONArray out;
    for (std::string& id : list) out.emplace_back(std::move(id));
    return out;
}

std::optional<SealHint::WakeOutcome> SealHint::outcome(
    MutationVerb verb, const JSONObject& args, const TaskDoc& task, std::int64_t now) {
    const std::string* tzArg = stringMember(args, "tz");
    // A zone named in the arguments is used only if it is known; otherwise the device's zone
    // decides which day is today.
    const DayCalendar tz = tzArg && ZoneCalendar::isKnownZone(*tzArg) ? DayCalendar{*tzArg} : DayCalendar::device();
    const std::string today = WakeOps::localDay(now, tz);
    const WakeOps::Model before = WakeOps::model(task, today);

    std::optional<std::string> interest;
    // Just a starting value: each case that reaches the code after the switch assigns its own
    // result first.
    WakeOps::Result result = WakeOps::Result::refused("");
    switch (verb) {
    case MutationVerb::wakeNow: {
        const std::string* id = stringMember(args, "wake_id");
        if (!id) return std::nullopt;
        // Firing now does not go through WakeOps. The pending wake with this id is copied with its
        // time set to `now`, and the task's repeat is reported as unchanged. If the wake is not
        // pending or not there, there is no outcome.
        for (const TaskWake& wake : before.wakes) {
            if (wake.id != *id || wake.state != "pending") continue;
            TaskWake fired = wake;
            fired.at = now;
            const JSONValue repeat = repeatValue(task.repeat);
            return WakeOutcome{WakeHint{fired.id, wakeValue(fired)}, repeat, repeat};
        }
        return std::nullopt;
    }
    case MutationVerb::wakeAdd: {
        const JSONObject* wake = objectMember(args, "wake");
        if (!wake) return std::nullopt;
        const auto in = WakeOps::input(*wake);
        if (!in) return std::nullopt;
        // Remembers which wake the caller means, so that it can be looked up in the changed model
        // after the switch.
        interest = in->id;
        result = WakeOps::add(before, *in, task.id, tz, now);
        break;
    }
    case MutationVerb::wakeEdit: {
        const std::string* id = stringMember(args, "wake_id");
        const JSONObject* change = objectMember(args, "change");
        if (!id || !change) return std::nullopt;
        interest = *id;
        result = WakeOps::edit(before, *id, WakeOps::change(*change), task.id, tz, now);
        break;
    }
    case MutationVerb::wakeRemove: {
        // Stays unset when "wake_ids" is missing or not an array, which remove receives as
        // something different from an empty list. Elements that are not strings are passed over.
        std::optional<std::vector<std::string>> ids;
        if (auto it = args.find("wake_ids"); it != args.end()) {
            if (const JSONArray* array = it->second.arrayValue()) {
                ids.emplace();
                for (const JSONValue& element : *array)
                    if (const std::string* s = element.stringValue()) ids->push_back(*s);
            }
        }
        bool all = false;
        if (auto it = args.find("all"); it != args.end()) all = it->second.boolValue().value_or(false);
        // Removing and skipping set no `interest`, so their outcome carries the repeats but no
        // wake.
        result = WakeOps::remove(before, ids, all);
        break;
    }
    case MutationVerb::wakeSkip: {
        const std::string* id = stringMember(args, "wake_id");
        if (!id) return std::nullopt;
        result = WakeOps::skip(before, *id, task.id, tz, now);
        break;
    }
    default: return std::nullopt;
    }

    const auto after = result.model();
    // An operation that yields no model has nothing to predict.
    if (!after) return std::nullopt;
    // The model is applied to the task because the repeat to report is read from the resulting
    // document.
    const TaskDoc changed = WakeOps::apply(*after, task, tz, now);

    WakeOutcome out{std::nullopt, repeatValue(task.repeat), repeatValue(changed.repeat)};
    if (interest) {
        // Points into `after->wakes`, which lives until the return, so no copy is needed. The
        // first choice is a pending wake with the requested id.
        const TaskWake* found = nullptr;
        for (const TaskWake& wake : after->wakes)
            if (wake.id == *interest && wake.state == "pending") {
                found = &wake;
                break;
            }
        // If that id is not pending after the change, the first pending wake with no exact equal
        // in the old model is taken. Whole wakes are compared, so one that kept its id but got
        // another time also counts as new.
        if (!found)
            for (const TaskWake& wake : after->wakes)
                if (wake.state == "pending" &&
                    std::find(before.wakes.begin(), before.wakes.end(), wake) == before.wakes.end()) {
                    found = &wake;
                    break;
                }
        if (found) out.wake = WakeHint{found->id, wakeValue(*found)};
    }
    return out;
}

// A context with nothing behind it: the first callback answers false and the second finds no task
// for any id, so callers need not check for missing callbacks.
SealContext SealContext::none() {
    return SealContext{[] { return false; }, [](std::string_view) { return std::optional<TaskDoc>{}; }};
}

}  // namespace quillmere::core
