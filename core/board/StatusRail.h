#pragma once
// The status rail of task rows and tiles (pin, wake alarm, dot, listen control) as every client draws
// it, and what the cover of a tile shows. Symbols are named as the view's icon set names them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::core {

namespace StatusRailSpec {

enum class Mark { pin, wake, dot, listen };
enum class Ink { ink3, accent, accentFill };

inline constexpr std::array<Mark, 4> allMarks{Mark::pin, Mark::wake, Mark::dot, Mark::listen};
std::string_view toString(Mark mark);
std::optional<Mark> markFromString(std::string_view text);
std::string_view toString(Ink ink);
std::optional<Ink> inkFromString(std::string_view text);

struct Sizes {
    double slot = 0;
    double glyph = 0;
    double dot = 0;
    bool operator==(const Sizes&) const = default;
};

inline constexpr std::array<Mark, 4> order{Mark::pin, Mark::wake, Mark::dot, Mark::listen};
inline constexpr std::array<Mark, 1> controls{Mark::listen};
inline constexpr Sizes card{16, 13, 8};
inline constexpr Sizes rect{14, 12, 8};
inline constexpr double lead = 8;
inline constexpr double gap = 4;
inline constexpr double labelGap = 3;
inline constexpr double labelSize = 12;
inline constexpr std::array<Mark, 1> labelled{Mark::wake};
inline constexpr std::string_view labelShownOn = "snoozed";
inline constexpr std::string_view wakeRepeatGlyph = "repeat";
inline constexpr std::string_view leadGlyph = "alarm";
inline constexpr Ink leadInk = Ink::accent;
inline constexpr std::string_view snoozedWakeGlyph = "repeat-only";
inline constexpr std::array<Mark, 2> tileHides{Mark::pin, Mark::listen};
inline constexpr bool tileLabels = false;

Ink ink(Mark mark);
// The symbol's name; empty for the dot, which is drawn as a dot.
std::string_view glyph(Mark mark);

}  // namespace StatusRailSpec

struct TileCoverFace {
    struct Glyph {
        std::string name;
        bool operator==(const Glyph&) const = default;
    };
    struct Picture {
        bool operator==(const Picture&) const = default;
    };
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };

    std::variant<Glyph, Picture, Nothing> value;

    static TileCoverFace face(bool onTile, bool pictureLoaded, std::string_view kind);
    bool operator==(const TileCoverFace&) const = default;
};

}  // namespace quillmere::core
