/*
 * Checks that bytes and padded base64 text map to each other one to one, with the same vectors run
 * in both directions and near misses decoded to nullopt.
 */
#include "crypto/StandardBase64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmere::crypto {
namespace {

TEST(StandardBase64, DecodesOnlyTheOneStrictPaddedText) {
    // The row for bytes fb ff yields + and /, the two characters that differ from base64url.
    const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& [plain, encoded] : vectors) {
        auto decoded = StandardBase64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain) << encoded;
    }
    // In Zh== the h is 33, so a bit is set below the two that complete the byte; g, which is 32,
    // is the strict form. Zm9= breaks the same rule where Zm8= does not.
    for (const char* bad : {"Zg", "Zm9v!", "Zm9v!AAA", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "-_8=", "Zm 9v",
             "Zm9v\n", "Zg==Zg==", "=Zg=", "Zm=v"})
        EXPECT_EQ(StandardBase64::decode(bad), std::nullopt) << bad;
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(StandardBase64::encode(Bytes(plain.begin(), plain.end())), encoded) << encoded;
}

}  // namespace
}  // namespace quillmere::crypto
