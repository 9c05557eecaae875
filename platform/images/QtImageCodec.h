// The image codec of this desktop: Qt's image readers and writers (JPEG, PNG, GIF, WebP, TIFF, BMP,
// icons, TGA, PNM) and libheif for HEIF/HEIC. Raster formats only: SVG and other vector formats are
// never read.
#pragma once

#include "core/share-delivery/ImageNormalize.h"

namespace quillmere::platform {

class QtImageCodec : public core::ImageCodec {
public:
    // A picture past these is refused before anything large is allocated.
    struct Limits {
        std::int64_t maxPixels = 128'000'000;  // decoded pixels: 512 MB at 32 bits each
        int allocationLimitMB = 512;           // Qt's reader allocation limit
        int maxHeifSide = 32768;               // libheif's limit on width and height
    };

    QtImageCodec() = default;
    explicit QtImageCodec(Limits limits) : limits_(limits) { }

    std::optional<Size> probe(const core::ImageBytes& data) const override;
    Rendered render(
        const core::ImageBytes& data, std::optional<std::int64_t> maxSide, Format format, int quality) const override;

private:
    Limits limits_;
};

}  // namespace quillmere::platform
