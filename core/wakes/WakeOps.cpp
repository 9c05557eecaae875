/*
 * Changes a task's wakes in three steps: model lifts the mode and wake list out of a task, an
 * operation turns that pair into a new one or a refusal, and apply writes the pair back and
 * recomputes the task fields that follow from it. Operations work on copies, so a refusal leaves
 * the caller's model as it was. add and edit both go through resolveTime, which picks the instant
 * and, for a whole-day wake, the day. Finished wakes may share an id with a pending one, so edit
 * and skip look for the pending wake.
 */
#include "core/wakes/WakeOps.h"

#include "core/documents/Saturating.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/WireCoding.h"
#include "core/wakes/RecurrenceEvaluator.h"
#include "core/text/Utf16Units.h"
#include "core/wakes/ZoneCalendar.h"
#include "core/text/AsciiText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace quillmere::core::WakeOps {

namespace {

namespace RE = RecurrenceEvaluator;

std::optional<bool> boolArg(const JSONObject& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? std::nullopt : it->second.boolValue();
}

// A number argument as a time, its fraction cut; none when not a number or not a 64-bit value.
std::optional<std::int64_t> timeOf(const JSONValue& value) {
    const auto number = value.doubleValue();
    if (!number) return std::nullopt;
    return toInt64(*number, IntRounding::towardZero);
}

// A wake repeat by a round trip through the wire form; none when it does not read as one.
std::optional<TaskWake::WakeRepeat> repeatOf(const JSONValue& value) {
    try {
        return wire::decoded<TaskWake::WakeRepeat>(value);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// Index of the first pending wake with the id.
std::optional<std::size_t> pendingIndex(const std::vector<TaskWake>& wakes, std::string_view id) {
    for (std::size_t i = 0; i < wakes.size(); ++i)
        if (wakes[i].id == id && wakes[i].state == "pending") return i;
    return std::nullopt;
}

std::size_t pendingCount(const std::vector<TaskWake>& wakes) {
    return static_cast<std::size_t>(
        std::count_if(wakes.begin(), wakes.end(), [](const TaskWake& w) { return w.state == "pending"; }));
}

// Moves a wake to a day: a day wake to the start of it, a clock-time wake to its old clock time on it.
void moveToDay(TaskWake& wake, const std::string& day, const DayCalendar& tz) {
    // A whole-day wake keeps its instant and its day text in step, so both are written.
    if (wake.day) {
        wake.at = dayStartAt(day, tz);
        wake.day = day;
    } else {
        // The clock time has to be read before the instant is replaced. Hour and minute alone
        // carry over: a wake at 15:20:45 lands on the new day at 15:20:00.
        const auto [h, m] = hourMinute(wake.at, tz);
        wake.at = dayAtTime(day, {h, m}, tz);
    }
}

bool inAlphabet(char c) { return kIdAlphabet.find(c) != std::string_view::npos; }

}  // namespace

std::optional<Model> Result::model() const {
    if (const Ok* ok = std::get_if<Ok>(&value)) return ok->model;
    return std::nullopt;
}

std::optional<std::string> Result::refusal() const {
    if (const Refused* refused = std::get_if<Refused>(&value)) return refused->text;
    return std::nullopt;
}

// ---- reading arguments ---------------------------------------------------------------------------

std::optional<Input> input(const JSONObject& args) {
    // The id is the one argument that must be present. A missing time is accepted here, and
    // resolveTime judges later whether enough was given.
    const std::string* id = stringMember(args, "id");
    if (!id) return std::nullopt;
    Input in;
    in.id = *id;
    if (auto it = args.find("at"); it != args.end()) in.at = timeOf(it->second);
    if (const std::string* day = stringMember(args, "day")) in.day = *day;
    if (const std::string* time = stringMember(args, "time")) in.time = *time;
    if (auto it = args.find("repeat"); it != args.end()) in.repeat = repeatOf(it->second);
    if (const std::string* reason = stringMember(args, "reason")) in.reason = *reason;
    if (const std::string* note = stringMember(args, "note")) in.note = *note;
    const auto agent = boolArg(args, "agent");
    // Without a flag, a wake that has a reason or note counts as work and one with neither as a
    // reminder, so both texts must be read first. The flag is settled here because isAgent would
    // take an absent one as true.
    in.agent = agent ? *agent : (!in.reason.empty() || !in.note.empty());
    return in;
}

Change change(const JSONObject& args) {
    Change out;
    if (auto it = args.find("at"); it != args.end()) out.at = timeOf(it->second);
    if (auto it = args.find("day"); it != args.end()) {
        // A "day" that is present but not text sets the outer optional and leaves the inner one
        // empty. edit can then tell a day to be cleared from a day that was not mentioned.
        const std::string* day = it->second.stringValue();
        out.day = day ? std::optional<std::string>(*day) : std::nullopt;
    }
    if (const std::string* time = stringMember(args, "time")) out.time = *time;
    if (auto it = args.find("repeat"); it != args.end()) out.repeat = repeatOf(it->second);
    if (const std::string* reason = stringMember(args, "reason")) out.reason = *reason;
    if (const std::string* note = stringMember(args, "note")) out.note = *note;
    out.agent = boolArg(args, "agent");
    return out;
}

std::optional<std::pair<int, int>> parseClock(std::string_view text) {
    const auto numbers = ZoneCalendar::integerPieces(text::trimmedSpacesTabs(text), ':');
    // Exactly two numbers are needed: "9:30" gives {9, 30}, while "9", "9:30:00" and "24:00" give
    // none.
    if (numbers.size() != 2) return std::nullopt;
    if (numbers[0] < 0 || numbers[0] > 23 || numbers[1] < 0 || numbers[1] > 59) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(numbers[0]), static_cast<int>(numbers[1])};
}

// ---- resolving the time --------------------------------------------------------------------------

std::optional<Resolved> resolveTime(
    const Input& input, std::string_view taskId, const DayCalendar& tz, std::int64_t now) {
    const std::string today = localDay(now, tz);
    const std::int64_t earliest = saturatingAdd(now, kMinimumLeadMs);
    // A given day takes precedence over an instant, a clock time and a repeat rule. It must lie
    // after today, whose start has already passed; checking validity first is what makes the
    // string comparison meaningful.
    if (input.day) {
        if (!RE::isValidDate(*input.day) || !(today < *input.day)) return std::nullopt;
        return Resolved{dayStartAt(*input.day, tz), *input.day};
    }
    // An explicit instant sets the first firing even when there is a repeat rule, and without a
    // rule it is the one source left. An instant exactly at the minimum lead is accepted.
    if (!input.repeat || input.at) {
        if (!input.at || *input.at < earliest) return std::nullopt;
        return Resolved{*input.at, std::nullopt};
    }
    const Cadence& cadence = input.repeat->cadence;
    if (!input.time) {
        // A rule without a clock time makes a whole-day wake, searched for from today onward.
        const std::string next = RE::nextRepeatDate(cadence, taskId, today, kRepeatSearchDays);
        return Resolved{dayStartAt(next, tz), next};
    }
    const auto clock = parseClock(*input.time);
    if (!clock) return std::nullopt;
    // The search looks past the day it is given, so starting from yesterday lets today count. For
    // a daily rule at 09:00, a call at 09:30 first finds today, sees that 09:00 has passed and
    // moves on to tomorrow.
    std::string d = RE::nextRepeatDate(cadence, taskId, RE::addDays(today, -1), kRepeatSearchDays);
    if (dayAtTime(d, *clock, tz) <= earliest) d = RE::nextRepeatDate(cadence, taskId, d, kRepeatSearchDays);
    // The empty day marks this as a clock-time wake, which moveToDay and the display texts treat
    // differently from a whole-day one.
    return Resolved{dayAtTime(d, *clock, tz), std::nullopt};
}

// ---- operations ----------------------------------------------------------------------------------

Result add(const Model& model, const Input& input, std::string_view taskId, const DayCalendar& tz, std::int64_t now) {
    const auto r = resolveTime(input, taskId, tz, now);
    if (!r) return Result::refused(kErrTooSoon);
    TaskWake wake;
    wake.id = input.id;
    wake.at = r->at;
    wake.day = r->day;
    wake.reason = input.reason;
    wake.note = input.note;
    wake.created_at = now;
    wake.state = "pending";
    wake.repeat = input.repeat;
    wake.agent = input.agent;
    wake.set_by = "person";
    Model out = model;
    // A pending wake with the same id is replaced in its place, so adding it again makes no
    // duplicate and is not held to the limit. A finished wake with that id is not matched and
    // stays as history.
    if (const auto i = pendingIndex(out.wakes, input.id)) {
        out.wakes[*i] = std::move(wake);
    } else {
        if (pendingCount(out.wakes) >= kPendingLimit) return Result::refused(kErrTooMany);
        out.wakes.push_back(std::move(wake));
    }
    // A done task may not hold pending wakes, as WakeModel::check demands, so adding one reopens
    // it. A snoozed task stays snoozed.
    if (out.mode == "done") out.mode = "active";
    return Result::ok(std::move(out));
}

Result edit(const Model& model, std::string_view id, const Change& change, std::string_view taskId,
    const DayCalendar& tz, std::int64_t now) {
    const auto index = pendingIndex(model.wakes, id);
    if (!index) return Result::refused(kErrNotPending);
    TaskWake w = model.wakes[*index];
    // The time is resolved again only when a timing field changes, so a new note on a wake whose
    // moment is close or past is not refused as too soon.
    if (change.at || change.day || change.time || change.repeat) {
        Input in;
        in.id = w.id;
        if (change.at) {
            in.at = *change.at;
            in.day = change.day ? *change.day : std::nullopt;
        } else if (!change.day) {
            // With neither an instant nor a day given, the old timing is kept unless a new clock
            // time replaces it. A new rule alone leaves a clock-time wake at its instant and a
            // whole-day wake on its day, while a new clock time drops both, so that the repeat
            // rule finds the next date; with no rule resolveTime refuses.
            in.at = (w.day || change.time) ? std::nullopt : std::optional<std::int64_t>(w.at);
            in.day = change.time ? std::nullopt : w.day;
        } else {
            // A cleared day leaves this empty, and the time must then come from the repeat rule.
            in.day = *change.day;
        }
        in.time = change.time;
        in.repeat = change.repeat ? *change.repeat : w.repeat;
        const auto r = resolveTime(in, taskId, tz, now);
        if (!r) return Result::refused(kErrTooSoon);
        w.at = r->at;
        w.day = r->day;
    }
    if (change.repeat) w.repeat = *change.repeat;
    if (change.reason) w.reason = *change.reason;
    if (change.note) w.note = *change.note;
    if (change.agent) w.agent = *change.agent;
    // Only the pending wake found is replaced: history wakes that share its id stay as they were.
    Model out = model;
    out.wakes[*index] = std::move(w);
    return Result::ok(std::move(out));
}

Result remove(const Model& model, const std::optional<std::vector<std::string>>& ids, bool all) {
    Model out;
    out.mode = model.mode;
    bool removedPending = false;
    for (const TaskWake& wake : model.wakes) {
        // Wakes in other states are history and stay, even when everything is to be removed. With
        // no ids and all false, nothing is named and the list comes back unchanged.
        const bool removable = wake.state == "pending" || wake.state == "failed";
        const bool named = all || (ids && std::find(ids->begin(), ids->end(), wake.id) != ids->end());
        if (removable && named) {
            removedPending = removedPending || wake.state == "pending";
            continue;
        }
        out.wakes.push_back(wake);
    }
    // A snoozed task needs a pending wake to return, so losing the last one here makes it active.
    // Removing just failed wakes leaves the mode alone.
    if (out.mode == "snoozed" && removedPending && pendingCount(out.wakes) == 0) out.mode = "active";
    return Result::ok(std::move(out));
}

Result skip(const Model& model, std::string_view id, std::string_view taskId, const DayCalendar& tz, std::int64_t) {
    const auto index = pendingIndex(model.wakes, id);
    if (!index) return Result::refused(kErrNotPending);
    TaskWake w = model.wakes[*index];
    const auto removeIt = [&] { return remove(model, std::vector<std::string>{std::string(id)}, false); };
    // A wake without a rule has no next date, so skipping it means removing it, and remove then
    // also settles the mode.
    if (!w.repeat) return removeIt();
    const std::string from = w.day && RE::isValidDate(*w.day) ? *w.day : localDay(w.at, tz);
    const std::string next = RE::nextRepeatDate(w.repeat->cadence, taskId, from, kRepeatSearchDays);
    // The until day is itself included. A Monday wake on 2024-03-11 moves to the 18th when until
    // is 2024-03-18, but is removed when until is 2024-03-17.
    if (w.repeat->until && *w.repeat->until < next) return removeIt();
    moveToDay(w, next, tz);
    // Only the pending wake found moves: history wakes that share its id stay as they were.
    Model out = model;
    out.wakes[*index] = std::move(w);
    return Result::ok(std::move(out));
}

Result wakeUp(const Model& model) {
    // The wakes stay pending, so they still fire after the task becomes active.
    Model out = model;
    if (out.mode == "snoozed") out.mode = "active";
    return Result::ok(std::move(out));
}

Result setMode(const Model& model, std::string_view mode) {
    // The wakes are not adjusted to fit the new mode; a mode they do not allow is refused with the
    // check's text.
    if (auto refusal = WakeModel::check(mode, model.wakes)) return Result::refused(*refusal);
    return Result::ok(Model{std::string(mode), model.wakes});
}

Result snoozeUntil(const Model& model, std::string_view day, std::string_view wakeId, std::string_view,
    const DayCalendar& tz, std::int64_t now) {
    const std::string today = localDay(now, tz);
    if (!RE::isValidDate(day) || !(today < day)) return Result::refused(kErrSnoozeDay);
    const std::string snoozeDay(day);
    Model out{"snoozed", model.wakes};
    // One-off wakes due before the snooze day are pushed to it, so they do not cut the snooze
    // short. Repeating wakes keep their own dates.
    for (TaskWake& wake : out.wakes)
        if (wake.state == "pending" && !wake.repeat && WakeModel::day(wake, tz) < snoozeDay)
            moveToDay(wake, snoozeDay, tz);
    // This runs after the move so that shifted reminders count too. A repeating wake or a reminder
    // on the snooze day already marks the return; a one-off agent wake does not, and a reminder is
    // added beside it.
    for (const TaskWake& wake : out.wakes)
        if (wake.state == "pending" && WakeModel::day(wake, tz) == snoozeDay &&
            (wake.repeat || !WakeModel::isAgent(wake)))
            return Result::ok(std::move(out));
    TaskWake reminder;
    reminder.id = std::string(wakeId);
    reminder.at = dayStartAt(snoozeDay, tz);
    reminder.day = snoozeDay;
    reminder.created_at = now;
    reminder.state = "pending";
    // The flag must be set to false explicitly, since an absent one would make this an agent wake.
    reminder.agent = false;
    reminder.set_by = "person";
    out.wakes.push_back(std::move(reminder));
    return Result::ok(std::move(out));
}

// ---- derived ids ---------------------------------------------------------------------------------

std::uint32_t wholeUnitHash(std::string_view text, std::uint32_t start) {
    // Folds in whole UTF-16 units, not bytes, and the unsigned product wraps modulo 2^32. The
    // start value lets one hash continue from another.
    std::uint32_t h = start;
    text::forEachUTF16Unit(text, [&](std::uint16_t u) { h = (h ^ u) * 16777619u; });
    return h;
}

std::string derivedWakeId(std::string_view taskId, std::string_view seed) {
    // The id is ten leading characters plus sixteen hashed ones, 26 in all. The first ten come
    // from the task id when they fit the alphabet and begin with 0 to 7; otherwise this fixed text
    // is used. The same task id and seed give the same wake id.
    std::string timePart = "01M0000000";
    if (taskId.size() >= 10 && taskId[0] >= '0' && taskId[0] <= '7' &&
        std::all_of(taskId.begin(), taskId.begin() + 10, inAlphabet)) {
        // The tenth character ends there only when no combining mark joins the next code point to it.
        bool whole = taskId.size() == 10;
        if (!whole) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(taskId.data());
            std::int32_t i = 10;
            UChar32 c;
            U8_NEXT(bytes, i, static_cast<std::int32_t>(taskId.size()), c);
            // Ill-formed UTF-8 makes c negative; it is then treated as a character that does not
            // join.
            const auto gcb = c < 0 ? U_GCB_OTHER : u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
            whole = gcb != U_GCB_EXTEND && gcb != U_GCB_ZWJ && gcb != U_GCB_SPACING_MARK;
        }
        if (whole) timePart = std::string(taskId.substr(0, 10));
    }
    std::string base(taskId);
    base += ':';
    base += seed;
    std::uint32_t h = wholeUnitHash(base);
    std::string out = timePart;
    for (int i = 0; i < 16; ++i) {
        // Each character uses up 5 bits, so six take 30 of the 32. The hash is therefore renewed
        // at i = 0, 6 and 12, carrying in what is left of the previous value.
        if (i % 6 == 0) h = wholeUnitHash(base + ":" + std::to_string(i), h);
        out += kIdAlphabet[h % 32];
        h >>= 5;
    }
    return out;
}

