#pragma once
// Value types of the application model: which screen the window shows, the pairing offer on
// display and the error of the board's start-over flow. The states of a check (host/providers) and
// of the agent runtime, an update and a reload (host/core-link) belong to their folders.

#include "host/core-link/CoreState.h"
#include "host/providers/CheckState.h"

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

// Raised by the board's start-over flow; its text is the sentence the user sees.
class StartOverError : public std::runtime_error {
public:
    enum class Kind { failed, notConfirmed, noKey };
    StartOverError(Kind kind, const std::string& text) : std::runtime_error(text), kind(kind) { }
    Kind kind;
};

}  // namespace quillmere::host
