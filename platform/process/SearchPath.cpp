/*
 * Rebuilds PATH from those of its entries that start with a slash, and touches the environment
 * only when the rebuilt value differs from the current one.
 */
#include "platform/process/SearchPath.h"

#include <cstdlib>

namespace quillmere::platform {

std::string absolutePathEntries(std::string_view path) {
    std::string kept;
    while (true) {
        const auto colon = path.find(':');
        const auto entry = path.substr(0, colon);
        // From ":bin:/usr/bin::/bin" this keeps "/usr/bin:/bin"; a separator goes in only before a
        // second or later kept entry.
        if (!entry.empty() && entry.front() == '/') {
            if (!kept.empty()) kept += ':';
            kept += entry;
        }
        if (colon == std::string_view::npos) return kept;
        path.remove_prefix(colon + 1);
    }
}

void keepAbsoluteSearchPath() {
    const char* current = std::getenv("PATH");
    if (!current) return;
    std::string clean = absolutePathEntries(current);
    if (clean.empty()) clean = "/usr/local/bin:/usr/bin:/bin";
    if (clean != current) ::setenv("PATH", clean.c_str(), 1);
}

}  // namespace quillmere::platform
