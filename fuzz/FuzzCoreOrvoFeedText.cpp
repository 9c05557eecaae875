// Feed text and video links: decoding never breaks valid UTF-8, a text without "&" comes back as it
// was, and ill-formed text comes back unchanged; reading the same bytes as a video address never
// overflows and gives only valid ids and starts.
#include "core/orvo/FeedText.h"
#include "core/orvo/YouTube.h"
#include "crypto/Utf8.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = core::FeedText::decode(text);
    const bool valid = crypto::isValidUtf8(text);
    if (valid && !crypto::isValidUtf8(decoded)) std::abort();
    if ((!valid || text.find('&') == std::string_view::npos) && decoded != text) std::abort();
    if (decoded.size() > text.size()) std::abort();  // every reference is longer than its replacement

    if (const auto link = core::YouTube::parse(text)) {
        if (!core::YouTube::isVideoId(link->videoId)) std::abort();
        if (link->start && *link->start < 1) std::abort();
    }
    (void)core::YouTube::parseTimecode(text);
    return 0;
}
