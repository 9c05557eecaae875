// When the secure random source fails, it says so and leaves nothing in the buffer, and this library's
// own draws (keys, nonces) stop the process rather than make guessable keys or nonces.
#include "crypto/AccountCipher.h"
#include "crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace quillmere::crypto {
namespace {

TEST(SecureSourceFailure, TheSourceReportsFailureAndLeavesNothingInTheBuffer) {
    std::array<std::uint8_t, 32> out{};
    out.fill(0xAB);
    {
        FailingSecureRandom failing;
        EXPECT_FALSE(fillSecureRandom(out));
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(fillSecureRandom(out));
    EXPECT_FALSE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SecureSourceFailureDeathTest, KeysAndNoncesAreNeverMadeFromAFailedSource) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FailingSecureRandom failing;
            (void)AccountCipher::generate();
        },
        "");
    const AccountCipher cipher = AccountCipher::generate();
    EXPECT_DEATH(
        {
            FailingSecureRandom failing;
            (void)cipher.encryptField("users/u.title", std::string_view("x"));
        },
        "");
}

}  // namespace
}  // namespace quillmere::crypto
