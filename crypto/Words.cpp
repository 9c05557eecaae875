/*
 * Converts account secrets to word phrases and back, names public keys with words, and gives those
 * keys a strict text form. Words and numbers meet in one shared index, where a word's position is
 * an 11-bit value. Going out, bytes are cut into 11-bit groups and each group picks a word; coming
 * back, typed text is split, each piece is looked up and its bits are packed again, and a checksum
 * decides whether the result is accepted. The buffers that hold secret bits are wiped once they
 * have been used.
 */
#include "crypto/Words.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/internal/OpenSSL.h"
#include "crypto/internal/WordListData.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;

// Both members hold views into the built-in word text, not copies, so that text must outlive the
// index.
struct Index {
    std::vector<std::string_view> words;
    std::unordered_map<std::string_view, int> byPrefix;  // first four letters (or the whole word) → position
};

// The static local is built by the first caller while other threads wait, and is only read
// afterwards.
const Index& index() {
    static const Index built = [] {
        Index ix;
        std::string_view rest = internal::kBip39EnglishWords;
        while (!rest.empty()) {
            const auto space = rest.find(' ');
            // For the last word there is no space, and substr with npos takes all that remains.
            ix.words.push_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
        for (std::size_t i = 0; i < ix.words.size(); ++i)
            ix.byPrefix.emplace(ix.words[i].substr(0, 4), static_cast<int>(i));
        return ix;
    }();
    return built;
}

// The first `count` 11-bit groups of a bit string, most significant bit first.
std::vector<int> bitGroups(ByteView bytes, int count) {
    std::vector<int> groups;
    groups.reserve(static_cast<std::size_t>(count));
    for (int g = 0; g < count; ++g) {
        int value = 0;
        for (int b = 0; b < 11; ++b) {
            const int bit = g * 11 + b;
            // Group 1 starts at bit 11, which is byte 1 shifted right by 4. The caller must pass
            // at least count * 11 bits, since nothing here checks the length.
            value = (value << 1) | ((bytes[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
        }
        groups.push_back(value);
    }
    return groups;
}

std::vector<std::string> wordsAt(const std::vector<int>& positions) {
    const auto& words = index().words;
    std::vector<std::string> out;
    out.reserve(positions.size());
    for (int p : positions) out.emplace_back(words[static_cast<std::size_t>(p)]);
    return out;
}

// Lowercases with the root locale (so the user's locale never changes a phrase) and splits at
// every character with the White_Space property.
std::vector<std::string> pieces(std::string_view phrase) {
    // ICU takes a 32-bit length; a longer text would be read with a wrapped one.
    if (phrase.size() > static_cast<std::size_t>(INT32_MAX)) throw CryptoError(Code::badPhraseLength);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(phrase.data(), static_cast<int32_t>(phrase.size())));
    text.toLower(icu::Locale::getRoot());
    std::vector<std::string> out;
    icu::UnicodeString piece;
    // Empty pieces are dropped, so leading, trailing or repeated whitespace never counts as a
    // word.
    auto flush = [&] {
        if (piece.isEmpty()) return;
        std::string utf8;
        piece.toUTF8String(utf8);
        out.push_back(std::move(utf8));
        piece.remove();
    };
    for (int32_t i = 0; i < text.length();) {
        // Steps by whole code points, so a surrogate pair is not split between two appends.
        const UChar32 c = text.char32At(i);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            flush();
        else
            piece.append(c);
        i = text.moveIndex32(i, 1);
    }
    // The last word has no whitespace after it to trigger the flush.
    flush();
    return out;
}

// The first four characters of a piece: code points, so a non-ASCII piece never matches a prefix.
std::string_view firstFour(std::string_view piece) {
    std::size_t i = 0;
    for (int n = 0; n < 4 && i < piece.size(); ++n) {
        ++i;
        while (i < piece.size() && (static_cast<unsigned char>(piece[i]) & 0xc0) == 0x80) ++i;
    }
    return piece.substr(0, i);
}

// Finds a word by its first four characters, then checks the rest of what was typed. "aban",
// "aband" and "abandon" all give 0, while "abandons" throws because the word does not start with
// it.
int position(std::string_view piece) {
    const auto& ix = index();
    const std::string_view prefix = firstFour(piece);
    const auto found = ix.byPrefix.find(prefix);
    if (found == ix.byPrefix.end()) throw CryptoError(Code::unknownWord);
    const std::string_view word = ix.words[static_cast<std::size_t>(found->second)];
    // Every key of the index is ASCII, so a found prefix has as many bytes as characters.
    const bool mismatch = prefix.size() == 4 ? !word.starts_with(piece) : piece != word;
    if (mismatch) throw CryptoError(Code::unknownWord);
    return found->second;
}

std::string standardBase64(ByteView bytes) {
    std::string text = Base64URL::encode(bytes);
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    while (text.size() % 4 != 0) text.push_back('=');
    return text;
}

}  // namespace

namespace Words {

const std::vector<std::string_view>& wordList() { return index().words; }

// 128 secret bits and the first 4 bits of their SHA-256 make 132, exactly twelve groups of 11. The
// checksum sits in the high half of byte 16; the low half is never read.
std::vector<std::string> phrase(ByteView secret) {
    if (secret.size() != static_cast<std::size_t>(accountSecretBytes)) throw CryptoError(Code::badLength);
    std::array<std::uint8_t, 17> bits{};
    std::copy(secret.begin(), secret.end(), bits.begin());
    internal::Digest digest = internal::sha256(secret);
    bits[16] = digest[0] & 0xf0;
    auto out = wordsAt(bitGroups(bits, phraseWords));
    wipe(bits.data(), bits.size());
    wipe(digest.data(), digest.size());
    return out;
}

// The word count is checked before any lookup, and the checksum last, so a short phrase with an
// unknown word reports badPhraseLength.
Bytes secretFromPhrase(std::string_view phrase) {
    const std::vector<std::string> split = pieces(phrase);
    if (split.size() != static_cast<std::size_t>(phraseWords)) throw CryptoError(Code::badPhraseLength);
    std::array<std::uint8_t, 17> bits{};
    int bit = 0;
    for (const auto& piece : split) {
        const int value = position(piece);
        // The reverse of bitGroups: `bit` runs on across words from 0 to 131. The top bit of the
        // second word is bit 11, mask 0x10 in byte 1. Only ones are written, so the array must
        // start at zero.
        for (int b = 10; b >= 0; --b, ++bit)
            if ((value >> b) & 1)
                bits[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    Bytes secret(bits.begin(), bits.begin() + 16);
    const std::uint8_t checksum = bits[16] & 0xf0;
    wipe(bits.data(), bits.size());
    if ((internal::sha256(secret)[0] & 0xf0) != checksum) {
        wipe(secret.data(), secret.size());
        throw CryptoError(Code::badChecksum);
    }
    return secret;
}

Bytes secretFromPhrase(const std::vector<std::string>& words) {
    std::string joined;
    // The joined text is split again, so an element that itself contains whitespace counts as
    // several words.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined += words[i];
    }
    Bytes secret = secretFromPhrase(std::string_view(joined));
    wipe(joined.data(), joined.size());
    return secret;
}

std::vector<std::string> fingerprint(ByteView publicKey) {
    if (publicKey.size() != 32) throw CryptoError(Code::badLength);
    // Uses the first 44 bits of the key's digest, not of the key itself.
    return wordsAt(bitGroups(internal::sha256(publicKey), 4));
}

std::string encodePublicKey(ByteView publicKey) {
    if (publicKey.size() != 32) throw CryptoError(Code::badLength);
    return standardBase64(publicKey);
}

Bytes decodePublicKey(std::string_view text) {
    if (text.size() != 44 || text.back() != '=') throw CryptoError(Code::badLength);
    const std::string_view body = text.substr(0, 43);
    // These characters must be refused before the translation below, which would otherwise let the
    // base64url spelling through.
    if (body.find_first_of("-_=") != std::string_view::npos) throw CryptoError(Code::badLength);
    std::string translated(body);
    std::replace(translated.begin(), translated.end(), '+', '-');
    std::replace(translated.begin(), translated.end(), '/', '_');
    auto bytes = Base64URL::decode(translated);
    // Encoding the bytes again and comparing ensures that only the exact text encodePublicKey
    // gives is accepted, including the two spare bits of the 43rd character.
    if (!bytes || bytes->size() != 32 || standardBase64(*bytes) != text) throw CryptoError(Code::badLength);
    return std::move(*bytes);
}

}  // namespace Words

std::vector<std::string> fingerprintWords(ByteView publicKey) { return Words::fingerprint(publicKey); }

}  // namespace quillmere::crypto
