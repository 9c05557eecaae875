// When the kernel's random source fails, the shared source reports it and leaves no partial bytes,
// and this library's own draws stop the process rather than make guessable keys or nonces. This
// binary replaces getrandom with a switchable stand-in (the library is linked statically, so its calls
// land here); switched off, it forwards to the kernel.
#include "crypto/AccountCipher.h"
#include "crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<int> failAfterBytes{-1};  // -1: forward to the kernel
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    const int limit = failAfterBytes.load();
    if (limit == 0) {
        errno = EIO;
        return -1;
    }
    if (limit > 0) {
        // Hand out a short first read, then fail, to show partial bytes are not kept.
        const size_t n = std::min<size_t>(length, static_cast<size_t>(limit));
        std::fill_n(static_cast<unsigned char*>(buffer), n, 0xAB);
        failAfterBytes = 0;
        return static_cast<ssize_t>(n);
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

namespace quillmere::crypto {
namespace {

struct FailingSource {
    explicit FailingSource(int after = 0) { failAfterBytes = after; }
    ~FailingSource() { failAfterBytes = -1; }
};

TEST(SecureSourceFailure, TheSourceReportsFailureAndKeepsNoPartialBytes) {
    std::array<std::uint8_t, 32> out{};
    {
        FailingSource failing(8);
        EXPECT_FALSE(fillSecureRandom(out));
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(fillSecureRandom(out));
}

TEST(SecureSourceFailureDeathTest, KeysAreNeverMadeFromAFailedSource) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FailingSource failing;
            (void)AccountCipher::generate();
        },
        "");
}

}  // namespace
}  // namespace quillmere::crypto
