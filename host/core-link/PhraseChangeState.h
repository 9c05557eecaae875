#pragma once
// Progress of changing the recovery phrase (the account key), as the runtime reports it and the
// model keeps it. `Idle` is the model's state before any change; no event yields it.
#include <cstdint>
#include <string>
#include <variant>

namespace quillmere::host {

namespace PhraseChangeStates {
// Why a change stopped, or a step refused, while a change may still be under way.
inline constexpr const char* unconfirmedText =
    "The phrase change is unconfirmed. Keep this computer paired. Retry once on this computer. If it still "
    "stops, contact support.";

struct Running {
    std::int64_t tasks = 0;
    bool operator==(const Running&) const = default;
};
struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
}  // namespace PhraseChangeStates

using PhraseChangeState = std::variant<PhraseChangeStates::Running, PhraseChangeStates::Failed,
    PhraseChangeStates::Idle, PhraseChangeStates::Done>;

}  // namespace quillmere::host
