// A scripted image codec for tests: answers a fixed size and fixed output, and records each render.
#pragma once

#include <vector>

#include "core/share-delivery/ImageNormalize.h"

namespace quillmere::platform {

class FakeImageCodec : public core::ImageCodec {
public:
    struct Render {
        std::optional<std::int64_t> maxSide;
        Format format = Format::jpeg;
        int quality = 0;
        bool operator==(const Render&) const = default;
    };

    std::optional<Size> size;  // what probe answers; none: not a picture
    Rendered output = Failure::encodeFailed;

    std::optional<Size> probe(const core::ImageBytes&) const override { return size; }
    Rendered render(
        const core::ImageBytes&, std::optional<std::int64_t> maxSide, Format format, int quality) const override {
        renders.push_back({maxSide, format, quality});
        return output;
    }

    mutable std::vector<Render> renders;
};

}  // namespace quillmere::platform
