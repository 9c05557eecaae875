#pragma once
// Progress of moving the board between its readable and sealed forms, as the runtime reports it
// and the model keeps it. `toSealed` is true when the move goes to the sealed (encrypted) form.
#include <cstdint>
#include <string>
#include <variant>

namespace quillmere::host {

namespace BoardMoveStates {
struct Confirming {
    bool toSealed = true;
    bool support = false;
    bool operator==(const Confirming&) const = default;
};
struct Running {
    bool toSealed = true;
    std::int64_t tasks = 0;
    std::int64_t fields = 0;
    bool operator==(const Running&) const = default;
};
struct Paused {
    bool toSealed = true;
    bool operator==(const Paused&) const = default;
};
struct Done {
    bool toSealed = true;
    std::int64_t fields = 0;
    bool operator==(const Done&) const = default;
};
struct Failed {
    bool toSealed = true;
    std::string reason;
    bool operator==(const Failed&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
}  // namespace BoardMoveStates

using BoardMoveState = std::variant<BoardMoveStates::Confirming, BoardMoveStates::Running, BoardMoveStates::Paused,
    BoardMoveStates::Done, BoardMoveStates::Failed, BoardMoveStates::Idle>;

}  // namespace quillmere::host
