/*
 * Turns a 36-character UUID text into 16 bytes and back. parse places dashes by text position,
 * while the three writers share spelled, which places them by byte index, so the two layouts must
 * stay in step.
 */
#include "work/BoardUUID.h"

#include "core/text/AsciiText.h"

namespace quillmere::work {

namespace {

bool dashAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string spelled(const BoardUUID& uuid, const char* digits, bool dashes) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // Four bytes make eight digits, so the dash before byte 4 lands at text position 8; bytes
        // 6, 8 and 10 give 13, 18 and 23.
        if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
        out.push_back(digits[uuid.bytes[i] >> 4]);
        out.push_back(digits[uuid.bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

std::optional<BoardUUID> BoardUUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    BoardUUID out;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (dashAt(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int v = core::text::hexDigitValue(text[i]);
        if (v < 0) return std::nullopt;
        auto& byte = out.bytes[nibble / 2];
        // An even nibble sets the high half, an odd one joins the low: "3f" gives 0x30, then 0x3f.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
        ++nibble;
    }
    return out;
}

std::string BoardUUID::upperText() const { return spelled(*this, "0123456789ABCDEF", true); }
std::string BoardUUID::lowerText() const { return spelled(*this, "0123456789abcdef", true); }
std::string BoardUUID::generationName() const { return spelled(*this, "0123456789abcdef", false); }

}  // namespace quillmere::work
