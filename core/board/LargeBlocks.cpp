#include "core/board/LargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace quillmere::core::LargeBlocks {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t pageSize() {
    static const std::size_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
    }();
    return size;
}

// The mapped length of a block: whole pages.
std::size_t mappedLength(std::size_t bytes) {
    const std::size_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

// Blocks mapped on 2 MB boundaries would all start in the same cache sets, and a query reads several
// of them side by side at the same index: each block starts a different number of cache lines into
// its first huge page instead.
std::size_t nextColour() {
    static std::atomic<std::size_t> blocks{0};
    constexpr std::size_t kColours = 61;  // prime, so blocks made in turns by several stores differ too
    return blocks.fetch_add(1, std::memory_order_relaxed) % kColours * 64 * 9;
}

}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes < kMappedFrom) return ::operator new(bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const std::size_t colour = nextColour();
    const std::size_t length = mappedLength(colour + bytes);
    // Mapped one huge page longer, so that a start on a 2 MB boundary lies within; the ends beyond the
    // block are given back at once.
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (first + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (start > first) munmap(mapped, start - first);
    const std::uintptr_t tail = start + length, mappedEnd = first + length + kHugePage;
    if (mappedEnd > tail) munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
#if defined(MADV_HUGEPAGE)
    // Refused where the kernel has no huge pages to give: the block is then of ordinary pages.
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start + colour);
}

void release(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kMappedFrom) {
        ::operator delete(block);
        return;
    }
    // The mapping starts on the 2 MB boundary before the block, which lies less than a huge page in.
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t start = at & ~(std::uintptr_t{kHugePage} - 1);
    munmap(reinterpret_cast<void*>(start), mappedLength(at - start + bytes));
}

}  // namespace quillmere::core::LargeBlocks
