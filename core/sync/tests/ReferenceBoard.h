/*
 * Keeps tasks in a map by id and changes them in place: apply picks the handler for a verb, and
 * the handler reads its arguments from the JSON object and returns without a word when a needed
 * one is absent or names no task. The handlers share that map and a few helpers for siblings,
 * position keys and the tasks below a root. Order matters, since each call builds on what earlier
 * ones left. An agent start first revives the task and its ancestors; the wake verbs build a
 * WakeOps model from the task, change it and apply it back.
 */
#pragma once
// A small model of the board for the overlay's convergence test: it applies each verb the test sends
// as the service is described to apply it, written out here step by step and sharing no code with the
// overlay's projection. It leans only on the rules the overlay also builds on (order keys, the wake
// rules, the done hold, the day of an instant and the wire coders), so a fault in the projection's
// own verb handling shows as a difference between the two.
#include "core/board/FractionalIndex.h"
#include "core/documents/DayCalendar.h"
#include "core/documents/Mutation.h"
#include "core/documents/TaskDoc.h"
#include "core/documents/WireCoding.h"
#include "core/sync/DoneHold.h"
#include "core/wakes/Snooze.h"
#include "core/wakes/WakeModel.h"
#include "core/wakes/WakeOps.h"
#include "core/wakes/ZoneCalendar.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::core::testsupport {

class ReferenceBoard {
public:
    // Keyed by task id. Deleted tasks stay here with deleted_at set, so lookups by id still find
    // them. Map nodes do not move, so a TaskDoc pointer held by a handler stays valid.
    std::map<std::string, TaskDoc, std::less<>> docs;

    // The schedules send no repeating task, so the repeat branch of completion is not modelled.
    void apply(const Mutation& m) {
        const JSONObject& a = m.args;
        const std::int64_t ts = m.intent_ts;
        switch (m.verb) {
        case MutationVerb::taskCreate: create(a, ts); return;
        case MutationVerb::taskPatch: patch(a, ts); return;
        case MutationVerb::taskDelete: remove(a, ts); return;
        case MutationVerb::taskMove: move(a); return;
        case MutationVerb::taskComplete: complete(a, ts); return;
        case MutationVerb::taskReopen: reopen(a); return;
        case MutationVerb::taskPin: pin(a, ts); return;
        case MutationVerb::linkAdd: addLink(a, ts); return;
        case MutationVerb::taskRead: read(a); return;
        // A message changes the board just as a start does; only task_id and run_id are read from
        // it.
        case MutationVerb::agentStart:
        case MutationVerb::agentMessage: start(a, ts); return;
        case MutationVerb::agentStop: stop(a, ts); return;
        case MutationVerb::taskMode:
        case MutationVerb::taskWakeUp:
        case MutationVerb::taskSnooze:
        case MutationVerb::wakeRemove: wake(m.verb, a, ts); return;
        default: return;
        }
    }

private:
    // Null both for an absent key and for a value that is not a string. Where the two differ, as
    // for parent_id in move, the caller looks the key up itself.
    static const std::string* text(const JSONObject& a, const char* key) {
        auto it = a.find(key);
        return it == a.end() ? nullptr : it->second.stringValue();
    }
    // Finds deleted and completed tasks too; handlers that care must check for themselves.
    TaskDoc* task(const JSONObject& a) {
        const std::string* id = text(a, "task_id");
        if (!id) return nullptr;
        auto it = docs.find(*id);
        return it == docs.end() ? nullptr : &it->second;
    }
    static DayCalendar zone(const JSONObject& a) {
        // An absent or unknown zone falls back to the device's, and the day then depends on the
        // machine.
        if (const std::string* tz = text(a, "tz"); tz && ZoneCalendar::isKnownZone(*tz)) return DayCalendar{*tz};
        return DayCalendar::device();
    }

