/*
 * Two independent, stateless checks on attachment media. The link check parses a download link,
 * accepts it by scheme, host and port, rebuilds it in lower-cased form and lets PaneDrop read the
 * object path for the given user and task. The type check runs signature tests over the opening
 * bytes, where the first match decides the answer.
 */
#include "core/chat/AppMedia.h"

#include <algorithm>

#include "core/text/AsciiText.h"
#include "core/text/IcuText.h"
#include "core/orvo/WebAddress.h"
#include "core/share-delivery/ShareDelivery.h"
#include "core/tree/PaneDrop.h"

namespace quillmere::core::AppMedia {

namespace {

constexpr std::size_t kSniffBytes = 256;

using text::lowerASCII;

// The size test has to come first: substr throws when the offset lies past the end, so a short
// file gives false here instead of an exception.
bool tagAt(std::string_view bytes, std::size_t offset, std::string_view tag) {
    return bytes.size() >= offset + tag.size() && bytes.substr(offset, tag.size()) == tag;
}

// Plain char may be signed, in which case 0xFF would read as -1 and never equal the constants in
// mediaType.
unsigned byteAt(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// The major brand sits in bytes 8 to 11, after the box length and "ftyp". A file cut before byte
// 12 has an empty brand and, like an unlisted brand, counts as video/mp4.
std::string brandType(std::string_view bytes) {
    const std::string_view brand = bytes.size() >= 12 ? bytes.substr(8, 4) : std::string_view();
    if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
    return "video/mp4";
}

bool looksLikeSVG(std::string_view bytes) {
    // Invalid sequences become U+FFFD; only ASCII letters matter to the tags, so ASCII lower case
    // gives what full lower-casing would.
    const std::string text = lowerASCII(icutext::toUTF8(icutext::trimmedWhite(icutext::fromUTF8(bytes))));
    return text.starts_with("<svg") || (text.starts_with("<?xml") && text.find("<svg") != std::string::npos);
}

}  // namespace

std::optional<std::string> taskPath(std::string_view link, std::string_view uid, std::string_view taskId) {
    static constexpr std::string_view storageHost = kDefaultStorageBase.substr(sizeof("https://") - 1);
    return taskPath(link, uid, taskId, storageHost);
}

std::optional<std::string> taskPath(
    std::string_view link, std::string_view uid, std::string_view taskId, std::string_view storageHost) {
    if (link.empty() || uid.empty() || taskId.empty()) return std::nullopt;
    const auto address = WebAddress::parse(link);
    if (!address || !address->scheme || !address->host) return std::nullopt;
    const std::string scheme = lowerASCII(*address->scheme);
    const std::string host = lowerASCII(*address->host);
    const bool storage = scheme == "https" && host == lowerASCII(storageHost) && !address->port;
    const bool local = scheme == "http" && (host == "localhost" || host == "127.0.0.1");
    if (!storage && !local) return std::nullopt;
    // The storage-link reader compares scheme and host exactly: hand it the lower-cased form.
    std::string normal = scheme + "://" + host;
    if (address->port) normal += ":" + *address->port;
    // Just the path follows the host and port, so a query or fragment of the link is left out of
    // what PaneDrop reads.
    normal += address->path;
    return PaneDrop::storedAttachmentPath(normal, host, uid, taskId);
}

std::optional<std::string> mediaType(std::string_view file) {
    const std::string_view b = file.substr(0, std::min(file.size(), kSniffBytes));
    if (b.size() >= 3 && byteAt(b, 0) == 0xFF && byteAt(b, 1) == 0xD8 && byteAt(b, 2) == 0xFF) return "image/jpeg";
    if (b.size() >= 8 && byteAt(b, 0) == 0x89 && tagAt(b, 1, "PNG")) return "image/png";
    if (tagAt(b, 0, "GIF8")) return "image/gif";
    if (tagAt(b, 0, "RIFF") && tagAt(b, 8, "WEBP")) return "image/webp";
    if (tagAt(b, 0, "RIFF") && tagAt(b, 8, "WAVE")) return "audio/wav";
    if (tagAt(b, 0, "ID3")) return "audio/mpeg";
    // An MP3 frame without an ID3 tag starts with eleven set bits: 0xFF, then a byte of at least
    // 0xE0. 0xFB passes, while JPEG's 0xD8 does not.
    if (b.size() >= 2 && byteAt(b, 0) == 0xFF && byteAt(b, 1) >= 0xE0) return "audio/mpeg";
    if (tagAt(b, 4, "ftyp")) return brandType(b);
    if (tagAt(b, 0, "OggS")) return "audio/ogg";
    if (tagAt(b, 0, "fLaC")) return "audio/flac";
    if (b.size() >= 4 && byteAt(b, 0) == 0x1A && byteAt(b, 1) == 0x45 && byteAt(b, 2) == 0xDF && byteAt(b, 3) == 0xA3)
        return "video/webm";
    // Last because it converts and lower-cases the whole window, which the byte tests above avoid.
    // After an XML prolog, "<svg" must still fall inside the window.
    if (looksLikeSVG(b)) return "image/svg+xml";
    return std::nullopt;
}

}  // namespace quillmere::core::AppMedia
