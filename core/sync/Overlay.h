#pragma once
// The optimistic overlay: the server's task documents as the user should see them now, with every
// pending mutation of the client projected over them verb by verb; and the rules that retire settled
// mutations, sweep old verdicts, list creations that never appeared and make placeholder tasks.
// Pure: every operation reads only its arguments (and, in the send step, the wall clock; where a
// "today" or "tz" argument is missing, the device's calendar).
#include "core/documents/JSONValue.h"
#include "core/documents/Mutation.h"
#include "core/documents/TaskDoc.h"
#include "core/sync/Outbox.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace Overlay {

using TaskMap = std::map<std::string, TaskDoc, std::less<>>;
using TimeMap = std::map<std::string, std::int64_t, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;
// Milliseconds since 1970; the send step reads it.
using WallClock = std::function<std::int64_t()>;

std::int64_t systemNowMs();

// The 20 members every projected new task starts from.
JSONObject creationDefaults(std::int64_t ts);

TaskMap project(const TaskMap& server, const std::vector<PendingMutation>& pending, const IdSet& sending,
    const TimeMap& sendTimes, const TimeMap& held, const TimeMap& heldReads, const WallClock& wallClock = systemNowMs);

// Every document below the root, level by level; each once, the root never, whatever loops the
// parent links make.
std::vector<TaskDoc> descendants(const TaskMap& tasks, std::string_view rootId);

const std::set<MutationVerb>& TASK_VERBS();

std::vector<PendingMutation> retire(
    const std::vector<PendingMutation>& pending, std::int64_t deliveryTs, const TaskMap& server);
std::vector<PendingMutation> sweepAcked(const std::vector<PendingMutation>& pending, std::int64_t now,
    std::int64_t maxAgeMs, std::int64_t taskMaxAgeMs, const IdSet& keeping);
std::set<std::string> unconfirmedCreates(
    const std::vector<PendingMutation>& pending, const TaskMap& serverTasks, std::int64_t now, std::int64_t minAgeMs);
std::optional<TaskDoc> standIn(std::string_view id, std::string_view title, std::string_view home, std::int64_t ts);

}  // namespace Overlay

// The last projection, kept under a key of the caller's revision, the sending set and the send times.
class EffectiveMemo {
public:
    struct Key {
        std::int64_t rev = 0;
        Overlay::IdSet sending;
        Overlay::TimeMap sendTimes;
        bool operator==(const Key&) const = default;
    };

    EffectiveMemo() = default;

    const Overlay::TaskMap& value(const Key& key, const std::function<Overlay::TaskMap()>& project);
    void reset();
    std::int64_t projections() const noexcept { return projections_; }

    // The overlay's projection plus each placeholder whose id the projection lacks.
    static Overlay::TaskMap project(const Overlay::TaskMap& server, const std::vector<PendingMutation>& pending,
        const Overlay::IdSet& sending, const Overlay::TimeMap& sendTimes, const Overlay::TimeMap& held,
        const Overlay::TimeMap& heldReads, const Overlay::TaskMap& standIns,
        const Overlay::WallClock& wallClock = Overlay::systemNowMs);

    bool operator==(const EffectiveMemo&) const = default;

private:
    std::optional<Key> key_;
    Overlay::TaskMap cached_;
    std::int64_t projections_ = 0;
};

}  // namespace quillmere::core
