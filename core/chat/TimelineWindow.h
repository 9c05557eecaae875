// The chat's window over a task's conversation: when to load older items by itself, when to offer
// a button for them and what it says, how many items are unloaded, and which pages to fetch next,
// backwards across run boundaries. LatestReply picks the newest complete answer of the assistant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core {

namespace TimelineWindow {

inline constexpr std::int64_t TIMELINE_RUNS = 25;
inline constexpr std::int64_t RECENT_MS = 1'200'000;
inline constexpr std::int64_t MIN_VISIBLE = 60;
inline constexpr std::int64_t MAX_VISIBLE = 400;
inline constexpr std::int64_t PAGE_ITEMS = 200;
inline constexpr std::int64_t MIN_HIDE = 100;

// What the view holds now.
struct Loaded {
    std::int64_t count = 0;
    std::int64_t oldestTs = 0;
    std::int64_t newestTs = 0;
    std::int64_t remaining = 0;
    bool operator==(const Loaded&) const = default;
};

// One run of the conversation; a run list is ordered oldest run first.
struct RunMeta {
    std::string id;
    std::int64_t itemCount = 0;
    bool operator==(const RunMeta&) const = default;
};

// How far back the window reaches: items 1 up to seqFloor - 1 of run runIdx are still unloaded;
// (number of runs, 1) is a window that holds nothing yet.
struct Cursor {
    std::int64_t runIdx = 0;
    std::int64_t seqFloor = 1;
    bool operator==(const Cursor&) const = default;
};

// Item numbers n with from <= n < to.
struct SeqPage {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const SeqPage&) const = default;
};

struct Fetch {
    std::string runId;
    SeqPage page;
    bool operator==(const Fetch&) const = default;
};

struct BackwardPage {
    std::vector<Fetch> fetches;  // oldest first
    Cursor cursor;
    bool operator==(const BackwardPage&) const = default;
};

bool needsMore(const Loaded& loaded);
bool showLoadEarlier(const Loaded& loaded);
std::string loadEarlierLabel(std::int64_t remaining);
// Thousands separated by ","; a negative number is its magnitude's text after "-".
std::string grouped(std::int64_t n);
// Saturates at the largest 64-bit value rather than overflow.
std::int64_t remainingFrom(const std::vector<RunMeta>& runs, const Cursor& cursor);
// A cursor past the run list reads as the empty window (number of runs, 1), so nothing outside the
// list is ever named.
BackwardPage planBackwardPage(const std::vector<RunMeta>& runs, const Cursor& cursor, std::int64_t want);

}  // namespace TimelineWindow

// One transcript item as LatestReply sees it.
struct ReplyCandidate {
    std::int64_t seq = 0;
    std::string kind;
    std::optional<std::string> role;
    std::optional<std::string> status;
    std::optional<std::string> text;
    std::optional<std::string> via;
    std::optional<bool> retracted;
    bool operator==(const ReplyCandidate&) const = default;
};

namespace LatestReply {

std::optional<std::size_t> pickIndex(const std::vector<ReplyCandidate>& candidates);
std::optional<ReplyCandidate> pick(const std::vector<ReplyCandidate>& candidates);

}  // namespace LatestReply

}  // namespace quillmere::core
