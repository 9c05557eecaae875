#pragma once
// Value types of the application model: which screen the window shows, the state of a check, of
// the agent runtime, of an update and of a reload, the pairing offer on display, and the error of
// the board's start-over flow.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::host {

using Date = std::chrono::system_clock::time_point;

enum class Screen { pairing, checks, ready, unpaired, misplaced };
std::string toString(Screen screen);

struct PairingOffer {
    std::string code;
    std::string url;
    std::vector<std::string> words;
    Date expiresAt;
    bool operator==(const PairingOffer&) const = default;
};

// The state of one provider check or of the tools catalog check.
struct CheckState {
    struct Ok { std::string text; bool operator==(const Ok&) const = default; };
    struct Failed { std::string text; bool operator==(const Failed&) const = default; };
    struct Checking { bool operator==(const Checking&) const = default; };
    std::variant<Checking, Ok, Failed> value;

    static CheckState ok(std::string text) { return {Ok{std::move(text)}}; }
    static CheckState failed(std::string text) { return {Failed{std::move(text)}}; }
    static CheckState checking() { return {Checking{}}; }
    bool isChecking() const { return std::holds_alternative<Checking>(value); }
    bool operator==(const CheckState&) const = default;
};

// The agent runtime's state as the host sees it.
struct CoreState {
    struct Running {
        std::string taskId;
        std::optional<std::string> title;
        bool operator==(const Running&) const = default;
    };
    struct NeedsAttention { std::string message; bool operator==(const NeedsAttention&) const = default; };
    struct Stopped { bool operator==(const Stopped&) const = default; };
    struct Starting { bool operator==(const Starting&) const = default; };
    struct Idle { bool operator==(const Idle&) const = default; };
    std::variant<Stopped, Running, NeedsAttention, Starting, Idle> value;

    static CoreState running(std::string taskId, std::optional<std::string> title)
    {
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
    struct WaitingForDrain { std::string version; bool operator==(const WaitingForDrain&) const = default; };
    struct Failed { std::string message; bool operator==(const Failed&) const = default; };
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Checking { bool operator==(const Checking&) const = default; };
    struct Downloading { bool operator==(const Downloading&) const = default; };
    struct Installing { bool operator==(const Installing&) const = default; };
    std::variant<Idle, WaitingForDrain, Failed, Checking, Downloading, Installing> value;
    bool operator==(const UpdateState&) const = default;
};

struct ReloadState {
    struct Done { Date at; bool operator==(const Done&) const = default; };
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Waiting { bool operator==(const Waiting&) const = default; };
    struct Reloading { bool operator==(const Reloading&) const = default; };
    std::variant<Idle, Done, Waiting, Reloading> value;

    static ReloadState done(Date at) { return {Done{at}}; }
    static ReloadState idle() { return {Idle{}}; }
    static ReloadState waiting() { return {Waiting{}}; }
    static ReloadState reloading() { return {Reloading{}}; }
    bool isWaitingOrReloading() const
    {
        return std::holds_alternative<Waiting>(value) || std::holds_alternative<Reloading>(value);
    }
    bool operator==(const ReloadState&) const = default;
};

// Raised by the board's start-over flow; its text is the sentence the user sees.
class StartOverError : public std::runtime_error {
public:
    enum class Kind { failed, notConfirmed, noKey };
    StartOverError(Kind kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
    Kind kind;
};

} // namespace quillmere::host
