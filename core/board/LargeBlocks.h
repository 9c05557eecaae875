#pragma once
// Memory for the large stores an index keeps for its life and reads through on every query. A block of
// a megabyte or more is mapped on its own, its start aligned to 2 MB, and the kernel is asked to back
// it with huge pages: a query that reads a little of every doc across tens of megabytes then spends
// far less of its time walking page tables. Where huge pages are not to be had the block is made of
// ordinary pages, and smaller blocks come from operator new as usual.
#include <cstddef>
#include <limits>
#include <new>

namespace quillmere::core {

namespace LargeBlocks {

// Blocks of at least this many bytes are mapped on their own.
inline constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// `bytes` of memory aligned for any type; throws std::bad_alloc when there is none.
void* allocate(std::size_t bytes);
// Gives back a block allocate() returned for the same `bytes`.
void release(void* block, std::size_t bytes) noexcept;

}  // namespace LargeBlocks

// A standard allocator over LargeBlocks, for the containers of long-lived stores.
template <class T> struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <class U> LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept { }

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(LargeBlocks::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { LargeBlocks::release(p, n * sizeof(T)); }

    template <class U> bool operator==(const LargeBlockAllocator<U>&) const noexcept { return true; }
};

}  // namespace quillmere::core
