// Byte strings and fixed-size keys shared by every type of the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without a terminator.
inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text whose bytes these are (no check of the encoding).
inline std::string textOf(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Overwrites memory that held key material so it does not linger after use.
void wipe(void* data, std::size_t size) noexcept;

// A 256-bit symmetric key. Copies are independent; every copy wipes its bytes when it goes away.
struct SymmetricKey {
    std::array<std::uint8_t, 32> bytes{};

    SymmetricKey() = default;
    explicit SymmetricKey(const std::array<std::uint8_t, 32>& raw) : bytes(raw) {}
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey() { wipe(bytes.data(), bytes.size()); }

    ByteView view() const { return bytes; }
    friend bool operator==(const SymmetricKey&, const SymmetricKey&) = default;
};

}  // namespace quillmere::crypto
