/*
 * Builds listening preferences whose speed the player has. fromRaw picks a depth and speed out of
 * a raw map, starting from defaults that an absent or mistyped member leaves alone, and snapped
 * then settles the speed.
 */
#include "core/documents/SpeakPrefs.h"

#include "core/documents/PlayerSpeeds.h"

#include <algorithm>

namespace quillmere::core {

std::string_view word(SpeakDepth depth) {
    switch (depth) {
    case SpeakDepth::brief: return "Brief";
    case SpeakDepth::summary: return "Summary";
    case SpeakDepth::full: return "Full";
    }
    // Reached only by a value cast from outside the enumerators.
    return "Summary";
}

SpeakPrefs SpeakPrefs::snapped(SpeakDepth depth, double speed) {
    // Compares exactly, so a speed merely close to a listed one becomes 1, as does NaN.
    const bool known = std::find(PlayerSpeeds::all.begin(), PlayerSpeeds::all.end(), speed) != PlayerSpeeds::all.end();
    return SpeakPrefs{depth, known ? speed : 1.0};
}

std::optional<SpeakPrefs> SpeakPrefs::fromRaw(const std::optional<JSONObject>& raw) {
    if (!raw) return std::nullopt;
    SpeakDepth depth = SpeakDepth::summary;
    if (const auto it = raw->find("depth"); it != raw->end())
        if (const auto* text = it->second.stringValue())
            if (auto named = fromString<SpeakDepth>(*text)) depth = *named;
    double speed = 1.0;
    if (const auto it = raw->find("speed"); it != raw->end())
        if (const auto number = it->second.doubleValue()) speed = *number;
    return snapped(depth, speed);
}

}  // namespace quillmere::core
