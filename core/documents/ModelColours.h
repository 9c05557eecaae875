#pragma once
// The library's fixed colour sets: per AI model a family and light and dark tone sets, the model the
// Orvo chat uses for each command-line agent, and the light and dark accent palettes. Colours are
// 24-bit RGB values held as 0xRRGGBB.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

struct ModelTones {
    std::uint32_t lead = 0;
    std::uint32_t secondary = 0;
    std::uint32_t pressedLead = 0;
    std::uint32_t pressedSecondary = 0;
    std::uint32_t crest = 0;
    std::uint32_t on = 0;  // content drawn on lead
    bool operator==(const ModelTones&) const = default;
};

struct ModelColourPair {
    std::string family;  // "claude", "openai" or "gemini"
    ModelTones light;
    ModelTones dark;
    bool operator==(const ModelColourPair&) const = default;
};

namespace ModelColours {
const std::vector<std::string>& order();
const std::map<std::string, ModelColourPair>& all();
const std::map<std::string, std::string>& orvoChatModel();
inline constexpr double leadFrom = 0.45;
// The row of a model name, exact and case-sensitive; an absent or unknown name gives "opus".
const ModelColourPair& pair(const std::optional<std::string>& name);
}  // namespace ModelColours

struct AccentTones {
    std::uint32_t accent = 0;
    std::uint32_t deep = 0;
    std::uint32_t on = 0;
    std::uint32_t soft = 0;
    std::uint32_t wash = 0;
    std::uint32_t line = 0;
    bool operator==(const AccentTones&) const = default;
};

namespace Accent {
inline constexpr AccentTones light{0x1B62C6, 0x0054B3, 0xFFFFFF, 0xE1EFFF, 0xF4F8FF, 0xD9E4F0};
inline constexpr AccentTones dark{0x76A5FF, 0x9BBBFF, 0x001E49, 0x263551, 0x212631, 0x3B4B6C};
}  // namespace Accent

}  // namespace quillmere::core
