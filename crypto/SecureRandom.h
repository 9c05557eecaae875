// The one secure random source of every library: OpenSSL's random generator (a DRBG per thread,
// seeded and reseeded from the kernel). There is no weaker fallback; each caller decides what a
// failure means for it (this library stops the process, the core library throws
// CoreError(randomUnavailable)).
#pragma once

#include <cstdint>
#include <span>

namespace quillmere::crypto {

// Fills `out` with secure random bytes; false when the source fails, and then `out` is wiped.
[[nodiscard]] bool fillSecureRandom(std::span<std::uint8_t> out) noexcept;

// For tests of what callers do when the source fails: while one of these lives, in any thread,
// every draw fails.
class FailingSecureRandom {
public:
    FailingSecureRandom() noexcept;
    ~FailingSecureRandom();
    FailingSecureRandom(const FailingSecureRandom&) = delete;
    FailingSecureRandom& operator=(const FailingSecureRandom&) = delete;
};

}  // namespace quillmere::crypto
