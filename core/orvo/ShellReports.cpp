#include "core/orvo/ShellReports.h"

#include "core/sync/DurableFile.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

namespace quillmere::core {

LaunchGuard::LaunchGuard(std::filesystem::path directory) : marker_(std::move(directory) / markerName) { }

std::optional<LaunchGuard> LaunchGuard::inDataHome(std::string_view appFolder) {
    if (appFolder.empty() || appFolder == "." || appFolder == ".." || appFolder.find('/') != std::string_view::npos ||
        appFolder.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return std::nullopt;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return LaunchGuard(base / appFolder);
}

bool LaunchGuard::begin() const {
    std::error_code ec;
    const bool existed = std::filesystem::exists(marker_, ec);
    try {
        writeFileDurably(marker_, markerContent, FileOps::system());
    } catch (const std::exception&) {
        // The next launch then finds no marker and takes this one as settled.
    }
    return existed;
}

void LaunchGuard::settled() const {
    std::error_code ec;
    std::filesystem::remove(marker_, ec);
}

namespace MailBadge {

std::int64_t count(std::optional<std::int64_t> server, bool loaded, bool complete, std::int64_t visibleUnread,
    std::int64_t hiddenUnread) {
    if (!loaded) return std::max<std::int64_t>(server.value_or(0), 0);
    if (complete || !server) return std::max<std::int64_t>(visibleUnread, 0);
    return std::max(*server - hiddenUnread, visibleUnread);
}

}  // namespace MailBadge

namespace WatchdogReport {

JSONObject document(std::int64_t durationMs, const std::vector<std::vector<JSONObject>>& samples,
    const std::vector<JSONObject>& markers, std::string_view build, std::string_view os, std::string_view device,
    std::chrono::system_clock::time_point now) {
    std::string screen;
    for (auto it = markers.rbegin(); it != markers.rend(); ++it) {
        const auto text = it->find("text");
        if (text == it->end()) continue;
        const std::string* s = text->second.stringValue();
        if (s != nullptr && s->starts_with("screen:")) {
            screen = *s;
            break;
        }
    }
    JSONArray wrapped;
    wrapped.reserve(samples.size());
    for (const auto& frames : samples) {
        JSONArray list(frames.begin(), frames.end());
        wrapped.emplace_back(JSONObject{{"frames", JSONValue(std::move(list))}});
    }
    const auto reportedAt = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return JSONObject{
        {"kind", "watchdog"},
        {"platform", "ios"},
        {"build", JSONValue(build)},
        {"os", JSONValue(os)},
        {"device", JSONValue(device)},
        {"duration_ms", JSONValue(durationMs)},
        {"screen", JSONValue(std::move(screen))},
        {"samples", JSONValue(std::move(wrapped))},
        {"markers", JSONValue(JSONArray(markers.begin(), markers.end()))},
        {"reported_at", JSONValue(static_cast<std::int64_t>(reportedAt))},
    };
}

bool hasNestedArray(const JSONValue& value, bool insideArray) {
    std::vector<std::pair<const JSONValue*, bool>> pending{{&value, insideArray}};
    while (!pending.empty()) {
        const auto [current, inside] = pending.back();
        pending.pop_back();
        if (const JSONArray* list = current->arrayValue()) {
            if (inside) return true;
            for (const JSONValue& element : *list) pending.emplace_back(&element, true);
        } else if (const JSONObject* map = current->objectValue()) {
            for (const auto& [key, element] : *map) pending.emplace_back(&element, false);
        }
    }
    return false;
}

}  // namespace WatchdogReport

}  // namespace quillmere::core
