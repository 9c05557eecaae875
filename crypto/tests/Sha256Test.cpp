/*
 * Checks the hex form of SHA-256 against known digests, then checks the raw digest against the hex
 * for one of the same inputs.
 */
#include "crypto/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::crypto {
namespace {

// FIPS 180-4 example vectors, the million-"a" vector, and an input with a NUL byte (sha256sum).
TEST(Sha256, HexMatchesThePublishedVectors) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The 56-letter input leaves no room in its 64-byte block for the padding and length, so it
    // needs a second block. The explicit length 3 in the last row keeps the NUL and the b, which a
    // plain C string would lose.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.input), c.hex) << c.input.substr(0, 20);
}

TEST(Sha256, DigestBytesAreTheHexDigits) {
    const Sha256Digest digest = sha256(std::string_view("abc"));
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
}  // namespace quillmere::crypto
