/*
 * Decides whether a picture has to be re-encoded before upload, and recognises picture and audio
 * types from their bytes or their URL. In normalized, needsTranscode says whether the type must
 * change and downscaleTarget whether the size must, and the codec renders only if one of them asks
 * for it. When the codec yields no picture, the input goes back as it came, so a caller has no
 * error to handle. The sniffers stand apart from that path: they compare leading bytes, or the end
 * of a URL's path, and keep no state between calls.
 */
#include "core/share-delivery/ImageNormalize.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>

#include "crypto/Utf8.h"

namespace quillmere::core {

namespace {

// Changes A to Z only, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through intact.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The path of a URL reference (RFC 3986): after the scheme and authority, before the query and
// fragment. None for text that is not a URL (spaces, controls, characters a URL never holds).
std::optional<std::string_view> urlPath(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A zero byte must be caught by the range test first, because strchr would find it as the
    // terminator of its list and count it as a match.
    for (const unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr) {
            return std::nullopt;
        }
    }
    std::string_view rest = text;
    const std::size_t colon = rest.find(':');
    const std::size_t firstDelimiter = rest.find_first_of("/?#");
    // A colon ends a scheme only when it comes before any "/", "?" or "#"; in "a/b:c" it belongs
    // to the path.
    if (colon != std::string_view::npos && colon > 0 &&
        (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        const std::string_view scheme = rest.substr(0, colon);
        const bool schemeOk = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
            std::all_of(scheme.begin(), scheme.end(),
                [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
        if (!schemeOk) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
    }
    return rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
}

// The length is tested before the offset is applied, so data that is too short gives false and is
// never read past its end.
bool hasText(std::span<const std::uint8_t> data, std::size_t offset, std::string_view text) {
    return data.size() >= offset + text.size() &&
        std::equal(text.begin(), text.end(), data.begin() + offset,
            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

namespace ImageNormalize {

const std::set<std::string, std::less<>>& universalImageMimes() {
    static const std::set<std::string, std::less<>> mimes{"image/jpeg", "image/png", "image/gif", "image/webp"};
    return mimes;
}

// Ignores case: "image/JPEG" needs no change, "image/HEIC" does, and "video/mp4" does not because
// it is no image at all.
bool needsTranscode(std::string_view mime) {
    const std::string lower = lowered(mime);
    return lower.starts_with("image/") && !universalImageMimes().contains(lower);
}

// GIFs are left out because the codec renders the first image only, which would drop the rest of
// an animation.
std::optional<std::int64_t> downscaleTarget(std::string_view mime, std::int64_t longestSide, std::int64_t bytes) {
    if (!mime.starts_with("image/") || mime == "image/gif") {
        return std::nullopt;
    }
    if (longestSide > longestSideLimit) {
        return longestSideLimit;
    }
    // Returning the side unchanged asks for a re-encode at the same pixel size: 1500 pixels in
    // 3,000,000 bytes gives 1500. Exactly 2000 pixels and 2,500,000 bytes is within both limits
    // and gives none.
    if (bytes > sizeLimit && longestSide >= 1) {
        return longestSide;
    }
    return std::nullopt;
}

std::string jpegName(std::string_view name) {
    // The last path component's extension, as a file-path rule takes it: a leading dot starts a hidden
    // name, not an extension.
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    std::string_view stem = name;
    // Tests that the dot lies inside the last component, after its first character, with something
    // behind it. "photo.HEIC" becomes "photo.jpg", ".heic" becomes ".heic.jpg" and "a.b/c" becomes
    // "a.b/c.jpg".
    if (dot != std::string_view::npos && dot > base && dot + 1 < name.size()) {
        stem = name.substr(0, dot);
    }
    if (stem.empty()) {
        stem = name;
    }
    return std::string(stem) + ".jpg";
}

NormalizedImage normalized(
    const ImageBytes& data, std::string_view name, std::string_view mime, const ImageCodec& codec) {
    NormalizedImage unchanged{data, std::string(name), std::string(mime)};
    const bool convert = needsTranscode(mime);
    if (!convert && !mime.starts_with("image/")) {
        return unchanged;
    }
    // Probing comes before rendering, so a picture that already fits is never decoded and
    // re-encoded.
    const auto size = codec.probe(data);
    if (!size) {
        return unchanged;
    }
    const std::int64_t longest = std::max<std::int64_t>({size->width, size->height, 0});
    const auto target = downscaleTarget(mime, longest, static_cast<std::int64_t>(data.size()));
    if (!convert && !target) {
        return unchanged;
    }
    // Only a picture that is already PNG stays PNG. A WebP that is cut down comes out as JPEG and
    // so takes the renaming path below.
    const bool png = !convert && mime == "image/png";
    const ImageCodec::Rendered rendered =
        codec.render(data, target, png ? ImageCodec::Format::png : ImageCodec::Format::jpeg, jpegQuality);
    const ImageBytes* encoded = std::get_if<ImageBytes>(&rendered);
    if (!encoded) {
        return unchanged;
    }
    // A picture of a kept type is replaced only by a smaller file. A converted one is taken at any
    // size, because there the type is what had to change.
    if (!convert && encoded->size() >= data.size()) {
        return unchanged;
    }
    if (png) {
        return {*encoded, std::string(name), std::string(mime)};
    }
    // The name loses a final "." and what follows it (no further dot) and ends in ".jpg".
    std::string outName(name);
    const std::size_t dot = outName.rfind('.');
    if (dot != std::string::npos && dot + 1 < outName.size()) {
        outName.erase(dot);
    }
    return {*encoded, outName + ".jpg", "image/jpeg"};
}

}  // namespace ImageNormalize

// Six bytes is the length of a whole GIF signature; comparing four of them accepts both GIF87a and
// GIF89a.
bool isGIF(const ImageBytes& data) { return data.size() >= 6 && hasText(data, 0, "GIF8"); }

bool looksLikeGIF(std::string_view url) {
    const auto path = urlPath(url);
    return path && lowered(*path).ends_with(".gif");
}

bool isSVG(const ImageBytes& data) {
    const std::string_view window(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 1024));
    if (!crypto::isValidUtf8(window)) {
        return false;
    }
    const std::size_t first = window.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t last = window.find_last_not_of(" \t\n\r\v\f");
    const std::string text = lowered(window.substr(first, last - first + 1));
    // An XML declaration or doctype alone is not enough, as other XML may open the same way, so
    // the tag must also appear within the window. An HTML page with an inline "<svg" fails because
    // of how it starts.
    const bool hasTag = text.find("<svg") != std::string::npos;
    return text.starts_with("<svg") || (text.starts_with("<?xml") && hasTag) ||
        (text.starts_with("<!doctype svg") && hasTag);
}

bool looksLikeSVG(std::string_view url) {
    const auto path = urlPath(url);
    return path && lowered(*path).ends_with(".svg");
}

namespace MediaSniff {

std::string fileExtension(const ImageBytes& data) {
    const std::span<const std::uint8_t> head(data.data(), std::min<std::size_t>(data.size(), 12));
    // MP3 data may open with an ID3 tag or directly with a frame, whose first eleven bits are all
    // set: 0xFF, then a byte of at least 0xE0.
    if (hasText(head, 0, "ID3") || (head.size() >= 2 && head[0] == 0xFF && head[1] >= 0xE0)) {
        return "mp3";
    }
    if (hasText(head, 4, "ftyp")) {
        return "m4a";
    }
    // RIFF is a container shared with other formats such as WebP, so the form type at offset 8 has
    // to be checked too.
    if (hasText(head, 0, "RIFF") && hasText(head, 8, "WAVE")) {
        return "wav";
    }
    if (hasText(head, 0, "caff")) {
        return "caf";
    }
    if (hasText(head, 0, "FORM") && hasText(head, 8, "AIFF")) {
        return "aiff";
    }
    if (hasText(head, 0, "fLaC")) {
        return "flac";
    }
    if (hasText(head, 0, "OggS")) {
        return "ogg";
    }
    return "mp3";
}

}  // namespace MediaSniff

}  // namespace quillmere::core
