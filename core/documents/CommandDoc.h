#pragma once
// A shell command that the user runs on their own Mac from a chat code block: one cloud document
// per command under the task ("users/<uid>/tasks/<taskId>/commands/<commandId>"). The Mac claims a
// queued command, runs it, streams its output and input requests into the document and records how
// it ended. Reading is lenient field by field, so a damaged document still shows as a failed command.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

// Neither enumeration has a catch-all case: decoded alone, an unknown text fails; inside a
// CommandDoc an unknown state reads as failed and an unknown error as lost.
enum class CommandState { queued, running, succeeded, failed, stopped };
enum class CommandError { expired, timeout, spawn_failed, lost, busy, no_input };

}  // namespace quillmere::core

template <> struct quillmere::core::wire::EnumTable<quillmere::core::CommandState> {
    using E = quillmere::core::CommandState;
    static constexpr std::array entries{std::pair{E::queued, std::string_view("queued")},
        std::pair{E::running, std::string_view("running")}, std::pair{E::succeeded, std::string_view("succeeded")},
        std::pair{E::failed, std::string_view("failed")}, std::pair{E::stopped, std::string_view("stopped")}};
    static constexpr std::optional<E> fallback = std::nullopt;
};

template <> struct quillmere::core::wire::EnumTable<quillmere::core::CommandError> {
    using E = quillmere::core::CommandError;
    static constexpr std::array entries{std::pair{E::expired, std::string_view("expired")},
        std::pair{E::timeout, std::string_view("timeout")},
        std::pair{E::spawn_failed, std::string_view("spawn_failed")}, std::pair{E::lost, std::string_view("lost")},
        std::pair{E::busy, std::string_view("busy")}, std::pair{E::no_input, std::string_view("no_input")}};
    static constexpr std::optional<E> fallback = std::nullopt;
};

namespace quillmere::core {

// Every case, in declaration order.
inline constexpr CommandError allCommandErrors[] = {CommandError::expired, CommandError::timeout,
    CommandError::spawn_failed, CommandError::lost, CommandError::busy, CommandError::no_input};

// The chat code block a command came from.
struct CommandSource {
    std::string run_id;
    std::int64_t seq = 0;
    std::int64_t block = 0;  // index of the code block within the message
    bool operator==(const CommandSource&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("run_id", &CommandSource::run_id), required("seq", &CommandSource::seq),
            required("block", &CommandSource::block));
    }
};

// Counters of the input typed into a command.
struct CommandInputs {
    std::int64_t count = 0;
    std::int64_t hidden = 0;
    bool operator==(const CommandInputs&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("count", &CommandInputs::count), required("hidden", &CommandInputs::hidden));
    }
};

// What a running command asks of the user; every key is read on its own.
struct CommandInputState {
    bool waiting = false;
    std::optional<std::int64_t> since;  // Int64 ms
    bool hidden = false;                // a password prompt: not echoed, never reaches the agent
    bool keys = false;                  // the program reads single keys, so the key row is offered
    bool operator==(const CommandInputState&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(lenient("waiting", &CommandInputState::waiting, false),
            lenient("since", &CommandInputState::since), lenient("hidden", &CommandInputState::hidden, false),
            lenient("keys", &CommandInputState::keys, false));
    }
};

namespace wire {
// A state text inside a command document: an unknown text reads as failed.
struct LenientCommandState {
    static CommandState read(const JSONValue& v, KeyPath& path) {
        const std::string* text = v.stringValue();
        if (!text) failType(path, "string", v);
        return enumFromString<CommandState>(*text).value_or(CommandState::failed);
    }
    static JSONValue write(CommandState s) { return JSONValue(enumToString(s)); }
};
// An error text inside a command document: an unknown text reads as lost.
struct LenientCommandError {
    static CommandError read(const JSONValue& v, KeyPath& path) {
        const std::string* text = v.stringValue();
        if (!text) failType(path, "string", v);
        return enumFromString<CommandError>(*text).value_or(CommandError::lost);
    }
    static JSONValue write(CommandError e) { return JSONValue(enumToString(e)); }
};
}  // namespace wire

struct CommandDoc {
    std::string id;
    std::string task_id;
    std::string owner;
    std::optional<CommandSource> source;
    std::string command;
    CommandState state = CommandState::failed;
    bool stop_requested = false;
    std::optional<std::string> claimed_by;
    std::optional<std::string> host_id;
    std::string output;  // possibly only the newest part
    bool output_truncated = false;
    std::optional<std::int64_t> exit_code;
    std::optional<CommandError> error;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> ended_at;
    std::int64_t updated_at = 0;
    std::optional<CommandInputState> input;
    std::optional<std::string> input_applied;
    std::optional<CommandInputs> inputs;
    std::optional<std::string> waiting_for;  // "restart": the Mac is restarting
    bool operator==(const CommandDoc&) const = default;

    // Every field is lenient: a missing, null or unreadable value takes its default, so only a
    // value that is not an object fails to read. Keys are written sorted, as every wire record is.
    static auto wireFields() {
        using namespace wire;
        using D = CommandDoc;
        return fields(lenient("id", &D::id, ""), lenient("task_id", &D::task_id, ""), lenient("owner", &D::owner, ""),
            lenient("source", &D::source), lenient("command", &D::command, ""),
            lenient<LenientCommandState>("state", &D::state, CommandState::failed),
            lenient("stop_requested", &D::stop_requested, false), lenient("claimed_by", &D::claimed_by),
            lenient("host_id", &D::host_id), lenient("output", &D::output, ""),
            lenient("output_truncated", &D::output_truncated, false), lenient("exit_code", &D::exit_code),
            lenient<LenientCommandError>("error", &D::error), lenient("created_at", &D::created_at, 0),
            lenient("started_at", &D::started_at), lenient("ended_at", &D::ended_at),
            lenient("updated_at", &D::updated_at, 0), lenient("input", &D::input),
            lenient("input_applied", &D::input_applied), lenient("inputs", &D::inputs),
            lenient("waiting_for", &D::waiting_for));
    }
};

}  // namespace quillmere::core

template <> struct std::hash<quillmere::core::CommandSource> {
    std::size_t operator()(const quillmere::core::CommandSource& s) const noexcept {
        std::size_t h = std::hash<std::string>{}(s.run_id);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(s.seq);
        return h * 1000003u ^ std::hash<std::int64_t>{}(s.block);
    }
};
