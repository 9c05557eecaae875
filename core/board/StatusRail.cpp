/*
 * Names marks and inks as text, reads them back, and picks inks, icons and tile cover faces. Both
 * parsers compare against toString, so each spelling lives in one switch. A new enumerator must
 * also join the list its parser walks, or its text reads back as nullopt.
 */
#include "core/board/StatusRail.h"

namespace quillmere::core {

std::string_view StatusRailSpec::toString(Mark mark) {
    switch (mark) {
    case Mark::pin: return "pin";
    case Mark::wake: return "wake";
    case Mark::dot: return "dot";
    case Mark::listen: return "listen";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "pin";
}

std::optional<StatusRailSpec::Mark> StatusRailSpec::markFromString(std::string_view text) {
    for (Mark m : allMarks)
        if (toString(m) == text) return m;
    return std::nullopt;
}

std::string_view StatusRailSpec::toString(Ink ink) {
    switch (ink) {
    case Ink::ink3: return "ink3";
    case Ink::accent: return "accent";
    case Ink::accentFill: return "accent-fill";
    }
    return "ink3";
}

std::optional<StatusRailSpec::Ink> StatusRailSpec::inkFromString(std::string_view text) {
    for (Ink i : {Ink::ink3, Ink::accent, Ink::accentFill})
        if (toString(i) == text) return i;
    return std::nullopt;
}

StatusRailSpec::Ink StatusRailSpec::ink(Mark mark) { return mark == Mark::dot ? Ink::accentFill : Ink::ink3; }

std::string_view StatusRailSpec::glyph(Mark mark) {
    switch (mark) {
    case Mark::pin: return "pin";
    case Mark::wake: return "alarm";
    case Mark::dot: return "";
    case Mark::listen: return "waveform";
    }
    return "";
}

TileCoverFace TileCoverFace::face(bool onTile, bool pictureLoaded, std::string_view kind) {
    // The order decides: a loaded picture wins even on a tile, and a tile without one stays empty
    // whatever its kind.
    if (pictureLoaded) return TileCoverFace{Picture{}};
    if (onTile) return TileCoverFace{Nothing{}};
    if (kind == "app") return TileCoverFace{Glyph{"app"}};
    if (kind == "video") return TileCoverFace{Glyph{"film"}};
    return TileCoverFace{Glyph{"photo"}};
}

}  // namespace quillmere::core
