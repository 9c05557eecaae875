#pragma once
// Bytes from the one secure random source (crypto/SecureRandom.h). There is no fallback: when the
// source fails, CoreError(randomUnavailable) is thrown and no id, token or secret is made.
#include <cstddef>
#include <span>
#include <string>

namespace quillmere::core {

void fillSecureRandom(std::span<unsigned char> bytes);

// A random version-4 UUID in its 36-character form (8-4-4-4-12), upper-case hexadecimal.
std::string randomUUID();

// The same, in lower case (mutation ids and the device id).
std::string randomLowercaseUUID();

}  // namespace quillmere::core
