/*
 * Two ASCII texts are compared as bytes; otherwise both are put in NFC first. NFC leaves ASCII
 * unchanged, so the two paths agree on one order.
 */
#include "core/text/TextOrder.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quillmere::core::TextOrder {

namespace {

bool isASCII(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

icu::UnicodeString nfc(std::string_view text) {
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // Without a normalizer the decoded text is compared as it stands.
    if (U_FAILURE(status) || !normalizer) return source;
    icu::UnicodeString out = normalizer->normalize(source, status);
    return U_FAILURE(status) ? source : out;
}

}  // namespace

int compare(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        const int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Plain UTF-16 order would put U+1F600, whose first unit is 0xD83D, before U+FF5E.
    const int c = nfc(a).compareCodePointOrder(nfc(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace quillmere::core::TextOrder
