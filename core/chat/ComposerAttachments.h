// What the composer does with attachments before a message goes out: a very long paste becomes a text
// file, pasted files get dated names that never clash with names already taken, and the attachments
// split into message images and a list of files in the text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/AttachedThing.h"
#include "core/documents/RunDoc.h"

namespace quillmere::core {

struct AttachMessage {
    std::string text;
    std::vector<MsgImage> images;
    std::vector<AttachedThing> files;
    bool operator==(const AttachMessage&) const = default;
};

namespace ComposerAttachments {

inline constexpr std::size_t pasteAsFileChars = 8000;

// More than 8000 user-perceived characters; counting stops at the first one past the limit.
bool pasteBecomesFile(std::string_view text);
// "pasted-" + the time as "yyyy-MM-dd-HHmm" in the device's calendar, time zone and locale + ".txt".
std::string pastedFileName(std::chrono::system_clock::time_point at);
// The whole name matches ^pasted-\d{4}-\d{2}-\d{2}-\d{4}(-\d+)?\.txt$ (case-sensitive).
bool isPastedFileName(std::string_view name);
// The name itself when free, else the first free stem-n.extension for n = 2, 3, …
std::string uniqueName(std::string_view name, const std::vector<std::string>& taken);
// Images go out as message images; every other attachment is listed under "I attached:".
AttachMessage attachMessage(std::string_view text, const std::vector<AttachedThing>& things);

}  // namespace ComposerAttachments

}  // namespace quillmere::core
