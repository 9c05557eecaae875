#pragma once
// The closed set of commands the host sends the agent runtime after the launch line. Each becomes
// one JSON object naming itself in "cmd"; on this channel the object is written compact with every
// "/" escaped as "\/", followed by a line feed. The channel log shows only the command's name.
#include "host/core-link/CoreLaunch.h"

#include "core/documents/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace quillmere::host {

struct CoreCommand {
    enum class DrainMode { finish, now };

    struct Drain {
        DrainMode mode = DrainMode::finish;
        std::string reason;
        bool operator==(const Drain&) const = default;
    };
    struct Network {
        std::string reason;
        bool operator==(const Network&) const = default;
    };
    struct Cli {
        std::map<std::string, CoreLaunch::CLI> agents;
        bool operator==(const Cli&) const = default;
    };
    struct Computer {
        std::optional<CoreLaunch::Computer> state;
        bool operator==(const Computer&) const = default;
    };
    struct FakeRun {
        std::int64_t seconds = 0;
        bool operator==(const FakeRun&) const = default;
    };
    // Written as it is; the sender puts its own "cmd" into it.
    struct Raw {
        core::JSONObject object;
        bool operator==(const Raw&) const = default;
    };
    struct ToolSecrets {
        std::map<std::string, std::string> secrets;
        bool operator==(const ToolSecrets&) const = default;
    };
    struct Resume {
        bool operator==(const Resume&) const = default;
    };
    struct UnpairWipe {
        bool operator==(const UnpairWipe&) const = default;
    };
    struct BoardMoveToSealed {
        bool operator==(const BoardMoveToSealed&) const = default;
    };
    struct Rekey {
        bool operator==(const Rekey&) const = default;
    };
    struct RekeyCheck {
        bool operator==(const RekeyCheck&) const = default;
    };

    using Value = std::variant<Drain, Network, Cli, Computer, FakeRun, Raw, ToolSecrets, Resume, UnpairWipe,
        BoardMoveToSealed, Rekey, RekeyCheck>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> CoreCommand(T&& v) : value(std::forward<T>(v)) { }

    bool operator==(const CoreCommand&) const = default;

    // The command's JSON object. Never fails: a "cli" map that cannot be written becomes {}, a
    // "computer" record that cannot be written becomes null.
    core::JSONObject payload() const;
    // The bytes to write: the payload, compact, "/" escaped, then one line feed. Nothing when the
    // payload cannot be written (a text that is not valid UTF-8 inside a raw or secrets object).
    std::optional<std::string> line() const;
    // The payload's "cmd" text ("" when a raw object has none).
    std::string name() const;
    // The channel log line, "-> core " plus the name; nothing for the "cli" command.
    std::optional<std::string> logText() const;
};

std::string toString(CoreCommand::DrainMode mode);

}  // namespace quillmere::host
