#pragma once
// Which screen the host's window shows and the pairing offer on display: read by the pairing
// screens, the first-run setup and the settings, written by the model.

#include <chrono>
#include <string>
#include <vector>

namespace quillmere::host {

using Date = std::chrono::system_clock::time_point;

enum class Screen { pairing, checks, ready, unpaired, misplaced };
inline std::string toString(Screen screen) {
    switch (screen) {
    case Screen::pairing: return "pairing";
    case Screen::checks: return "checks";
    case Screen::ready: return "ready";
    case Screen::unpaired: return "unpaired";
    case Screen::misplaced: return "misplaced";
    }
    return "pairing";
}

struct PairingOffer {
    std::string code;
    std::string url;
    std::vector<std::string> words;
    Date expiresAt;
    bool operator==(const PairingOffer&) const = default;
};

}  // namespace quillmere::host
