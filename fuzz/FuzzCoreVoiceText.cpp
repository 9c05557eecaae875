// The voice desk's text rules on any input. The bytes are read twice: as UTF-8 as they stand, and
// as UTF-16 units (lone surrogates included) written out in the generalized UTF-8 form, which is
// ill-formed. Every output is well-formed UTF-8; slice keeps at most N units and a clip that cuts
// is exactly N units long.
#include "core/text/TextRules.h"
#include "core/voice/DeviceDeskText.h"
#include "crypto/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillmere::core;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Each 16-bit unit as its own code point (a surrogate too), in the UTF-8 byte pattern.
std::string generalizedUtf8(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const unsigned unit = data[i] | (data[i + 1] << 8);
        const std::size_t next = i + 3 < size ? (data[i + 2] | (data[i + 3] << 8)) : 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            const unsigned cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<unsigned>(next) - 0xDC00);
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            i += 2;
        } else if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

void cuts(const std::string& text, std::int64_t n) {
    const std::size_t units = text::utf16Units(text);
    const std::string s = text::slice(text, n);
    require(quillmere::crypto::isValidUtf8(s));
    require(
        text::utf16Units(s) == std::min<std::size_t>(units, static_cast<std::size_t>(std::max<std::int64_t>(n, 0))));
    const std::string c = text::clip(text, n);
    require(quillmere::crypto::isValidUtf8(c));
    // Compared as signed numbers: with a limit below 1 even an empty text is longer, and becomes "…".
    const auto count = static_cast<std::int64_t>(units);
    if (count > n) require(text::utf16Units(c) == static_cast<std::size_t>(std::max<std::int64_t>(n, 1)));
    if (count <= n) require(text::utf16Units(c) == units);
}

void rules(const std::string& text) {
    using namespace DeviceDeskText;
    require(quillmere::crypto::isValidUtf8(outlineOf(text)));
    require(quillmere::crypto::isValidUtf8(speakableReply(text)));
    const std::size_t half = text.size() / 2;
    require(quillmere::crypto::isValidUtf8(canvasChangeLine(text.substr(0, half), text.substr(half))));
    for (const CanvasHit& hit : findInCanvas(text, text.substr(0, 12)))
        require(quillmere::crypto::isValidUtf8(hit.text));
    if (auto read = sectionOf(text, text.substr(0, 8), static_cast<double>(text.size() % 5)))
        require(read->part >= 1 && read->part <= read->parts);
    (void)claimsDone(text);
    (void)reportsChange(text);
    (void)announcesBackendWork(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string wide = generalizedUtf8(data, size);
    const std::int64_t n = size > 0 ? static_cast<std::int64_t>(data[0] % 40) - 2 : 5;
    cuts(raw, n);
    cuts(wide, n);
    rules(raw);
    rules(wide);
    return 0;
}
