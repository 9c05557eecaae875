// Byte strings and fixed-size keys shared by every type of the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::crypto {

// Asks a byte string's allocator to leave a byte unset instead of zeroing it.
struct Unset { };

// std::allocator's storage, with one addition: a byte constructed from `Unset` is left unset, so a
// buffer that is about to be written whole (a seal's output) is not zeroed only to be written again.
// Every other construction is the standard one: `Bytes(n)` and `resize(n)` still give zeros.
template <class T> struct ByteAllocator {
    using value_type = T;
    ByteAllocator() = default;
    template <class U> constexpr ByteAllocator(const ByteAllocator<U>&) noexcept { }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U> void construct(U* p, Unset) noexcept { ::new (static_cast<void*>(p)) U; }
    friend bool operator==(const ByteAllocator&, const ByteAllocator&) noexcept { return true; }
};

using Bytes = std::vector<std::uint8_t, ByteAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

// A byte string of `size` bytes left unset, for a caller that writes every one of them before any is
// read. A buffer that will hold a secret must still be wiped when it is given up.
Bytes unsetBytes(std::size_t size);

// The bytes of a text, without a terminator.
inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text whose bytes these are (no check of the encoding).
inline std::string textOf(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Overwrites memory that held key material so it does not linger after use.
void wipe(void* data, std::size_t size) noexcept;

// A 256-bit symmetric key. Copies are independent; every copy wipes its bytes when it goes away.
struct SymmetricKey {
    std::array<std::uint8_t, 32> bytes{};

    SymmetricKey() = default;
    explicit SymmetricKey(const std::array<std::uint8_t, 32>& raw) : bytes(raw) { }
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey() { wipe(bytes.data(), bytes.size()); }

    ByteView view() const { return bytes; }
    friend bool operator==(const SymmetricKey&, const SymmetricKey&) = default;
};

// A byte buffer holding a secret (an account secret, a password, a token's raw bytes). Its size is
// set when it is made and never grows, so no reallocation leaves a copy behind; every copy wipes its
// bytes when it is assigned over or goes away, also when an exception unwinds past it.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) { }
    explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) { }
    // Takes over the buffer of bytes just made (a derived key, a decoded secret) without copying it.
    explicit SecretBytes(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) { }
    // The bytes of a text (no terminator).
    static SecretBytes fromText(std::string_view text) { return SecretBytes(bytesOf(text)); }

    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) { }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            SecretBytes copy(other);
            std::swap(bytes_, copy.bytes_);
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    // Wipes the bytes and leaves the buffer empty.
    void clear() noexcept {
        wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    std::span<std::uint8_t> span() noexcept { return bytes_; }
    ByteView view() const noexcept { return bytes_; }
    const std::uint8_t* begin() const noexcept { return bytes_.data(); }
    const std::uint8_t* end() const noexcept { return bytes_.data() + bytes_.size(); }
    // The buffer itself, for an interface that takes a byte vector, so no unwiped copy is made for
    // it; const, so it cannot grow and leave a copy behind.
    const Bytes& bytes() const noexcept { return bytes_; }
    // The bytes read as text, valid while this buffer lives and is not changed.
    std::string_view textView() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

    friend bool operator==(const SecretBytes&, const SecretBytes&) = default;

private:
    Bytes bytes_;
};

}  // namespace quillmere::crypto
