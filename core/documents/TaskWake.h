#pragma once
// The time records nested in a task document: its wakes, the repeat of a wake and of a task, the
// recurrence that produced it, and its schedule. A damaged wake never makes the task unreadable.
#include "core/documents/Cadence.h"
#include "core/documents/Schema.h"
#include "core/documents/WireCoding.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::core {

struct WakeRepeat {
    Cadence cadence{};
    std::optional<std::string> until{};

    bool operator==(const WakeRepeat&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("cadence", &WakeRepeat::cadence), optional("until", &WakeRepeat::until));
    }
};

// Read leniently field by field and never fails: a member of the wrong type counts as absent; a wake
// without a readable id gets a fresh upper-case UUID, one without a readable time gets at 0 and the
// state "unknown", so the caller can tell it from a real pending wake.
struct TaskWake {
    using WakeRepeat = core::WakeRepeat;

    std::string id{};
    std::int64_t at = 0;
    std::optional<std::string> key{};
    std::string reason{};
    std::string note{};
    std::optional<std::int64_t> created_at{};
    std::optional<std::string> set_by_run{};
    std::optional<std::string> set_by_task{};
    std::string state = "pending";
    std::optional<std::int64_t> fired_at{};
    std::optional<std::string> run_id{};
    std::optional<std::int64_t> attempts{};
    std::optional<std::string> error{};
    std::optional<std::string> day{};
    std::optional<WakeRepeat> repeat{};
    std::optional<bool> agent{};
    std::optional<std::string> set_by{};

    bool operator==(const TaskWake&) const = default;

    static constexpr bool wireAcceptsAnyValue = true;
    static auto wireFields() {
        using namespace wire;
        using W = TaskWake;
        return fields(lenient("id", &W::id, std::string()), lenient<RoundedInt64>("at", &W::at, 0),
            lenient("key", &W::key), lenient("reason", &W::reason, std::string()),
            lenient("note", &W::note, std::string()), lenient<RoundedInt64>("created_at", &W::created_at),
            lenient("set_by_run", &W::set_by_run), lenient("set_by_task", &W::set_by_task),
            lenient("state", &W::state, std::string("pending")), lenient<RoundedInt64>("fired_at", &W::fired_at),
            lenient("run_id", &W::run_id), lenient("attempts", &W::attempts), lenient("error", &W::error),
            lenient("day", &W::day), lenient("repeat", &W::repeat), lenient("agent", &W::agent),
            lenient("set_by", &W::set_by));
    }
    static void wireFinish(TaskWake& wake, const JSONObject& source);
};

// Strict but for auto_run, which reads false when absent or null and is always written.
struct TaskRepeat {
    Cadence cadence{};
    bool auto_run = false;
    std::optional<std::string> last_done_on{};
    std::optional<std::string> last_run_on{};

    bool operator==(const TaskRepeat&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("cadence", &TaskRepeat::cadence), optional("auto_run", &TaskRepeat::auto_run, false),
            optional("last_done_on", &TaskRepeat::last_done_on), optional("last_run_on", &TaskRepeat::last_run_on));
    }
};

struct RecurrenceRef {
    std::string rule_id{};
    std::string fired_on{};

    bool operator==(const RecurrenceRef&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("rule_id", &RecurrenceRef::rule_id), required("fired_on", &RecurrenceRef::fired_on));
    }
};

// Every key optional on reading; all four are always written, null when none.
struct Schedule {
    std::optional<WallTime> start{};
    std::optional<WallTime> due{};
    std::optional<std::string> deadline{};
    std::optional<std::string> rrule{};

    bool operator==(const Schedule&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(nullable("start", &Schedule::start), nullable("due", &Schedule::due),
            nullable("deadline", &Schedule::deadline), nullable("rrule", &Schedule::rrule));
    }
};

}  // namespace quillmere::core
