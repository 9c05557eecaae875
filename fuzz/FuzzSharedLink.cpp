// The shared-link rules on any text: none throws or hangs; a normalised address normalises to itself,
// is a bare address and starts with http or https; a cleaned title is never empty.
#include "core/share-delivery/SharedLink.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto url = SharedLink::normalize(text)) {
        if (SharedLink::normalize(*url) != url || !SharedLink::isBareURL(*url)) std::abort();
    }
    (void)SharedLink::firstURL(text);
    (void)SharedLink::isAmp(text);
    (void)SharedLink::decodeEntities(text);
    if (auto cleaned = SharedLink::cleanTitle(text); cleaned && cleaned->empty()) std::abort();
    (void)SharedLink::title(text);
    (void)SharedLink::siteName(text);
    (void)SharedLink::oEmbedEndpoint("https://www.youtube.com/watch?v=1", text);
    (void)SharedLink::isSiteNameOnly(text, "https://example.org/a", text);
    (void)URLParts::parse(text);
    return 0;
}
