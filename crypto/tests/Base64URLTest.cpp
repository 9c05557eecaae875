/*
 * Checks the unpadded URL-alphabet base64 codec against fixed texts, random round trips and
 * OpenSSL's own encoder. Decoding is held to one accepted text per byte string, and appending in
 * pieces must give the same text as encoding at once.
 */
#include "crypto/Base64URL.h"

#include "crypto/tests/TestBytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <algorithm>
#include <random>

namespace quillmere::crypto {
namespace {

// The bytes fb ff split into 62, 63 and 60, the last padded with two zero bits, which gives "-_8".
TEST(Base64URL, EncodesWithTheUrlAlphabetAndNoPadding) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{0xfb, 0xff}, "-_8"},
        {{0x00}, "AA"},
        {{0x01}, "AQ"},
        {{0x66, 0x6f, 0x6f}, "Zm9v"},
        {{0x66, 0x6f, 0x6f, 0x62}, "Zm9vYg"},
        {{0xff, 0xff, 0xfe}, "___-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64URL::encode(c.bytes), c.text);
        EXPECT_EQ(Base64URL::decode(c.text), std::optional<Bytes>(c.bytes)) << c.text;
    }
}

// In "AB" the last four bits are spare and not zero. Ignoring them would decode it to the same
// byte as "AA", giving one value two texts. The last entry is built with an explicit length so
// that its zero byte survives.
TEST(Base64URL, DecodeRefusesEveryNonCanonicalText) {
    const std::vector<std::string> refused = {
        "A",
        "-",
        "AAAAA",  // one character left over
        "AB",     // non-zero spare bits
        "AR",
        "AAB",  // spare bits again, other lengths
        "AA==",
        "AA=",  // padding
        "+w",
        "/w",
        "-_8=",  // standard alphabet, padding
        "AA AA",
        " AA",
        "AA\n",          // white space
        "Zm9v\xc3\xa9",  // non-ASCII
        std::string("A\0", 2) + "A",
    };
    for (const auto& text : refused) EXPECT_EQ(Base64URL::decode(text), std::nullopt) << text;
}

// The fixed seed makes a failure repeatable. The integer division gives 2, 3 and 4 characters for
// 1, 2 and 3 bytes.
TEST(Base64URL, RoundTripsRandomBytesWithTheExpectedLength) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::string text = Base64URL::encode(bytes);
        EXPECT_EQ(text.size(), (4 * n + 2) / 3);
        EXPECT_EQ(Base64URL::decode(text), std::optional<Bytes>(bytes));
    }
}

// OpenSSL's standard base64, turned into the URL alphabet without padding: an independent reading of
// long inputs, which the encoder works through in buffers of 3,072 bytes.
std::string referenceEncoding(const Bytes& bytes) {
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. Its return value
    // leaves the terminator out, so the resize drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

// The lengths lie just around one 3,072-byte buffer, at exactly three buffers, and at a long input
// that leaves two bytes over.
TEST(Base64URL, LongInputsAndPiecesAppendedInTurnMatchOpenSSL) {
    std::mt19937 rng(11);
    for (const std::size_t n : {3'071u, 3'072u, 3'073u, 3'074u, 9'216u, 100'001u}) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::string want = referenceEncoding(bytes);
        EXPECT_EQ(Base64URL::encode(bytes), want) << n;
        // Whole groups first, the rest last: the same text.
        for (const std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{3'072}, n / 3 * 3}) {
            // Every cut is a multiple of three, because a first piece ending inside a group would
            // put spare bits in the middle of the text. Only the length 3,071 skips a cut, the one
            // at 3,072.
            if (cut > n) continue;
            std::string pieces;
            Base64URL::encodeAppend(ByteView(bytes).first(cut), pieces);
            Base64URL::encodeAppend(ByteView(bytes).subspan(cut), pieces);
            EXPECT_EQ(pieces, want) << n << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace quillmere::crypto
