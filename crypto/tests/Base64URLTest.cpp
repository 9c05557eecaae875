#include "crypto/Base64URL.h"

#include "crypto/tests/TestBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace quillmere::crypto {
namespace {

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

}  // namespace
}  // namespace quillmere::crypto
