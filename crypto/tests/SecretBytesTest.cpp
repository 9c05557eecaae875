#include "crypto/Bytes.h"

#include <gtest/gtest.h>

#include <utility>

namespace quillmere::crypto {
namespace {

TEST(SecretBytes, CopiesAreIndependentAndMovesLeaveNothingBehind) {
    SecretBytes secret = SecretBytes::fromText("hunter2");
    EXPECT_EQ(secret.size(), 7u);
    EXPECT_EQ(secret.textView(), "hunter2");

    SecretBytes copy = secret;
    copy[0] = 'H';
    EXPECT_EQ(secret.textView(), "hunter2");
    EXPECT_EQ(copy.textView(), "Hunter2");
    EXPECT_NE(copy, secret);

    SecretBytes moved = std::move(copy);
    EXPECT_EQ(moved.textView(), "Hunter2");
    EXPECT_TRUE(copy.empty());  // a moved-from buffer keeps no copy of the secret

    moved = secret;
    EXPECT_EQ(moved, secret);
    moved = SecretBytes(ByteView(Bytes{1, 2, 3}));
    EXPECT_EQ(moved.view().size(), 3u);
    EXPECT_EQ(moved[2], 3);

    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(SecretBytes(std::size_t{16}).size(), 16u);
}

TEST(SecretBytes, TakesOverAFreshBufferWithoutACopy) {
    Bytes derived{7, 8, 9};
    const std::uint8_t* buffer = derived.data();
    const SecretBytes secret(std::move(derived));
    EXPECT_EQ(secret.data(), buffer);
    EXPECT_EQ(secret.view().size(), 3u);
    EXPECT_EQ(secret[0], 7);
}

}  // namespace
}  // namespace quillmere::crypto
