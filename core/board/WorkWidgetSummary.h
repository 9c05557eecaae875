#pragma once
// A board condensed to the few numbers and ids a small status widget shows: how many open tasks are
// working, waiting for the user, unread or due, how many top-level tasks are open, the task at the
// head of the board and the task a tap opens.
#include "core/board/BoardModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core {

struct WorkWidgetSummary {
    struct Bucket {
        std::int64_t count = 0;
        std::optional<std::string> firstId;  // the first task counted, in board order
        bool operator==(const Bucket&) const = default;
    };
    struct Top {
        std::string id;
        std::optional<std::string> color;  // one of the five board colours, else absent
        std::string pose;                  // "working", "needs-you" or "idle"
        bool unread = false;
        bool operator==(const Top&) const = default;
    };

    Bucket working;
    Bucket waiting;
    Bucket unread;
    Bucket due;
    std::int64_t open = 0;
    std::optional<Top> top;

    static WorkWidgetSummary board(const BoardModel& board, std::string_view today);
    // The waiting task, else the unread one, else the due one, else the top task.
    std::optional<std::string> mostUrgentId() const;
    bool operator==(const WorkWidgetSummary&) const = default;
};

}  // namespace quillmere::core
