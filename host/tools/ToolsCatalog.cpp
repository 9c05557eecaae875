/*
 * Works out small answers about the tool catalog from the values passed in, keeping no state:
 * whether a reload is due, what the check shows and which names are reported.
 */
#include "host/tools/ToolsCatalog.h"

#include <algorithm>

namespace quillmere::host::ToolsCatalog {

bool needsReload(const std::optional<Date>& toolsChangedAt, const ReloadState& reload) {
    if (!toolsChangedAt) return false;
    if (std::holds_alternative<ReloadState::Idle>(reload.value)) return true;
    // A change at 10:00 after a reload done at 09:59 needs another one; equal times do not. In the
    // remaining states the answer is no.
    if (const auto* done = std::get_if<ReloadState::Done>(&reload.value)) return done->at < *toolsChangedAt;
    return false;
}

CheckState checkAfterChange(const std::vector<std::string>& catalogNames) {
    if (catalogNames.empty()) return CheckState::ok("No tools yet");
    std::string text;
    for (const auto& name : catalogNames) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return CheckState::ok(std::move(text));
}

std::vector<std::string> reportedToolNames(
    const std::vector<std::string>& catalogNames, bool computerPresent, bool messagesToolOn) {
    std::vector<std::string> names = catalogNames;
    const auto add = [&](const std::string& name) {
        // A catalog tool already named "computer" is not listed a second time, and keeps its
        // place.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    if (computerPresent) add("computer");
    if (messagesToolOn) add(messagesToolName);
    return names;
}

}  // namespace quillmere::host::ToolsCatalog
