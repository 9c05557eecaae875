#include "crypto/Bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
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

// Only a byte made from Unset is left as it is: sizing and growing still zero, also over storage
// that held other bytes, which is where a buffer that skipped the zeroing would show them.
TEST(Bytes, SizingAndGrowingZeroEvenOverStorageThatHeldOtherBytes) {
    Bytes bytes(64, 0xa5);
    const std::uint8_t* storage = bytes.data();
    bytes.clear();
    bytes.resize(64);
    ASSERT_EQ(bytes.data(), storage);
    EXPECT_EQ(bytes, Bytes(64, 0));

    bytes.assign(64, 0xa5);
    bytes.resize(16);
    bytes.resize(64);
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.end()), Bytes(48, 0));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), Bytes(16, 0xa5));
}

TEST(Bytes, UnsetBytesHaveTheSizeAskedForInOneAllocation) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        const Bytes bytes = unsetBytes(size);
        EXPECT_EQ(bytes.size(), size);
        EXPECT_EQ(bytes.capacity(), size);
    }
    EXPECT_THROW(unsetBytes(Bytes().max_size() + 1), std::length_error);
}

}  // namespace
}  // namespace quillmere::crypto
