#pragma once
// When a live canvas subscribes again to its task's stream of updates, and from which sequence mark
// it catches up. Sequence numbers are their writer's clock in milliseconds since 1970. The client keeps
// the attempt counter, the times and the saved mark.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::core {

namespace CanvasResync {

// Published for the client's subscription logic; nothing in the library reads them.
inline constexpr double minGap = 1.5;
inline constexpr double revGrace = 3.0;

// Seconds before subscribing again: 2^(attempt - 1), at least 1 and at most 30.
double resubscribeDelay(std::int64_t attempt);

// True when no update came, or the last one came before the revision was seen to move.
bool revStalled(std::int64_t revMovedAt, std::optional<std::int64_t> lastUpdateAt);

}  // namespace CanvasResync

namespace CanvasCatchUp {

inline constexpr std::int64_t rewind = 60000;
inline constexpr std::int64_t metaVersion = 2;

struct Entry {
    std::int64_t seq = 0;
    bool pendingWrite = false;
};

// A mark saved by older rules (version below 2) is not trusted: reading starts from the beginning.
std::int64_t trustedMark(std::int64_t saved, std::int64_t version);
// Where a catch-up read starts: a minute before the mark, never below 0.
std::int64_t fromSeq(std::int64_t mark);
// The largest confirmed sequence of a batch that did not come from the local cache.
std::optional<std::int64_t> confirmedMark(bool fromCache, const std::vector<Entry>& entries);

}  // namespace CanvasCatchUp

}  // namespace quillmere::core
