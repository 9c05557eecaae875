#pragma once
// The playback speeds of the listening player, stepped through in order, and their labels.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace quillmere::core::PlayerSpeeds {

inline constexpr std::array<double, 5> all{1.0, 1.25, 1.5, 1.75, 2.0};

// The speed after the given one, wrapping round to the first; any speed not in the list gives 1.
inline double next(double after) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == after) return all[(i + 1) % all.size()];
    return all.front();
}

// A whole number without decimals, any other in the "%g" form, then "×".
inline std::string label(double speed) {
    char text[64];
    if (std::isfinite(speed) && speed == std::trunc(speed) && std::fabs(speed) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", speed);
    else
        std::snprintf(text, sizeof text, "%g", speed);
    return std::string(text) + "\u00d7";
}

}  // namespace quillmere::core::PlayerSpeeds