// ---- the task document ---------------------------------------------------------------------------

Model model(const TaskDoc& task, std::string_view today) {
    return Model{WakeModel::mode(task, today), task.wakes.value_or(std::vector<TaskWake>{})};
}

TaskDoc apply(const Model& m, const TaskDoc& d, const DayCalendar& tz, std::int64_t now) {
    const std::string today = localDay(now, tz);
    // The mode before the change is read from the untouched document; the completion and pin steps
    // below compare against it.
    const std::string old = WakeModel::mode(d, today);
    const std::vector<TaskWake> pending = WakeModel::pending(m.wakes);
    TaskDoc out = d;
    out.mode = m.mode;
    out.wakes = m.wakes;
    out.next_wake_at = pending.empty() ? std::nullopt : std::optional<std::int64_t>(pending.front().at);

    const bool done = m.mode == "done";
    out.completed = done;
    // The completion time is written just on the change to done, so applying to an already
    // completed task keeps the earlier time.
    if (done && !d.completed)
        out.completed_at = now;
    else if (!done && d.completed)
        out.completed_at = std::nullopt;

    out.schedule.due = std::nullopt;
    if (m.mode == "snoozed" && !pending.empty()) {
        const TaskWake& first = pending.front();
        std::string day;
        // The mode rule counts a task as snoozed while today is before the due day. A whole-day
        // wake on 2024-03-13 therefore gives that day, while a wake at 15:00 on the 13th gives the
        // 14th, keeping the task snoozed until the wake fires.
        if (first.day)
            day = RE::isValidDate(*first.day) ? *first.day : localDay(first.at, tz);
        else
            day = RE::addDays(localDay(first.at, tz), 1);
        out.schedule.due = WallTime{day + "T00:00:00", std::nullopt, true};
    }

    out.repeat = std::nullopt;
    // The task's single repeat rule mirrors the earliest pending wake that repeats, and is cleared
    // when there is none. The last done and last run days belong to the task's history, so they
    // carry over from the old rule.
    for (const TaskWake& wake : pending) {
        if (!wake.repeat) continue;
        TaskRepeat rule;
        rule.cadence = wake.repeat->cadence;
        rule.auto_run = WakeModel::isAgent(wake);
        if (d.repeat) {
            rule.last_done_on = d.repeat->last_done_on;
            rule.last_run_on = d.repeat->last_run_on;
        }
        out.repeat = std::move(rule);
        break;
    }

    if (old != m.mode) out.completion_edited_at = now;

    // Entering a snooze takes the pin off and keeps its time in pin_restore, with now standing in
    // when no time was stored.
    if (m.mode == "snoozed" && old != "snoozed" && d.pinned) {
        out.pinned = false;
        out.pinned_at = std::nullopt;
        out.pin_restore = d.pinned_at ? *d.pinned_at : now;
    } else if (old == "snoozed" && m.mode != "snoozed" && d.pin_restore) {
        // The pin returns with its old time when the task becomes active, unless it has been
        // pinned again meanwhile. A task that goes from snoozed to done loses the saved pin.
        if (m.mode == "active" && !d.pinned) {
            out.pinned = true;
            out.pinned_at = d.pin_restore;
        }
        out.pin_restore = std::nullopt;
    }

    out.updated_at = now;
    return out;
}

}  // namespace quillmere::core::WakeOps