    // Live siblings of a parent: same parent, not deleted, by position.
    std::vector<TaskDoc> siblings(const std::optional<std::string>& parent, const std::string& without = {}) const {
        std::vector<TaskDoc> out;
        for (const auto& [id, d] : docs)
            if (d.parent_id == parent && !d.deleted_at && id != without) out.push_back(d);
        // Positions compare as plain strings, which is the order the fractional keys are made for.
        std::sort(out.begin(), out.end(), [](const TaskDoc& x, const TaskDoc& y) { return x.position < y.position; });
        return out;
    }
    // An absent bound means that side is open. Bounds that allow no key give nullopt instead of an
    // exception, so each caller picks its own way out: keyAtEnd takes "a0", move leaves the task
    // alone.
    static std::optional<std::string> keyOr(std::optional<std::string_view> lo, std::optional<std::string_view> hi) {
        try {
            return FractionalIndex::keyBetween(lo, hi);
        } catch (const FractionalIndexError&) {
            return std::nullopt;
        }
    }
    std::string keyAtEnd(const std::optional<std::string>& parent, const std::string& without = {}) const {
        const auto live = siblings(parent, without);
        // A view into live, which must outlast the keyOr call.
        std::optional<std::string_view> last;
        if (!live.empty()) last = live.back().position;
        return keyOr(last, std::nullopt).value_or("a0");
    }

    // Below a task, level by level, each once.
    std::vector<std::string> below(const std::string& root) const {
        std::vector<std::string> out;
        std::vector<std::string> queue{root};
        // The root counts as seen, so a loop of parents ends and the root is never listed below
        // itself.
        std::set<std::string> seen{root};
        // The queue grows during the walk, hence the index instead of an iterator. With A and B
        // under the root and C under A, the result is A, B, C. Deleted and completed tasks are
        // listed and walked through as well.
        for (std::size_t at = 0; at < queue.size(); ++at)
            for (const auto& [id, d] : docs)
                if (d.parent_id == queue[at] && seen.insert(id).second) {
                    out.push_back(id);
                    queue.push_back(id);
                }
        return out;
    }

    // Moves the read mark up to the latest output, never down: output 50 with read 20 gives 50,
    // while read 70 stays. An output stamp below 1 counts as no output.
    static void raiseRead(TaskDoc& d) {
        if (d.output_at && *d.output_at >= 1 && (!d.read_output_at || *d.read_output_at < *d.output_at))
            d.read_output_at = d.output_at;
    }
    // Midnight of the day; snoozed reads the day back from the first ten characters.
    static WallTime snoozeOf(const std::string& day) { return WallTime{day + "T00:00:00", std::nullopt, true}; }

    void create(const JSONObject& a, std::int64_t ts) {
        auto it = a.find("task");
        if (it == a.end() || !it->second.objectValue()) return;
        const JSONObject& given = *it->second.objectValue();
        const std::string* id = text(given, "id");
        // A repeated create changes nothing, even when the task with that id has since been
        // deleted.
        if (!id || docs.contains(*id)) return;
        std::optional<std::string> parent;
        if (const std::string* p = text(given, "parent_id")) parent = *p;
        // The twenty members a new task starts from.
        JSONObject o{{"parent_id", nullptr}, {"position", "a0"}, {"status_label", nullptr}, {"completed", false},
            {"completed_at", nullptr}, {"canceled_at", nullptr}, {"priority", 0}, {"labels", JSONArray{}},
            {"pinned", false}, {"pinned_at", nullptr},
            {"schedule", JSONObject{{"start", nullptr}, {"due", nullptr}, {"deadline", nullptr}, {"rrule", nullptr}}},
            {"links", JSONArray{}}, {"attachments", JSONArray{}}, {"engine", nullptr}, {"auto_start", nullptr},
            {"canvas_rev", 0}, {"agent_state", "idle"}, {"created_at", ts}, {"updated_at", ts},
            {"deleted_at", nullptr}};
        // Given members replace the defaults whole: a given schedule is not merged with the
        // default one, member by member.
        for (const auto& [k, v] : given) o[k] = v;
        // Set after the overlay, so a position sent with the task is ignored and the task goes
        // behind the last live sibling.
        o["position"] = keyAtEnd(parent);
        // Decoding comes before the insert, so a task that does not decode leaves no entry.
        try {
            docs.emplace(*id, JSONValue(o).decoded<TaskDoc>());
        } catch (const std::exception&) { }
    }

