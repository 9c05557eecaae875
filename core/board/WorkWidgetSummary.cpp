#include "core/board/WorkWidgetSummary.h"

#include "core/text/TextOrder.h"
#include "core/board/Unread.h"

#include <unordered_set>

namespace quillmere::core {

namespace {

void add(WorkWidgetSummary::Bucket& bucket, const std::string& id) {
    ++bucket.count;
    if (!bucket.firstId) bucket.firstId = id;
}

}  // namespace

WorkWidgetSummary WorkWidgetSummary::board(const BoardModel& board, std::string_view today) {
    WorkWidgetSummary out;
    std::unordered_set<std::string> seen;
    auto consider = [&](const TaskDoc& task) {
        if (!seen.insert(task.id).second || task.completed) return;
        if (Unread::isWorking(task)) add(out.working, task.id);
        if (task.agent_state == AgentState::awaiting_input) add(out.waiting, task.id);
        if (Unread::isUnread(task)) add(out.unread, task.id);
        if (task.schedule.deadline && TextOrder::compare(*task.schedule.deadline, today) <= 0) add(out.due, task.id);
    };
    for (const BoardRow& row : board.flattened(board.pinned)) consider(row.task);
    for (const BoardRow& row : board.flattened(board.active)) consider(row.task);
    for (const TaskDoc& task : board.snoozed) consider(task);
    out.open = static_cast<std::int64_t>(board.pinned.size() + board.active.size());

    if (const auto first = board.firstActiveTask()) {
        Top top;
        top.id = first->id;
        if (first->color && first->highlight()) top.color = *first->color;
        top.pose = Unread::isWorking(*first)                   ? "working"
            : first->agent_state == AgentState::awaiting_input ? "needs-you"
                                                               : "idle";
        top.unread = Unread::isUnread(*first);
        out.top = std::move(top);
    }
    return out;
}

std::optional<std::string> WorkWidgetSummary::mostUrgentId() const {
    if (waiting.firstId) return waiting.firstId;
    if (unread.firstId) return unread.firstId;
    if (due.firstId) return due.firstId;
    if (top) return top->id;
    return std::nullopt;
}

}  // namespace quillmere::core
