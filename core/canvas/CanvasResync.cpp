/*
 * Small stateless rules for canvas syncing: how long to wait before subscribing again, when a
 * revision has moved without a later update, and which sequence number to resume from.
 */
#include "core/canvas/CanvasResync.h"

#include <algorithm>
#include <cmath>

namespace quillmere::core {

double CanvasResync::resubscribeDelay(std::int64_t attempt) {
    // In floating point and capped before it can grow: any attempt counter is safe.
    const double exponent = attempt <= 1 ? 0.0 : static_cast<double>(std::min<std::int64_t>(attempt - 1, 16));
    // Attempt 4 waits 8; attempt 6 would give 32 and is cut to 30.
    return std::min(std::pow(2.0, exponent), 30.0);
}

bool CanvasResync::revStalled(std::int64_t revMovedAt, std::optional<std::int64_t> lastUpdateAt) {
    return !lastUpdateAt || *lastUpdateAt < revMovedAt;
}

std::int64_t CanvasCatchUp::trustedMark(std::int64_t saved, std::int64_t version) {
    return version >= metaVersion ? saved : 0;
}

std::int64_t CanvasCatchUp::fromSeq(std::int64_t mark) { return mark > rewind ? mark - rewind : 0; }

std::optional<std::int64_t> CanvasCatchUp::confirmedMark(bool fromCache, const std::vector<Entry>& entries) {
    // Cached entries confirm nothing, and neither do entries whose write is still pending.
    if (fromCache) return std::nullopt;
    std::optional<std::int64_t> best;
    for (const auto& e : entries)
        if (!e.pendingWrite && (!best || e.seq > *best)) best = e.seq;
    return best;
}

}  // namespace quillmere::core