    void patch(const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        auto it = a.find("fields");
        if (!d || it == a.end() || !it->second.objectValue()) return;
        // Going through JSON lets one loop patch any member, with the decoder judging the result
        // as a whole.
        JSONObject o = *JSONValue::from(*d).objectValue();
        for (const auto& [k, v] : *it->second.objectValue()) o[k] = v;
        // Written after the fields, so a patch cannot choose its own updated_at.
        o["updated_at"] = ts;
        // When decoding throws, the assignment never happens and the task keeps its old state,
        // updated_at included.
        try {
            *d = JSONValue(o).decoded<TaskDoc>();
        } catch (const std::exception&) { }
    }

    void remove(const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        if (!d) return;
        d->deleted_at = ts;
        // Tasks below that were deleted earlier get the new stamp too.
        for (const auto& id : below(d->id)) docs.at(id).deleted_at = ts;
    }

    void move(const JSONObject& a) {
        TaskDoc* d = task(a);
        if (!d) return;
        // Without parent_id in the arguments the task stays under its parent; a parent_id that is
        // not a string, such as null, moves it to the top level.
        std::optional<std::string> parent = d->parent_id;
        if (auto it = a.find("parent_id"); it != a.end())
            parent = it->second.stringValue() ? std::optional<std::string>(*it->second.stringValue()) : std::nullopt;
        // The task itself is left out, so the bounds are the neighbours it will have after the
        // move.
        const auto live = siblings(parent, d->id);
        // Nothing when the named task is no live sibling under the target parent; the choice below
        // then falls from after_id to before_id and at last to the end.
        auto indexOf = [&](const char* key) -> std::optional<std::size_t> {
            const std::string* id = text(a, key);
            if (!id) return std::nullopt;
            for (std::size_t i = 0; i < live.size(); ++i)
                if (live[i].id == *id) return i;
            return std::nullopt;
        };
        auto at = [&](std::size_t i) { return std::optional<std::string_view>(live[i].position); };
        // With siblings at a0, a1 and a2, after the second means a key between a1 and a2, after
        // the third a key above a2, and before the first a key below a0.
        std::optional<std::string> key;
        if (auto i = indexOf("after_id"))
            key = keyOr(at(*i), *i + 1 < live.size() ? at(*i + 1) : std::nullopt);
        else if (auto j = indexOf("before_id"))
            key = keyOr(*j > 0 ? at(*j - 1) : std::nullopt, at(*j));
        else
            key = keyOr(live.empty() ? std::nullopt : at(live.size() - 1), std::nullopt);
        // Without a key the parent stays as it was too, so a move happens in full or not at all.
        if (!key) return;
        d->parent_id = parent;
        d->position = *key;
    }

    void complete(const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        if (!d || d->repeat) return;
        const auto under = below(d->id);
        // Copies, taken before anything changes, for the hold rule to look at.
        std::vector<TaskDoc> underDocs;
        for (const auto& id : under) underDocs.push_back(docs.at(id));
        bool cancel = false;
        if (auto it = a.find("cancel_wakes"); it != a.end() && it->second.boolValue()) cancel = *it->second.boolValue();
        // Acts only when cancel_wakes is true. If anywayWakes gives no list, both the wakes and
        // next_wake_at stay.
        auto replaceWakes = [&](TaskDoc& t) {
            if (!cancel) return;
            if (auto w = DoneHold::anywayWakes(t)) {
                t.wakes = *w;
                t.next_wake_at.reset();
            }
        };
        if (!cancel) {
            // A hold turns the completion into a snooze: the task ends up open, unpinned and due
            // on the day the hold names, and the tasks below are not touched. With cancel_wakes
            // set this check is skipped.
            if (auto h = DoneHold::hold(*d, underDocs, zone(a))) {
                d->completed = false;
                d->completed_at.reset();
                d->pinned = false;
                d->pinned_at.reset();
                d->schedule.due = snoozeOf(h->until);
                d->updated_at = ts;
                return;
            }
        }
        d->completed = true;
        d->completed_at = ts;
        raiseRead(*d);
        replaceWakes(*d);
        for (const auto& id : under) {
            TaskDoc& c = docs.at(id);
            // A task completed earlier keeps its own completed_at, and a deleted one stays as it
            // is; open tasks below either are still completed.
            if (c.completed || c.deleted_at) continue;
            c.completed = true;
            c.completed_at = ts;
            raiseRead(c);
            replaceWakes(c);
        }
    }

