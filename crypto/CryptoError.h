// The one error every operation of the library throws. It carries a code and the code's text
// value, and never a message of its own: nothing about the input or a key reaches it.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>

namespace quillmere::crypto {

class CryptoError : public std::exception {
public:
    enum class Code {
        badVersion,
        badLength,
        badPath,
        tooLarge,
        authFailed,
        badKey,
        badPhraseLength,
        unknownWord,
        badChecksum,
        badSeal,
        noAccountKey,
    };

    explicit CryptoError(Code code) noexcept : code_(code) { }

    Code code() const noexcept { return code_; }
    std::string_view rawValue() const noexcept;
    const char* what() const noexcept override;

    // The error whose text value this is, or none (the match is exact, case included).
    static std::optional<CryptoError> fromRawValue(std::string_view raw) noexcept;

    friend bool operator==(const CryptoError& a, const CryptoError& b) noexcept { return a.code_ == b.code_; }
    // Names this type from one of its codes, for generic code such as the tests' ThrowsCode matcher
    // (declared only: it is used inside decltype).
    friend CryptoError errorTypeOf(Code) noexcept;
    friend bool operator==(const CryptoError& a, Code b) noexcept { return a.code_ == b; }

private:
    Code code_;
};

std::string_view toString(CryptoError::Code code) noexcept;
std::optional<CryptoError::Code> codeFromString(std::string_view raw) noexcept;

}  // namespace quillmere::crypto

template <> struct std::hash<quillmere::crypto::CryptoError> {
    std::size_t operator()(const quillmere::crypto::CryptoError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.code()));
    }
};
