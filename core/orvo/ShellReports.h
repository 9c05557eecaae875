#pragma once
// Three small aids of an Orvo client's shell: the launch guard's marker file, which tells a launch
// that the previous one ended before it settled; the unread count of the mail tab; and the document
// a client files when its main thread stalled.
#include "core/documents/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

class LaunchGuard {
public:
    static constexpr int settleSeconds = 5;
    static constexpr std::string_view markerName = "launch-unsettled";
    static constexpr std::string_view markerContent = "unsettled";

    // The marker is "launch-unsettled" inside the folder.
    explicit LaunchGuard(std::filesystem::path directory);
    // The guard of the application's data folder $XDG_DATA_HOME/<appFolder> ($HOME/.local/share
    // without an absolute $XDG_DATA_HOME); none for a folder name that is empty, "." or "..", or holds
    // "/", or when no absolute home is known, so the marker never lands loose in the data home.
    static std::optional<LaunchGuard> inDataHome(std::string_view appFolder);

    const std::filesystem::path& marker() const { return marker_; }

    // Call once at launch: whether the marker already existed; the marker is then written whole.
    // Failures are ignored: an unwritable marker makes the next begin() answer false.
    bool begin() const;
    // Call once the launch has run settleSeconds: removes the marker; a failure is ignored.
    void settled() const;

private:
    std::filesystem::path marker_;
};

namespace MailBadge {
// The mail tab's unread count from the server's count and what the client has loaded; the counts
// are expected to be non-negative.
std::int64_t count(std::optional<std::int64_t> server, bool loaded, bool complete, std::int64_t visibleUnread,
    std::int64_t hiddenUnread);
}  // namespace MailBadge

namespace WatchdogReport {
// The ten-key document of a main-thread stall. Each sample is a list of frames.
JSONObject document(std::int64_t durationMs, const std::vector<std::vector<JSONObject>>& samples,
    const std::vector<JSONObject>& markers, std::string_view build, std::string_view os, std::string_view device,
    std::chrono::system_clock::time_point now);
// Whether the value holds a list directly inside a list. Walks without recursion, so any depth is safe.
bool hasNestedArray(const JSONValue& value, bool insideArray);
}  // namespace WatchdogReport

}  // namespace quillmere::core
