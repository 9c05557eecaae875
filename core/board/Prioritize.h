#pragma once
// The client side of prioritizing a board: the status line and activity log of a job, the report of
// what a finished job did, its failure sentence, the range offered for the target, how many nested
// tasks could be lifted to the top, when an undo is offered and when a job still sweeps the board.
#include "core/board/BoardModel.h"
#include "core/documents/Prioritize.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::Prioritize {

inline constexpr std::int64_t targetCap = 30;

enum class LogState { waiting, running, done, undone, failed };
std::string_view toString(LogState state);
std::optional<LogState> logStateFromString(std::string_view text);

struct LogView {
    LogState state = LogState::waiting;
    std::string title;
    std::vector<PrioritizeLogLine> lines;
    bool operator==(const LogView&) const = default;
};

struct ClosedRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const ClosedRange&) const = default;
};

// "Zero" to "Twelve", other numbers in digits.
std::string numberWord(std::int64_t n);
// Minutes, ":" and two digits of seconds, from a duration in ms.
std::string clock(std::int64_t durationMs);
// "just now", "5 min ago", "2 hours ago", ...
std::string ago(std::int64_t durationMs);
std::string reportSentence(const std::optional<PrioritizeSummary>& summary);
std::string failureSentence(const PrioritizeJobDoc& job);
// `work`: the job waits for the user's own computer rather than a shared worker.
LogView logView(const PrioritizeJobDoc& job, std::int64_t now, bool work);
std::optional<ClosedRange> targetBounds(std::int64_t active, std::int64_t liftable);
// The unpinned tasks below the active top-level tasks, stopping at pinned ones.
std::int64_t liftable(const BoardModel& board);
bool canUndo(const std::optional<PrioritizeJobDoc>& job, std::int64_t now);
bool isSweeping(const std::optional<PrioritizeJobDoc>& job, std::int64_t now);
std::string undoLabel(std::int64_t finishedAt, std::int64_t now);
// The http or https address of a spoken summary at the head of a canvas text.
std::optional<std::string> summaryAudioURL(const std::optional<std::string>& canvasText);

}  // namespace quillmere::core::Prioritize
