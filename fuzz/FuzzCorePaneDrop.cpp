// Bytes as dropped links and text through the pane drop's readers: no task id or stored-attachment
// path comes back with an empty, "." or ".." segment, a slash in an id, or a NUL; titles stay bounded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tree/PaneDrop.h"
#include "crypto/Utf8.h"

using namespace quillmere::core;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A part runs up to the next slash or the end of the text. The last part is tested before
// returning true, so "users/.." fails although no slash follows the dots.
bool cleanSegments(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The second form places the bytes just after the task scheme, where they are read as an id.
    for (const std::string& link : {std::string(bytes), "quillmere://task/" + std::string(bytes)}) {
        if (const auto id = PaneDrop::taskId(link)) {
            // An id must be one segment, so a slash is refused outright instead of splitting on
            // it.
            check(!id->empty() && *id != "." && *id != ".." && id->find('/') == std::string::npos);
            check(id->find('\0') == std::string::npos);
        }
    }
    const std::string host = "storage.example.com";
    // The last form ends in an encoded slash, so escapes in the bytes are judged by what they
    // decode to.
    for (const std::string& url : {std::string(bytes), "https://" + host + "/v0/b/bk/o/" + std::string(bytes),
             "https://" + host + "/v0/b/bk/o/users%2Fu1%2Fattachments%2F" + std::string(bytes)}) {
        if (const auto path = PaneDrop::storedAttachmentPath(url, host, "u1")) {
            check(path->starts_with("users/u1/attachments/") && cleanSegments(*path));
            check(path->find('\0') == std::string::npos);
        }
    }
    // The link readers above take any bytes; the title helpers below are run only on valid UTF-8.
    if (!quillmere::crypto::isValidUtf8(bytes)) return 0;
    const std::string title = PaneDrop::titleFromURL(bytes);
    // A NUL may only be carried over from the input, so an escape such as "%00" must not create
    // one.
    check(title.find('\0') == std::string::npos || bytes.find('\0') != std::string_view::npos);
    const auto drop = PaneDrop::titleAndBody(bytes);
    check(drop.title.size() <= bytes.size() + 3);
    PaneDrop::titleFromFileName(bytes);
    return 0;
}
