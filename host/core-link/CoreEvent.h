#pragma once
// What the agent runtime tells the host: one JSON object per line on its standard output, naming
// the event in "event". CoreEvent::fromLine turns a line into an event, or into nothing when the
// line is not one (not JSON, not an object, no text "event", or longer than the channel allows);
// it never throws. Each payload's keys are declared once for the record engine
// (core/documents/WireCoding.h), every one lenient: a missing or mistyped key gives its default.
// Whole numbers are range-checked before they become integers.
#include "host/core-link/BoardMoveState.h"
#include "host/core-link/ManagedSettings.h"
#include "host/core-link/PhraseChangeState.h"

#include "platform/clock/Clock.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::host {

struct CoreEvent {
    struct Ready {
        std::optional<std::string> core;
        bool operator==(const Ready&) const = default;
        static auto wireFields();
    };
    struct Running {
        std::string taskId;
        std::optional<std::string> runId;
        std::optional<std::string> title;
        bool operator==(const Running&) const = default;
        static auto wireFields();
    };
    struct NeedsAttention {
        std::string reason;
        bool operator==(const NeedsAttention&) const = default;
        static auto wireFields();
    };
    struct Offline {
        platform::WallTime since;
        bool operator==(const Offline&) const = default;
    };
    struct Managed {
        ManagedSettings settings;
        bool operator==(const Managed&) const = default;
    };
    struct Policy {
        std::string policy;
        bool operator==(const Policy&) const = default;
        static auto wireFields();
    };
    struct Clipped {
        std::string id, taskId, title;
        bool operator==(const Clipped&) const = default;
        static auto wireFields();
    };
    struct ClipFailed {
        std::string id, reason;
        bool operator==(const ClipFailed&) const = default;
        static auto wireFields();
    };
    struct SignInNeeded {
        std::string engine;
        bool operator==(const SignInNeeded&) const = default;
        static auto wireFields();
    };
    struct Account {
        std::optional<std::string> hosting;
        bool readable = false;
        bool googleBeta = false;
        bool operator==(const Account&) const = default;
        static auto wireFields();
    };
    struct BoardMove {
        BoardMoveState state;
        bool operator==(const BoardMove&) const = default;
    };
    struct PhraseChange {
        PhraseChangeState state;
        bool retire = false;
        std::optional<std::string> rotation;
        bool operator==(const PhraseChange&) const = default;
    };
    struct PhraseCheck {
        bool ready = false;
        std::optional<std::string> reason;
        bool operator==(const PhraseCheck&) const = default;
        static auto wireFields();
    };
    struct DevicesWithoutKey {
        std::vector<std::string> devices;
        bool operator==(const DevicesWithoutKey&) const = default;
        static auto wireFields();
    };
    struct Unknown {
        std::string name;
        bool operator==(const Unknown&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct DrainComplete {
        bool operator==(const DrainComplete&) const = default;
    };
    struct Unpaired {
        bool operator==(const Unpaired&) const = default;
    };
    struct Wiped {
        bool operator==(const Wiped&) const = default;
    };
    struct Online {
        bool operator==(const Online&) const = default;
    };
    struct ReconnectFailed {
        bool operator==(const ReconnectFailed&) const = default;
    };
    struct ClaimsChanged {
        bool operator==(const ClaimsChanged&) const = default;
    };

    using Value = std::variant<Ready, Running, NeedsAttention, Offline, Managed, Policy, Clipped, ClipFailed,
        SignInNeeded, Account, BoardMove, PhraseChange, PhraseCheck, DevicesWithoutKey, Unknown, Idle, DrainComplete,
        Unpaired, Wiped, Online, ReconnectFailed, ClaimsChanged>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> CoreEvent(T&& v) : value(std::forward<T>(v)) { }

    bool operator==(const CoreEvent&) const = default;

    // `now` dates an "offline" event that carries no usable "since".
    static std::optional<CoreEvent> fromLine(std::string_view line, platform::WallTime now);
};

}  // namespace quillmere::host
