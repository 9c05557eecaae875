// Published test vectors for the primitives the formats stand on, and the integrity of the word list.
#include "crypto/Words.h"
#include "crypto/internal/Labels.h"
#include "crypto/internal/OpenSSL.h"

#include "crypto/tests/TestBytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quillmere::crypto {
namespace {

using test::hex;
using test::toHex;

// Both cases ask for 42 bytes, more than the 32 that one SHA-256 round yields, so the expansion
// must run a second round and cut it short. HMAC fills a short key with zeros up to its block
// size, which is why the empty salt and 32 zero bytes agree in the last check.
TEST(KnownAnswer, HkdfMatchesRfc5869Cases1And3) {
    struct Case {
        std::string ikm, salt, info;
        std::size_t length;
        std::string okm;
    };
    const std::vector<Case> cases = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Zero-length salt and info: the empty salt every account key uses.
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        const Bytes info = hex(c.info);
        // The info goes in as text, yet f0 to f9 is not valid UTF-8, so derive has to take it as
        // raw bytes.
        const Bytes okm = internal::derive(hex(c.ikm), hex(c.salt), textOf(info), c.length);
        EXPECT_EQ(toHex(okm), c.okm);
    }
    // An explicit salt of 32 zero bytes is the same as the empty salt.
    EXPECT_EQ(internal::derive(hex("0b0b"), Bytes(32, 0), "label", 32), internal::derive(hex("0b0b"), {}, "label", 32));
}

TEST(KnownAnswer, X25519MatchesRfc7748Section6_1) {
    internal::X25519Key alice{}, bob{};
    const Bytes a = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes b = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // The keys have a fixed size and std::copy checks no bounds, so each hex string must decode to
    // exactly 32 bytes.
    std::copy(a.begin(), a.end(), alice.begin());
    std::copy(b.begin(), b.end(), bob.begin());
    const auto alicePub = internal::x25519PublicKey(alice);
    const auto bobPub = internal::x25519PublicKey(bob);
    EXPECT_EQ(toHex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto k1 = internal::x25519Agree(alice, bobPub);
    const auto k2 = internal::x25519Agree(bob, alicePub);
    // The agreement can come back without a value, so both results are checked before they are
    // dereferenced.
    ASSERT_TRUE(k1 && k2);
    EXPECT_EQ(toHex(*k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(*k1, *k2);
}

TEST(KnownAnswer, HmacSha256MatchesRfc4231Case2) {
    EXPECT_EQ(toHex(internal::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Checks the file against a fixed hash, then the compiled list against the file, so neither can
// change alone.
TEST(WordList, IsThePublishedListByteForByte) {
    // Binary mode keeps line endings as stored; a translated one would change the hash.
    std::ifstream in(QUILLMERE_SOURCE_DIR "/crypto/data/bip39-english.txt", std::ios::binary);
    ASSERT_TRUE(in) << "word list missing";
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        toHex(internal::sha256(bytesOf(file))), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    // The list compiled into the library is the same list.
    std::string rebuilt;
    // Each word is followed by a newline, the last one too, so the file must end in one.
    for (auto w : Words::wordList()) rebuilt.append(w).push_back('\n');
    EXPECT_EQ(rebuilt, file);
    // 2,048 is 2 to the 11th, so one word stands for 11 bits.
    ASSERT_EQ(Words::wordList().size(), 2048u);
    EXPECT_EQ(Words::wordList().front(), "abandon");
    EXPECT_EQ(Words::wordList().back(), "zoo");
}

}  // namespace
}  // namespace quillmere::crypto
