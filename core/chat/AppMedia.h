// Media that a task app shows or hands over: the size limit, the storage path of a download link that
// names one of the current task's attachments (nothing else), and a file's media type told from its
// first bytes rather than its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::AppMedia {

inline constexpr std::int64_t maxBytes = 209715200;

// The decoded object path "users/<uid>/attachments/<taskId>/<file>" of a download link of the cloud
// storage (https on the storage host, no port; or http on localhost or 127.0.0.1, any port); none for
// any other link, for another user or task, and for a path with an empty, "." or ".." part or a
// control character.
std::optional<std::string> taskPath(std::string_view link, std::string_view uid, std::string_view taskId);
// The same with the storage host given (lower case).
std::optional<std::string> taskPath(
    std::string_view link, std::string_view uid, std::string_view taskId, std::string_view storageHost);

// The media type by the file's first 256 bytes; none when no known signature matches.
std::optional<std::string> mediaType(std::string_view bytes);

}  // namespace quillmere::core::AppMedia
