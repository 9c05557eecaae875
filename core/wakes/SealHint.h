#pragma once
// Plain hint keys that travel beside a sealed write, so the service knows which entry changed
// without reading the sealed value.
#include <string>
#include <string_view>

namespace quillmere::core::SealHint {

// "mac_tools_off." + hostId: one host's entry of the user document's switched-off tools map.
std::string macToolsOffKey(std::string_view hostId);

} // namespace quillmere::core::SealHint