    // No parent at all is fine; a parent that is unknown, deleted or completed is not.
    bool unusableParent(const std::optional<std::string>& parent) const {
        if (!parent) return false;
        auto it = docs.find(*parent);
        return it == docs.end() || it->second.deleted_at || it->second.completed;
    }

    void reopen(const JSONObject& a) {
        TaskDoc* d = task(a);
        if (!d) return;
        d->completed = false;
        d->completed_at.reset();
        if (unusableParent(d->parent_id)) {
            d->parent_id.reset();
            // The parent is already cleared, so the task would now count as its own top-level
            // sibling; passing its id keeps it out.
            d->position = keyAtEnd(std::nullopt, d->id);
        }
    }

    void pin(const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        auto it = a.find("pinned");
        if (!d || it == a.end() || !it->second.boolValue()) return;
        d->pinned = *it->second.boolValue();
        // Pinning a pinned task again moves pinned_at to the new time.
        d->pinned_at = d->pinned ? std::optional<std::int64_t>(ts) : std::nullopt;
        // Dropped for pin and unpin alike, so a later wakeUp cannot bring back an older pin over
        // this choice.
        d->pin_restore.reset();
    }

    void addLink(const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        auto it = a.find("link");
        if (!d || it == a.end()) return;
        Link link;
        try {
            link = it->second.decoded<Link>();
        } catch (const std::exception&) {
            return;
        }
        for (const auto& l : d->links)
            if (l.id == link.id) return;
        d->links.push_back(link);
        d->updated_at = ts;
    }

    void read(const JSONObject& a) {
        TaskDoc* d = task(a);
        auto it = a.find("through");
        if (!d || it == a.end() || !it->second.doubleValue()) return;
        const auto n = static_cast<std::int64_t>(*it->second.doubleValue());
        // Capped at the latest output: output 50 and through 80 give 50. Without any output the
        // result is at most 0.
        const std::int64_t v = std::min(d->output_at.value_or(0), n);
        // The mark only rises, and a first mark below 1 is not stored.
        if ((d->read_output_at && *d->read_output_at >= v) || (!d->read_output_at && v < 1)) return;
        d->read_output_at = v;
    }

    static bool snoozed(const TaskDoc& d, const std::string& today) {
        // One of these modes decides alone; with no mode or another one, the due day decides.
        if (d.mode && (*d.mode == "active" || *d.mode == "snoozed" || *d.mode == "done")) return *d.mode == "snoozed";
        if (!d.schedule.due) return false;
        // Year-first days order as strings just as they do in time. A task due today is no longer
        // snoozed.
        return today < d.schedule.due->wall.substr(0, 10);
    }
    // Tells whether an event at t is newer than the last schedule edit s, which is 0 when _fm
    // holds none. With a mode, e0 counts too: e0 5 and s 8 refuse t 8 and accept t 9. Without a
    // mode e0 is ignored, and with no s any t from 1 on will do.
    static bool wakesAt(const TaskDoc& d, std::int64_t e0, std::int64_t t) {
        std::int64_t s = 0;
        if (d._fm)
            if (auto it = d._fm->find("schedule"); it != d._fm->end()) s = it->second.t;
        if (d.mode) return std::max(e0, s) < t;
        return (s >= 1 && s < t) || (s < 1 && t >= 1);
    }
    static void wakeUp(TaskDoc& d) {
        d.schedule.due.reset();
        if (d.mode) d.mode = "active";
        if (d.pin_restore) {
            // A task pinned meanwhile keeps its own pinned_at; the remembered one is dropped
            // either way.
            if (!d.pinned) {
                d.pinned = true;
                d.pinned_at = d.pin_restore;
            }
            d.pin_restore.reset();
        }
    }

