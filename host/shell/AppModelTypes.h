#pragma once
// Value types of the application model: the error of the board's start-over flow. The window's
// screen and the pairing offer (host/pairing), the states of a check (host/providers) and of the
// agent runtime, an update and a reload (host/core-link) belong to their folders.

#include "host/core-link/CoreState.h"
#include "host/pairing/PairingOffer.h"
#include "host/providers/CheckState.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::host {

// Raised by the board's start-over flow; its text is the sentence the user sees.
class StartOverError : public std::runtime_error {
public:
    enum class Kind { failed, notConfirmed, noKey };
    StartOverError(Kind kind, const std::string& text) : std::runtime_error(text), kind(kind) { }
    Kind kind;
};

}  // namespace quillmere::host
