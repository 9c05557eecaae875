// The plain records the voice desk exchanges with its client: a task's snapshot, the board's rows
// for search, a task's latest run and its items, what a run waits on, and the loop behind the desk's clock.
// Times are milliseconds since 1970 as doubles; lengths count UTF-16 units.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

// What a run waits on: an approval (detail names the tool, input is its input) or a question.
struct PendingAsk {
    std::string run_id;
    std::int64_t seq = 0;
    std::string kind;
    std::string detail;
    std::optional<std::string> input;

    bool operator==(const PendingAsk&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("run_id", &PendingAsk::run_id), required("seq", &PendingAsk::seq),
            required("kind", &PendingAsk::kind), required("detail", &PendingAsk::detail),
            optional("input", &PendingAsk::input));
    }
};

// A task as the voice desk reads it.
struct DeviceSnapshot {
    struct Subtask {
        std::string id;
        std::string title;
        bool completed = false;

        bool operator==(const Subtask&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("id", &Subtask::id), required("title", &Subtask::title),
                required("completed", &Subtask::completed));
        }
    };

    struct Message {
        std::string role;  // "user" or "assistant"
        std::string text;

        bool operator==(const Message&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("role", &Message::role), required("text", &Message::text));
        }
    };

    std::string id;
    std::string title;
    bool completed = false;
    std::optional<std::string> agent_state;
    std::vector<Subtask> subtasks;
    std::string canvas_text;
    std::vector<Message> recent;  // oldest first
    std::optional<PendingAsk> pending;

    bool operator==(const DeviceSnapshot&) const = default;
    static auto wireFields() {
        using namespace wire;
        using S = DeviceSnapshot;
        return fields(required("id", &S::id), required("title", &S::title), required("completed", &S::completed),
            optional("agent_state", &S::agent_state), required("subtasks", &S::subtasks),
            required("canvas_text", &S::canvas_text), required("recent", &S::recent), optional("pending", &S::pending));
    }
};

// One board row for the desk's search.
struct BoardTask {
    std::string id;
    std::string title;
    bool completed = false;
    std::optional<std::string> agent_state;
    std::optional<std::string> parent_id;
    bool deleted = false;
    double updated_at = 0;

    bool operator==(const BoardTask&) const = default;
    static auto wireFields() {
        using namespace wire;
        using B = BoardTask;
        return fields(required("id", &B::id), required("title", &B::title), required("completed", &B::completed),
            optional("agent_state", &B::agent_state), optional("parent_id", &B::parent_id),
            optional("deleted", &B::deleted, false), required("updated_at", &B::updated_at));
    }
};

// A task's latest run, built by the client.
struct DeviceRun {
    std::string id;
    std::string state;
    std::optional<std::string> cli_session_id;
    std::optional<std::string> ended_reason;
    std::optional<double> ended_at;
    std::optional<std::int64_t> pending_seq;
    std::optional<std::int64_t> background_count;

    bool operator==(const DeviceRun&) const = default;

    bool isWorking() const;
    bool isLive() const;
};

// One item of a run's log, built by the client.
struct DeviceItem {
    std::int64_t seq = 0;
    std::string kind;
    std::optional<std::string> role;
    std::optional<std::string> status;
    std::optional<std::string> text;
    std::optional<std::string> title;
    std::optional<std::string> tool_subtype;
    std::optional<std::string> approval_tool;
    std::optional<std::string> approval_input;
    std::optional<std::string> question;
    double ts_start = 0;

    bool operator==(const DeviceItem&) const = default;

    // The question or approval the run waits on, read from the first item with its pending seq.
    static std::optional<PendingAsk> pending(const std::optional<DeviceRun>& run, const std::vector<DeviceItem>& items);
    // The newest finished chat messages (at most recentMessages), oldest first.
    static std::vector<DeviceSnapshot::Message> recent(const std::vector<DeviceItem>& items);
};

// The client's main loop as the desk's clock needs it: an action run once after a whole number of
// milliseconds on a monotonic clock, unless cancelled first.
class DeskMainLoop {
public:
    using Timer = std::uint64_t;
    virtual ~DeskMainLoop() = default;
    virtual Timer runAfter(std::int64_t milliseconds, std::function<void()> action) = 0;
    virtual void cancel(Timer timer) = 0;
};

}  // namespace quillmere::core