    void revive(const std::string& x, std::int64_t t) {
        auto it = docs.find(x);
        if (it == docs.end()) return;
        const std::string today = Snooze::todayYmd(t, DayCalendar::device());
        const auto edited = it->second.completion_edited_at;
        // The task is changed in a copy and written back at the end only if something changed,
        // while ancestors are changed in place.
        TaskDoc copy = it->second;
        bool changed = false;
        bool reopened = false;
        bool goOn = true;
        if (copy.completed) {
            // The completion wins a tie: edited at 10, it holds against t 10 and gives way to t
            // 11. Without an edit stamp any t above 0 reopens.
            if ((!edited && t > 0) || (edited && *edited < t)) {
                copy.completed = false;
                copy.completed_at.reset();
                copy.completion_edited_at = t;
                if (copy.mode) copy.mode = "active";
                reopened = changed = true;
            } else {
                // Skips only the task's own wake-up; the ancestors are still walked.
                goOn = false;
            }
        }
        // A reopened task with a mode is active by now, so this concerns open tasks and reopened
        // ones without a mode whose due day lies ahead.
        if (goOn && snoozed(copy, today) && wakesAt(copy, edited.value_or(0), t)) {
            wakeUp(copy);
            changed = true;
        }
        bool stoppedAtParent = false;
        std::optional<std::string> up = copy.parent_id;
        // At most 20 ancestors, which also ends a loop of parents.
        for (int n = 0; up && n < 20; ++n) {
            auto p = docs.find(*up);
            if (p == docs.end() || p->second.deleted_at || p->second.completed) {
                // Only an unusable direct parent counts; one further up just ends the walk.
                stoppedAtParent = n == 0;
                break;
            }
            TaskDoc& anc = p->second;
            if (snoozed(anc, today) && wakesAt(anc, anc.completion_edited_at.value_or(0), t)) wakeUp(anc);
            up = anc.parent_id;
        }
        // Only a task reopened by this call moves to the top level; one that was already open
        // stays under its parent.
        if (stoppedAtParent && reopened) {
            copy.parent_id.reset();
            copy.position = keyAtEnd(std::nullopt, x);
            changed = true;
        }
        if (changed) docs[x] = copy;
    }

    void start(const JSONObject& a, std::int64_t ts) {
        const std::string* id = text(a, "task_id");
        if (!id) return;
        if (const TaskDoc* d = task(a); d && d->agent_intent) {
            const AgentIntent& i = *d->agent_intent;
            // Checked before revive, so a start older than the last stop does not reopen the task.
            // A stopped intent without stop_at uses its own time.
            if (i.stop_at ? ts < *i.stop_at : i.stopped ? ts < i.at : ts < 0) return;
        }
        revive(*id, ts);
        TaskDoc* d = task(a);
        if (!d) return;
        // A start older than the current intent leaves the agent fields alone, yet what revive did
        // above stays.
        if ((!d->agent_intent && ts < 0) || (d->agent_intent && ts < d->agent_intent->at)) return;
        if (d->agent_state != AgentState::running) d->agent_state = AgentState::queued;
        // Carries the last stop into the new intent: after a stop at 30 and a start at 40, a late
        // start at 25 is still refused before it can revive anything.
        std::optional<std::int64_t> stopAt;
        if (d->agent_intent)
            stopAt = d->agent_intent->stop_at ? d->agent_intent->stop_at
                : d->agent_intent->stopped    ? std::optional<std::int64_t>(d->agent_intent->at)
                                              : std::nullopt;
        const std::string* run = text(a, "run_id");
        d->agent_intent = AgentIntent{run ? *run : std::string(), ts, false, stopAt};
    }

