#include "crypto/Bytes.h"

#include <iterator>
#include <stdexcept>

namespace quillmere::crypto {

namespace {

// A run of `Unset` values, so the vector's range constructor sizes its storage once (from the
// difference of its ends) and constructs every byte from `Unset`, which leaves it as it is. It has
// only what that constructor uses.
class UnsetRun {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Unset;
    using difference_type = std::ptrdiff_t;
    using pointer = const Unset*;
    using reference = Unset;

    explicit UnsetRun(difference_type at) : at_(at) { }
    Unset operator*() const { return {}; }
    UnsetRun& operator++() {
        ++at_;
        return *this;
    }
    friend difference_type operator-(const UnsetRun& a, const UnsetRun& b) { return a.at_ - b.at_; }
    friend bool operator==(const UnsetRun&, const UnsetRun&) = default;

private:
    difference_type at_;
};

}  // namespace

Bytes unsetBytes(std::size_t size) {
    Bytes bytes;
    // A size the storage could never hold is refused as the vector itself refuses it.
    if (size > bytes.max_size()) throw std::length_error("unsetBytes");
    return Bytes(UnsetRun(0), UnsetRun(static_cast<std::ptrdiff_t>(size)));
}

}  // namespace quillmere::crypto
