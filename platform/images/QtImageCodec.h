// The image codec of this desktop: Qt's image readers and writers (JPEG, PNG, GIF, WebP, TIFF, BMP)
// and libheif for HEIF/HEIC. Raster formats only: SVG and other vector formats are never read.
#pragma once

#include "core/share-delivery/ImageNormalize.h"

namespace quillmere::platform {

class QtImageCodec : public core::ImageCodec {
public:
    // Pictures needing more decoded pixels than this are refused before anything large is allocated.
    static constexpr std::int64_t maxPixels = 128'000'000;  // 512 MB of 32-bit pixels
    static constexpr int allocationLimitMB = 512;
    static constexpr int maxHeifSide = 32768;

    std::optional<Size> probe(const core::ImageBytes& data) const override;
    std::expected<core::ImageBytes, Failure> render(const core::ImageBytes& data, std::optional<std::int64_t> maxSide,
                                                    Format format, int quality) const override;
};

}  // namespace quillmere::platform