    void stop(const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        if (!d) return;
        // At equal times the stop goes through.
        if (d->agent_intent ? ts < d->agent_intent->at : ts < 0) return;
        const std::string* run = text(a, "run_id");
        // A stop that names no run keeps the run of the current intent.
        const std::string runId = run ? *run : d->agent_intent ? d->agent_intent->run_id : std::string();
        const std::int64_t stopAt =
            std::max(d->agent_intent ? d->agent_intent->stop_at.value_or(0) : std::int64_t(0), ts);
        d->agent_state = AgentState::stopped;
        d->agent_intent = AgentIntent{runId, ts, true, stopAt};
    }

    void wake(MutationVerb verb, const JSONObject& a, std::int64_t ts) {
        TaskDoc* d = task(a);
        if (!d) return;
        const DayCalendar tz = zone(a);
        const std::string today = WakeOps::localDay(ts, tz);
        // These verbs must be newer than the last completion edit, or at least 1 when there is
        // none; removing wakes is exempt.
        if (verb != MutationVerb::wakeRemove && (d->completion_edited_at ? *d->completion_edited_at >= ts : ts < 1))
            return;
        const WakeOps::Model model = WakeOps::model(*d, today);
        std::optional<WakeOps::Model> next;
        if (verb == MutationVerb::taskMode) {
            const std::string* mode = text(a, "mode");
            // A result from check means the mode does not go with the task's wakes, and the verb
            // is dropped.
            if (!mode || WakeModel::check(*mode, model.wakes)) return;
            next = WakeOps::Model{*mode, model.wakes};
        } else if (verb == MutationVerb::taskWakeUp) {
            next = model;
            if (next->mode == "snoozed") next->mode = "active";
        } else if (verb == MutationVerb::taskSnooze) {
            const std::string* day = text(a, "day");
            if (!day) return;
            // The wake id comes from the task id and the day alone, so the time of the request has
            // no part in it.
            next = WakeOps::snoozeUntil(model, *day, WakeOps::derivedWakeId(d->id, "snooze:" + *day), d->id, tz, ts)
                       .model();
        } else {
            // No wake_ids array leaves this nullopt, which is distinct from an empty list; entries
            // that are not strings are skipped.
            std::optional<std::vector<std::string>> ids;
            if (auto it = a.find("wake_ids"); it != a.end() && it->second.arrayValue()) {
                ids.emplace();
                for (const auto& v : *it->second.arrayValue())
                    if (v.stringValue()) ids->push_back(*v.stringValue());
            }
            bool all = false;
            if (auto it = a.find("all"); it != a.end() && it->second.boolValue()) all = *it->second.boolValue();
            next = WakeOps::remove(model, ids, all).model();
        }
        if (!next) return;
        const std::string id = d->id;
        if (verb == MutationVerb::taskMode && next->mode == "done") {
            // Gathers first and changes later: one pending wake on an open task below refuses the
            // whole verb with nothing altered.
            std::vector<std::string> open;
            for (const auto& c : below(id)) {
                const TaskDoc& t = docs.at(c);
                if (t.completed || t.deleted_at) continue;
                if (!WakeModel::pending(t.wakes).empty()) return;
                open.push_back(c);
            }
            for (const auto& c : open) {
                TaskDoc& t = docs.at(c);
                // Each task below keeps its own wakes and takes only the mode from the verb.
                t = WakeOps::apply(WakeOps::Model{"done", t.wakes.value_or(std::vector<TaskWake>{})}, t, tz, ts);
                raiseRead(t);
            }
        }
        TaskDoc& t = docs.at(id);
        t = WakeOps::apply(*next, t, tz, ts);
        if (next->mode == "done") raiseRead(t);
    }
};

}  // namespace quillmere::core::testsupport
