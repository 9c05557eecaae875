// Pictures fit for upload: the four widely viewable types are kept, every other image type becomes JPEG,
// and a picture is cut down to 2000 pixels on its longest side; no location or camera data survives.
// The pixel work goes through an ImageCodec, so this library needs no image library of its own.
#pragma once

#include "crypto/Bytes.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::core {

using ImageBytes = crypto::Bytes;

// Reads and writes pictures for the normaliser. Implementations read raster formats only (never SVG).
class ImageCodec {
public:
    enum class Format { jpeg, png };
    enum class Failure {
        unreadable,  // not a picture the codec reads, or damaged
        tooLarge,    // the declared size passes the codec's allocation or size limit
        encodeFailed,
    };
    struct Size {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const Size&) const = default;
    };

    // The encoded picture, or why there is none.
    using Rendered = std::variant<ImageBytes, Failure>;

    virtual ~ImageCodec() = default;

    // The pixel size of the first image as its header declares it; none when it holds no readable image.
    virtual std::optional<Size> probe(const ImageBytes& data) const = 0;

    // The first image, full image not an embedded preview, upright (its orientation applied to the
    // pixels), its longest side limited to `maxSide` without enlarging, encoded as `format` (JPEG at
    // `quality` 0 to 100) with pixels only: no EXIF, XMP or text chunks.
    virtual Rendered render(
        const ImageBytes& data, std::optional<std::int64_t> maxSide, Format format, int quality) const = 0;
};

struct NormalizedImage {
    ImageBytes data;
    std::string name;
    std::string mime;

    bool operator==(const NormalizedImage&) const = default;
};

namespace ImageNormalize {

inline constexpr std::int64_t longestSideLimit = 2000;
inline constexpr std::int64_t sizeLimit = 2'500'000;
inline constexpr int jpegQuality = 85;

// "image/jpeg", "image/png", "image/gif", "image/webp".
const std::set<std::string, std::less<>>& universalImageMimes();

bool needsTranscode(std::string_view mime);
// The longest side a picture should have, or none to keep its size; on the MIME type as given.
std::optional<std::int64_t> downscaleTarget(std::string_view mime, std::int64_t longestSide, std::int64_t bytes);
std::string jpegName(std::string_view name);

// Never fails: a picture that cannot be read or written comes back unchanged.
NormalizedImage normalized(
    const ImageBytes& data, std::string_view name, std::string_view mime, const ImageCodec& codec);

}  // namespace ImageNormalize

bool isGIF(const ImageBytes& data);
bool looksLikeGIF(std::string_view url);
bool isSVG(const ImageBytes& data);
bool looksLikeSVG(std::string_view url);

namespace MediaSniff {
// The file extension (without the dot) of an audio recording from its first 12 bytes; "mp3" when unknown.
std::string fileExtension(const ImageBytes& data);
}  // namespace MediaSniff

}  // namespace quillmere::core
