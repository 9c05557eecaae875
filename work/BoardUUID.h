// The one strict reader of the UUIDs the board's key work names (reservation ids, board epochs, key
// generations): 36 characters, hexadecimal digits with dashes at 8-4-4-4-12. Each use says which
// letter case it writes back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::work {

struct BoardUUID {
    std::array<std::uint8_t, 16> bytes{};

    // Digits of either letter case; nothing for any other text.
    static std::optional<BoardUUID> parse(std::string_view text);

    // The 36-character text with upper-case digits.
    std::string upperText() const;
    // The 36-character text with lower-case digits.
    std::string lowerText() const;
    // A key generation's name: the 32 lower-case digits without dashes.
    std::string generationName() const;

    bool operator==(const BoardUUID&) const = default;
};

}  // namespace quillmere::work
