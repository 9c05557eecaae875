// Runs a callable and reports which CryptoError code it threw, if any.
#pragma once

#include "crypto/CryptoError.h"

#include <functional>
#include <optional>

namespace quillmere::crypto::test {

inline std::optional<CryptoError::Code> errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.code();
    }
    return std::nullopt;
}

}  // namespace quillmere::crypto::test
