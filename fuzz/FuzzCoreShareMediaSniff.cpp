// Any bytes through the recording and picture detectors, and as an address through the URL tests.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/share-delivery/ImageNormalize.h"

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImageBytes bytes(data, data + size);
    const std::string extension = MediaSniff::fileExtension(bytes);
    if (extension.empty()) {
        std::abort();
    }
    (void)isGIF(bytes);
    (void)isSVG(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)looksLikeGIF(text);
    (void)looksLikeSVG(text);
    (void)ImageNormalize::needsTranscode(text);
    return 0;
}
