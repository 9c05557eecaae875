// Damaged pictures through the normaliser and the desktop codec: the first byte picks the MIME type
// (HEIC, PNG, JPEG, WebP, TIFF), the rest is the file. Nothing crashes, and a failure gives the input
// back. Small limits keep each run quick; the rules are the same at any limit.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "core/share-delivery/ImageNormalize.h"
#include "platform/images/QtImageCodec.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const std::array<const char*, 5> mimes{"image/heic", "image/png", "image/jpeg", "image/webp", "image/tiff"};
    static const platform::QtImageCodec codec(platform::QtImageCodec::Limits{4'000'000, 64, 4096});
    const char* mime = mimes[data[0] % mimes.size()];
    const core::ImageBytes input(data + 1, data + size);
    const core::NormalizedImage out = core::ImageNormalize::normalized(input, "fuzz.bin", mime, codec);
    if (out.data.empty() && !input.empty()) {
        std::abort();
    }
    return 0;
}
