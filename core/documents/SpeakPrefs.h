#pragma once
// The user's listening preferences as the user document stores them: how much is spoken and how fast.
// Decoding keeps a stored speed as it is; the two constructors snap it to a speed the player has.
#include "core/documents/WireCoding.h"

namespace quillmere::core {

enum class SpeakDepth { brief, summary, full };

namespace wire {
template <> struct EnumTable<SpeakDepth> {
    static constexpr std::array<std::pair<SpeakDepth, std::string_view>, 3> entries{{
        {SpeakDepth::brief, "brief"},
        {SpeakDepth::summary, "summary"},
        {SpeakDepth::full, "full"},
    }};
    static constexpr std::optional<SpeakDepth> fallback = std::nullopt;
};
}  // namespace wire

inline constexpr std::array<SpeakDepth, 3> allSpeakDepths{SpeakDepth::brief, SpeakDepth::summary, SpeakDepth::full};

// The depth as the user reads it: "Brief", "Summary", "Full".
std::string_view word(SpeakDepth depth);

struct SpeakPrefs {
    SpeakDepth depth = SpeakDepth::summary;
    double speed = 1.0;

    bool operator==(const SpeakPrefs&) const = default;

    // The depth, and the speed when it is one of the player's speeds exactly, else 1.
    static SpeakPrefs snapped(SpeakDepth depth, double speed);
    // The stored preference map: none without one; else "depth" when it names a depth (summary
    // otherwise) and "speed" when it is one of the player's speeds above 1 (1 otherwise).
    static std::optional<SpeakPrefs> fromRaw(const std::optional<JSONObject>& raw);

    static auto wireFields() {
        using namespace wire;
        return fields(required("depth", &SpeakPrefs::depth), required("speed", &SpeakPrefs::speed));
    }
};

}  // namespace quillmere::core
