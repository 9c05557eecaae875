/*
 * Holds three small value types, each wrapping a std::variant so that one state at a time is set
 * and its data sits only in the alternative that needs it. The factories build a state, and the
 * predicates save callers from naming the alternatives. Equality is defaulted all the way down, so
 * two values match when they hold the same alternative with equal data, which lets a publisher
 * skip a repeat.
 */
#pragma once
// The states the supervision of the agent runtime publishes: the runtime's, an update's and a reload's.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillmere::host {

using Date = std::chrono::system_clock::time_point;

// The agent runtime's state as the host sees it.
struct CoreState {
    struct Running {
        std::string taskId;
        // No title and an empty title are different values, so a change from one to the other
        // makes two Running states unequal.
        std::optional<std::string> title;
        bool operator==(const Running&) const = default;
    };
    struct NeedsAttention {
        std::string message;
        bool operator==(const NeedsAttention&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // Stopped comes first, so a default-constructed CoreState is stopped; moving another
    // alternative to the front would change that starting value.
    std::variant<Stopped, Running, NeedsAttention, Starting, Idle> value;

    static CoreState running(std::string taskId, std::optional<std::string> title) {
        return {Running{std::move(taskId), std::move(title)}};
    }
    static CoreState needsAttention(std::string message) { return {NeedsAttention{std::move(message)}}; }
    static CoreState stopped() { return {Stopped{}}; }
    static CoreState starting() { return {Starting{}}; }
    static CoreState idle() { return {Idle{}}; }
    bool isRunning() const { return std::holds_alternative<Running>(value); }
    bool isStarting() const { return std::holds_alternative<Starting>(value); }
    bool operator==(const CoreState&) const = default;
};

struct UpdateState {
    struct WaitingForDrain {
        std::string version;
        bool operator==(const WaitingForDrain&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct Downloading {
        bool operator==(const Downloading&) const = default;
    };
    struct Installing {
        bool operator==(const Installing&) const = default;
    };
    // Idle is first and so the default. A new alternative needs its own operator==, or the
    // defaulted comparison below is deleted.
    std::variant<Idle, WaitingForDrain, Failed, Checking, Downloading, Installing> value;
    bool operator==(const UpdateState&) const = default;
};

struct ReloadState {
    struct Done {
        Date at;
        bool operator==(const Done&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct Reloading {
        bool operator==(const Reloading&) const = default;
    };
    std::variant<Idle, Done, Waiting, Reloading> value;

    static ReloadState done(Date at) { return {Done{at}}; }
    static ReloadState idle() { return {Idle{}}; }
    static ReloadState waiting() { return {Waiting{}}; }
    static ReloadState reloading() { return {Reloading{}}; }
    // Done counts as not under way, just as Idle does: after done(at) this returns false, so a new
    // reload or restart can begin.
    bool isWaitingOrReloading() const {
        return std::holds_alternative<Waiting>(value) || std::holds_alternative<Reloading>(value);
    }
    bool operator==(const ReloadState&) const = default;
};

}  // namespace quillmere::host
