#include "core/board/CompletedCleanup.h"

#include "core/documents/JSONNumber.h"
#include "core/text/TextRules.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quillmere::core::CompletedCleanup {

namespace {

bool hasPendingWake(const TaskDoc& task) {
    return task.wakes &&
        std::any_of(task.wakes->begin(), task.wakes->end(), [](const TaskWake& w) { return w.state == "pending"; });
}

}  // namespace

std::string_view toString(Kind kind) {
    switch (kind) {
    case Kind::all: return "all";
    case Kind::empty: return "empty";
    case Kind::old: return "old";
    }
    return "all";
}

std::optional<Kind> kindFromString(std::string_view text) {
    for (Kind k : {Kind::all, Kind::empty, Kind::old})
        if (toString(k) == text) return k;
    return std::nullopt;
}

bool hasBlankCanvas(const TaskDoc& task) {
    return task.canvas_text && text::trimmedWhitespace(*task.canvas_text).empty();
}

std::int64_t lastActivity(const TaskDoc& task) {
    return std::max({task.updated_at, task.user_touched_at.value_or(0), task.completed_at.value_or(0)});
}

bool isOld(const TaskDoc& task, std::int64_t now) {
    std::int64_t limit = 0;
    if (__builtin_sub_overflow(now, oldAfterMs, &limit)) return false;
    return lastActivity(task) < limit;
}

std::int64_t nowMs(double secondsSince1970) {
    return toInt64(secondsSince1970 * 1000.0, IntRounding::halfAwayFromZero).value_or(0);
}

std::function<bool(const TaskDoc&)> wakeHold(const std::vector<TaskDoc>& all) {
    // Held is reachability: a task is held when a pending wake lies on it or on any task whose
    // chain of parents, through non-deleted tasks of `all`, reaches it. Marking upwards from every
    // pending wake once gives the answer for every task without walking a subtree per question.
    std::unordered_map<std::string, std::vector<std::size_t>> byId;  // non-deleted tasks with a parent
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].deleted_at && all[i].parent_id) byId[all[i].id].push_back(i);
    auto heldBelow = std::make_shared<std::unordered_set<std::string>>();
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].deleted_at && all[i].parent_id && hasPendingWake(all[i])) stack.push_back(i);
    while (!stack.empty()) {
        const TaskDoc& child = all[stack.back()];
        stack.pop_back();
        if (!heldBelow->insert(*child.parent_id).second) continue;
        if (auto it = byId.find(*child.parent_id); it != byId.end())
            stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    return [heldBelow](const TaskDoc& task) { return hasPendingWake(task) || heldBelow->contains(task.id); };
}

std::vector<TaskDoc> set(
    const std::vector<TaskDoc>& tasks, Kind kind, std::int64_t now, const std::vector<TaskDoc>& all) {
    const std::vector<TaskDoc>& board = all.empty() ? tasks : all;
    std::vector<char> selected(tasks.size(), 0);
    if (kind == Kind::all) {
        std::fill(selected.begin(), selected.end(), 1);
    } else if (kind == Kind::empty) {
        for (std::size_t i = 0; i < tasks.size(); ++i) selected[i] = hasBlankCanvas(tasks[i]);
    } else {
        const auto held = wakeHold(board);
        for (std::size_t i = 0; i < tasks.size(); ++i) selected[i] = isOld(tasks[i], now) && !held(tasks[i]);
    }

    std::unordered_set<std::string_view> cleared;
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (selected[i]) cleared.insert(tasks[i].id);
    // Parents by id, over the candidates and the board, for the walks up.
    std::unordered_map<std::string_view, const TaskDoc*> byId;
    for (const TaskDoc& task : board) byId.emplace(task.id, &task);
    for (const TaskDoc& task : tasks) byId.emplace(task.id, &task);

    // Every ancestor of a task that stays is kept. A walk stops at an id already kept: the walk that
    // kept it went on to its ancestors already.
    std::unordered_set<std::string_view> kept;
    auto keepAncestors = [&](const TaskDoc& start) {
        std::unordered_set<std::string_view> met{start.id};
        const std::optional<std::string>* parent = &start.parent_id;
        while (*parent) {
            const std::string_view id = **parent;
            if (!met.insert(id).second || !kept.insert(id).second) break;
            auto it = byId.find(id);
            if (it == byId.end()) break;
            parent = &it->second->parent_id;
        }
    };
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (!selected[i]) keepAncestors(tasks[i]);
    for (const TaskDoc& task : board)
        if (!task.deleted_at && !cleared.contains(task.id)) keepAncestors(task);

    std::vector<TaskDoc> out;
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (selected[i] && !kept.contains(tasks[i].id)) out.push_back(tasks[i]);
    return out;
}

}  // namespace quillmere::core::CompletedCleanup
