#pragma once
// The board's four sections (pinned, active, snoozed, completed) and the children each task shows,
// fixed alike for every client from the user's task documents and today's day. Two models compare
// equal when they draw the same, so a view can tell from the comparison whether it must redraw.
// Every walk over parent links keeps a visited set, so a looping or very deep tree still ends and
// nothing recurses over it.
#include "core/documents/DayCalendar.h"
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

struct BoardRow {
    TaskDoc task;
    std::int64_t depth = 0;

    const std::string& id() const { return task.id; }
    bool operator==(const BoardRow&) const = default;
};

struct BoardModel {
    std::vector<TaskDoc> pinned;     // top-level pinned open tasks, in board order
    std::vector<TaskDoc> active;     // top-level unpinned open tasks, in board order
    std::vector<TaskDoc> snoozed;    // snoozed tasks of any depth, in snooze order
    std::vector<TaskDoc> completed;  // completed tasks of any depth, newest completion first
    // The absent key: every top-level task that is not deleted; a task id: the children shown under it.
    std::map<std::optional<std::string>, std::vector<TaskDoc>> byParent;

    BoardModel() = default;
    // `zone` is the calendar in which a due day's midnight orders the snoozed tasks.
    BoardModel(
        const std::vector<TaskDoc>& tasks, std::string_view today, const DayCalendar& zone = DayCalendar::device());
    BoardModel(const std::map<std::string, TaskDoc, std::less<>>& tasks, std::string_view today,
        const DayCalendar& zone = DayCalendar::device());

    // Each task of the list at depth 0 followed, depth first, by the children it shows.
    std::vector<BoardRow> flattened(const std::vector<TaskDoc>& list) const;
    std::vector<TaskDoc> descendants(std::string_view id) const;
    bool snoozedUnread(const TaskDoc& task) const;
    std::vector<TaskDoc> snoozedUnreadTasks() const;
    bool snoozedHasUnread() const;
    std::optional<TaskDoc> firstActiveTask() const;

    // Whether two documents draw the same: only the fields the board shows take part.
    static bool drawsSame(const TaskDoc& a, const TaskDoc& b);
    friend bool operator==(const BoardModel& a, const BoardModel& b);

    // The status that places a task: "snoozed" exactly when the wake model's mode says so.
    static bool isSnoozed(const TaskDoc& task, std::string_view today);

private:
    const std::vector<TaskDoc>* childrenOf(std::string_view id) const;
    // Visits the descendants of `id` in pre-order; stops early when `visit` returns true.
    template <class F> bool walkDescendants(std::string_view id, F&& visit) const;
};

}  // namespace quillmere::core
