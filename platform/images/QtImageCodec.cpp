/*
 * Reads picture bytes and encodes them again as JPEG or PNG, optionally smaller. Probing and
 * rendering both split on the same test: HEIF data goes to libheif, and everything else goes to Qt
 * if its detected format is on the allowed list. Sizes that are known up front are checked before
 * pixels are decoded, and every failure comes back as a value. The decoders read the caller's
 * bytes in place, so those must stay alive and unchanged during a call.
 */
#include "platform/images/QtImageCodec.h"

#include <array>
#include <cstring>
#include <memory>
#include <variant>

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <libheif/heif.h>

namespace quillmere::platform {

namespace {

using core::ImageBytes;
using Failure = core::ImageCodec::Failure;

// The raster picture formats Qt may read for us; vector and document formats (svg, svgz, pdf) and
// source-code images (xpm, xbm) are refused.
bool isRasterFormat(const QByteArray& format) {
    // Compared with the format name Qt detects in the data, so a file's name plays no part.
    static const std::array<const char*, 13> allowed{
        "jpeg", "png", "gif", "webp", "tiff", "bmp", "ico", "cur", "icns", "tga", "pbm", "pgm", "ppm"};
    for (const char* name : allowed) {
        if (format == name) {
            return true;
        }
    }
    return false;
}

bool isHeif(const ImageBytes& data) {
    // A shorter buffer cannot hold the leading box's length, type and main brand, four bytes each.
    if (data.size() < 12) {
        return false;
    }
    const int length = static_cast<int>(std::min<std::size_t>(data.size(), 64));
    // Only a definite yes counts; any other answer sends the data down the Qt path.
    return heif_check_filetype(data.data(), length) == heif_filetype_yes_supported;
}

// Divides instead of multiplying, so huge sizes cannot overflow. With a limit of 100 and a height
// of 30, 100 / 30 is 3: width 3 passes (90 pixels) and width 4 fails (120). The tests for positive
// sizes come first and also prevent a division by zero.
bool fitsPixelLimit(std::int64_t width, std::int64_t height, const QtImageCodec::Limits& limits) {
    return width > 0 && height > 0 && width <= limits.maxPixels / height;
}

// The size with its longest side at most maxSide, keeping the aspect ratio; never enlarged.
QSize limited(QSize size, std::optional<std::int64_t> maxSide) {
    const std::int64_t longest = std::max(size.width(), size.height());
    // A missing, zero or negative maxSide means no limit.
    if (!maxSide || *maxSide <= 0 || longest <= *maxSide) {
        return size;
    }
    // 4000 x 3000 with maxSide 1000 gives a scale of 0.25 and 1000 x 750. A 5000 x 1 strip gives
    // 1000 x 0, which the lower bound of 1 turns into 1000 x 1.
    const double scale = static_cast<double>(*maxSide) / static_cast<double>(longest);
    return QSize(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
        std::max(1, static_cast<int>(std::lround(size.height() * scale))));
}

// Owns the context and the handle, so each early return while opening or decoding frees them; the
// handle is released before its context.
struct HeifContext {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    ~HeifContext() {
        if (handle) {
            heif_image_handle_release(handle);
        }
        heif_context_free(context);
    }
};

// Opens the primary image; the context reads from `data` without a copy, so `data` must outlive it.
std::unique_ptr<HeifContext> openHeif(const ImageBytes& data, const QtImageCodec::Limits& limits) {
    auto heif = std::make_unique<HeifContext>();
    if (!heif->context) {
        return nullptr;
    }
    // Set before reading, so that the limit already holds while the file is parsed.
    heif_context_set_maximum_image_size_limit(heif->context, limits.maxHeifSide);
    if (heif_context_read_from_memory_without_copy(heif->context, data.data(), data.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(heif->context, &heif->handle).code != heif_error_Ok) {
        return nullptr;
    }
    return heif;
}

// Decodes at full size, since maxSide is not used here; render scales the result afterwards.
std::variant<QImage, Failure> decodeHeif(const ImageBytes& data, const QtImageCodec::Limits& limits) {
    const auto heif = openHeif(data, limits);
    if (!heif) {
        return Failure::unreadable;
    }
    if (!fitsPixelLimit(
            heif_image_handle_get_width(heif->handle), heif_image_handle_get_height(heif->handle), limits)) {
        return Failure::tooLarge;
    }
    heif_image* image = nullptr;
    // Default options apply the image's transformations (rotation, mirroring, crop) to the pixels.
    if (heif_decode_image(heif->handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
        return Failure::unreadable;
    }
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    QImage out;
    if (pixels && width > 0 && height > 0) {
        // The stride is passed on because rows may be padded beyond width * 4 bytes. The QImage
        // only borrows libheif's memory, so the copy has to be made before the release below.
        out = QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
    }
    heif_image_release(image);
    if (out.isNull()) {
        return Failure::unreadable;
    }
    return out;
}

std::variant<QImage, Failure> decodeWithQt(
    const ImageBytes& data, std::optional<std::int64_t> maxSide, const QtImageCodec::Limits& limits) {
    // Wraps the caller's bytes without copying them.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!isRasterFormat(format)) {
        return Failure::unreadable;
    }
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    // Turns the picture as its orientation data says, after any scaling. The limit is on the
    // longest side, so this order still fits: 4000 x 3000 is read as 1000 x 750 and may then
    // become 750 x 1000.
    reader.setAutoTransform(true);
    // Qt keeps this limit for the whole process, not for one reader.
    reader.setAllocationLimit(limits.allocationLimitMB);
    // Comes from the header; it is invalid when the format's reader cannot tell the size in
    // advance, and then the picture is read unscaled.
    const QSize declared = reader.size();
    if (declared.isValid() && !fitsPixelLimit(declared.width(), declared.height(), limits)) {
        return Failure::tooLarge;
    }
    if (declared.isValid()) {
        // Decoders that can scale while decoding (JPEG) never hold the full-size picture.
        reader.setScaledSize(limited(declared, maxSide));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return Failure::unreadable;
    }
    return image;
}

// Only the pixels travel on: colours in sRGB, and no text, EXIF or other metadata of the source.
QImage pixelsOnly(QImage image) {
    // A picture without a valid colour space has nothing to convert from and keeps its values.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format()).copy();
}

}  // namespace

// Finds the size without decoding pixels and does not apply maxPixels; a picture over that limit
// is reported here and refused by render.
std::optional<core::ImageCodec::Size> QtImageCodec::probe(const ImageBytes& data) const {
    if (isHeif(data)) {
        const auto heif = openHeif(data, limits_);
        if (!heif) {
            return std::nullopt;
        }
        return Size{heif_image_handle_get_width(heif->handle), heif_image_handle_get_height(heif->handle)};
    }
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!isRasterFormat(format)) {
        return std::nullopt;
    }
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    const QSize size = reader.size();
    // A readable picture of unknown size answers 0 x 0, which keeps it apart from data that is no
    // picture at all.
    return size.isValid() ? Size{size.width(), size.height()} : Size{0, 0};
}

core::ImageCodec::Rendered QtImageCodec::render(
    const ImageBytes& data, std::optional<std::int64_t> maxSide, Format format, int quality) const {
    auto decoded = isHeif(data) ? decodeHeif(data, limits_) : decodeWithQt(data, maxSide, limits_);
    if (const Failure* failure = std::get_if<Failure>(&decoded)) {
        return *failure;
    }
    QImage image = std::get<QImage>(std::move(decoded));
    // Often a no-op after the Qt path, which may have scaled while reading; HEIF pictures and
    // those of undeclared size are scaled here.
    const QSize wanted = limited(image.size(), maxSide);
    if (wanted != image.size()) {
        // The aspect ratio is already worked into the wanted size, so the result must match it
        // exactly.
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image = pixelsOnly(std::move(image));
    if (format == Format::jpeg && image.hasAlphaChannel()) {
        // JPEG has no alpha channel, so it is dropped before encoding.
        image = image.convertToFormat(QImage::Format_RGB32);
    }

    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return Failure::encodeFailed;
    }
    QImageWriter writer(&buffer, format == Format::jpeg ? "jpeg" : "png");
    // PNG is lossless, so the caller's quality applies to JPEG alone.
    if (format == Format::jpeg) {
        writer.setQuality(quality);
    }
    if (!writer.write(image)) {
        return Failure::encodeFailed;
    }
    return ImageBytes(out.begin(), out.end());
}

}  // namespace quillmere::platform
