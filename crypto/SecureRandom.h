// The one secure random source of every library: the kernel's (getrandom). There is no weaker
// fallback; each caller decides what a failure means for it (this library stops the process, the
// core library throws CoreError(randomUnavailable)).
#pragma once

#include <cstdint>
#include <span>

namespace quillmere::crypto {

// Fills `out` with secure random bytes; false when the source fails, and then `out` is wiped.
[[nodiscard]] bool fillSecureRandom(std::span<std::uint8_t> out) noexcept;

}  // namespace quillmere::crypto
