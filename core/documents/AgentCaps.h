// Limits of the two agent texts (About you and the agent's memory), how each is measured,
// and the words the clients show for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::AgentCaps {

inline constexpr int aboutMeChars = 2000;  // UTF-16 code units
inline constexpr int memoryBytes = 25600;  // bytes of the UTF-8 form
inline constexpr int memoryLines = 200;    // lines as `lines` counts them

int utf8Bytes(std::string_view text);
// Line count: a final line feed ends the last line rather than starting a new one, and a
// carriage return followed by a line feed is one character that neither ends nor separates lines.
int lines(std::string_view text);
// Decimal with en_US thousands grouping, whatever the user's locale ("2,000").
std::string grouped(long long value);

std::optional<std::string> aboutMeError(std::string_view text);
std::optional<std::string> memoryError(std::string_view text);
std::string aboutMeCount(std::string_view text);
std::string memoryCount(std::string_view text);
// True from nine tenths of a limit on.
bool aboutMeNearCap(std::string_view text);
bool memoryNearCap(std::string_view text);

}  // namespace quillmere::core::AgentCaps
