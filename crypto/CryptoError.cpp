/*
 * Pairs each error code with its text value in one table and searches it in both directions.
 * rawValue, what and fromRawValue all go through the two lookup functions, so a text written out
 * reads back as the same code.
 */
#include "crypto/CryptoError.h"

#include <array>
#include <utility>

namespace quillmere::crypto {
namespace {

// A new code needs a row here and a larger array size; without the row it has no text of its own.
constexpr std::array<std::pair<CryptoError::Code, std::string_view>, 11> kRawValues{{
    {CryptoError::Code::badVersion, "bad-version"},
    {CryptoError::Code::badLength, "bad-length"},
    {CryptoError::Code::badPath, "bad-path"},
    {CryptoError::Code::tooLarge, "too-large"},
    {CryptoError::Code::authFailed, "auth-failed"},
    {CryptoError::Code::badKey, "bad-key"},
    {CryptoError::Code::badPhraseLength, "bad-phrase-length"},
    {CryptoError::Code::unknownWord, "unknown-word"},
    {CryptoError::Code::badChecksum, "bad-checksum"},
    {CryptoError::Code::badSeal, "bad-seal"},
    {CryptoError::Code::noAccountKey, "no-account-key"},
}};

}  // namespace

std::string_view toString(CryptoError::Code code) noexcept {
    for (const auto& [c, raw] : kRawValues)
        if (c == code) return raw;
    // Reached for a code without a row. This text is not in the table, so codeFromString gives
    // none for it.
    return "unknown";
}

std::optional<CryptoError::Code> codeFromString(std::string_view raw) noexcept {
    for (const auto& [c, value] : kRawValues)
        if (value == raw) return c;
    return std::nullopt;
}

std::string_view CryptoError::rawValue() const noexcept { return toString(code_); }

// The text values are literals, so their data is terminated and lives forever.
const char* CryptoError::what() const noexcept { return toString(code_).data(); }

std::optional<CryptoError> CryptoError::fromRawValue(std::string_view raw) noexcept {
    if (auto code = codeFromString(raw)) return CryptoError(*code);
    return std::nullopt;
}

}  // namespace quillmere::crypto
