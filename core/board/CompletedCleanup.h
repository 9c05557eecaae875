#pragma once
// Which completed tasks a cleanup clears (all, those with a blank canvas, or those idle for a week),
// never a task held by a pending wake below it as old, and never a parent while a child of it stays;
// and the rule by which a client counts itself offline.
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace CompletedCleanup {

enum class Kind { all, empty, old };
inline constexpr std::int64_t oldAfterMs = 604'800'000;

std::string_view toString(Kind kind);
std::optional<Kind> kindFromString(std::string_view text);

bool hasBlankCanvas(const TaskDoc& task);
std::int64_t lastActivity(const TaskDoc& task);
bool isOld(const TaskDoc& task, std::int64_t now);
// Whether a task, or a task below it among the non-deleted tasks of `all`, has a pending wake.
std::function<bool(const TaskDoc&)> wakeHold(const std::vector<TaskDoc>& all);
// The candidates to clear, in candidate order. `all` is the whole board (the candidates when empty):
// every ancestor of one of its non-deleted tasks that is not being cleared stays.
std::vector<TaskDoc> set(
    const std::vector<TaskDoc>& tasks, Kind kind, std::int64_t now, const std::vector<TaskDoc>& all);
// Seconds since 1970 as milliseconds, rounded half away from zero.
std::int64_t nowMs(double secondsSince1970);

}  // namespace CompletedCleanup

// Offline while the network path is down or after two failures in a row.
struct Connectivity {
    bool pathOnline = true;
    std::int64_t consecutiveFailures = 0;

    bool isOffline() const { return !pathOnline || consecutiveFailures >= 2; }
    void reportSuccess() { consecutiveFailures = 0; }
    void reportFailure() {
        if (consecutiveFailures < INT64_MAX) ++consecutiveFailures;
    }
    bool operator==(const Connectivity&) const = default;
};

}  // namespace quillmere::core
