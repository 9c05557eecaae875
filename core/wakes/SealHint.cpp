#include "core/wakes/SealHint.h"

namespace quillmere::core::SealHint {

std::string macToolsOffKey(std::string_view hostId) {
    std::string key = "mac_tools_off.";
    key += hostId;
    return key;
}

} // namespace quillmere::core::SealHint
