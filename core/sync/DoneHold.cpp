/*
 * Works out whether pending wakes should hold a task open, words that hold for the user, and
 * passes haptic beats to a player. hold() folds the wakes of the task and its open descendants
 * into one latest time and turns it into a local day; text() then needs that Hold and the current
 * time. No document is changed here: results go back to the caller.
 */
#include "core/sync/DoneHold.h"

#include "core/documents/Saturating.h"
#include "core/wakes/ZoneCalendar.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmere::core {

std::string_view toString(DoneBeat beat) {
    switch (beat) {
    case DoneBeat::down: return "down";
    case DoneBeat::commit: return "commit";
    }
    return "down";
}

DoneHaptics::DoneHaptics(std::shared_ptr<DoneHapticPlayer> player, Trace trace)
    : player_(std::move(player)), trace_(std::move(trace)) { }

// The trace is written before the beat is played, so it shows the attempt even if play() throws.
// Player and trace are called unchecked, so both must be set.
void DoneHaptics::touchDown() {
    player_->prepare();
    trace_("fire down");
    player_->play(DoneBeat::down);
}

void DoneHaptics::touchEnded() { trace_("up"); }

void DoneHaptics::completed() {
    trace_("fire commit");
    player_->play(DoneBeat::commit);
}

void DoneHaptics::undone() { trace_("undo"); }

namespace {

// Contributes the document's pending wakes; answers whether it had any.
bool collect(const TaskDoc& doc, std::optional<std::int64_t>& latest) {
    if (!doc.wakes) return false;
    bool any = false;
    for (const auto& wake : *doc.wakes) {
        if (wake.state != "pending") continue;
        any = true;
        // The caller passes the same latest for each document, so it ends as the maximum over them
        // all.
        latest = latest ? std::max(*latest, wake.at) : wake.at;
    }
    return any;
}

}  // namespace

std::optional<DoneHold::Hold> DoneHold::hold(
    const TaskDoc& task, const std::vector<TaskDoc>& descendants, const DayCalendar& tz) {
    if (task.repeat || task.completed || task.deleted_at) return std::nullopt;
    Hold result;
    std::optional<std::int64_t> latest;
    if (collect(task, latest)) result.held_by.push_back(task.id);
    for (const auto& doc : descendants) {
        const bool takesPart = doc.id == task.id || (!doc.completed && !doc.deleted_at);
        if (takesPart && collect(doc, latest)) result.held_by.push_back(doc.id);
    }
    if (!latest) return std::nullopt;
    result.wake_at = *latest;
    const auto local = ZoneCalendar::localTime(*latest, tz);
    const auto days = ZoneCalendar::daysFromCivil(local.date.year, local.date.month, local.date.day);
    // The day after the last wake's local day. Adding to a day count carries over month ends: a
    // wake on 31 March gives 1 April.
    result.until = ZoneCalendar::formatDay(ZoneCalendar::civilFromDays(days + 1));
    if (const auto& due = task.schedule.due) {
        const std::string dueDay = due->wall.substr(0, 10);
        // A later due day wins. The days are compared as text, which needs both in the same
        // year-first, zero-padded form.
        if (dueDay > result.until) result.until = dueDay;
    }
    return result;
}

std::optional<std::vector<TaskWake>> DoneHold::anywayWakes(const TaskDoc& task) {
    std::vector<TaskWake> kept;
    const std::vector<TaskWake> none;
    const auto& wakes = task.wakes ? *task.wakes : none;
    for (const auto& wake : wakes)
        if (wake.state != "pending" && wake.state != "failed") kept.push_back(wake);
    // Equal sizes mean nothing was dropped, so none stands for "no change", while an empty list
    // means every wake was dropped.
    if (kept.size() == wakes.size()) return std::nullopt;
    return kept;
}

std::string DoneHold::followUpIn(std::int64_t ms) {
    // Also catches times already past. From 90 seconds on, 1.5 minutes rounds to 2, so "1 minutes"
    // cannot appear; the 2160-minute bound (36 hours) does the same for days.
    if (ms < 90'000) return "a minute";
    const double minutes = static_cast<double>(ms) / 60'000.0;
    // std::round rounds halves away from zero.
    const auto whole = [](double x) { return std::to_string(static_cast<std::int64_t>(std::round(x))); };
    if (minutes < 60) return whole(minutes) + " minutes";
    if (minutes < 2160) {
        const double hours = std::round(minutes / 60);
        return hours == 1 ? std::string("an hour") : whole(hours) + " hours";
    }
    return whole(minutes / 1440) + " days";
}

std::string DoneHold::text(const Hold& hold, std::string_view taskId, std::int64_t now) {
    const bool own = std::find(hold.held_by.begin(), hold.held_by.end(), taskId) != hold.held_by.end();
    // INT64_MIN has no positive counterpart, so negating it would overflow; the largest value
    // stands in.
    const std::int64_t left = saturatingAdd(hold.wake_at, now == INT64_MIN ? INT64_MAX : -now);
    return std::string(own ? "Your task has" : "A subtask has") + " a follow-up planned in " + followUpIn(left) + ".";
}

}  // namespace quillmere::core
