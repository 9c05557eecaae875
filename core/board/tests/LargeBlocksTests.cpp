#include "core/board/LargeBlocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere::core {
namespace {

// Blocks on both sides of the size from which they are mapped, held at once: each is aligned for any
// type and every byte of each is its own, written through and read back after all are filled.
TEST(LargeBlocksTest, BlocksAroundTheMappedSizeAreAlignedWritableAndApart) {
    constexpr std::size_t from = LargeBlocks::kMappedFrom;
    const std::vector<std::size_t> sizes = {1, 4096, from - 1, from, from + 1, 2 * from + 4097, (std::size_t{2} << 20),
        (std::size_t{2} << 20) - 1, (std::size_t{5} << 20) + 3};
    // Several rounds, so blocks are mapped again where others were given back.
    for (int round = 0; round < 3; ++round) {
        std::vector<unsigned char*> blocks;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto* block = static_cast<unsigned char*>(LargeBlocks::allocate(sizes[i]));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << sizes[i];
            for (std::size_t b = 0; b < sizes[i]; ++b) block[b] = static_cast<unsigned char>(i * 31 + b % 251);
            blocks.push_back(block);
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::size_t wrong = 0;
            for (std::size_t b = 0; b < sizes[i]; ++b)
                wrong += blocks[i][b] != static_cast<unsigned char>(i * 31 + b % 251);
            EXPECT_EQ(wrong, 0u) << sizes[i];
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) LargeBlocks::release(blocks[i], sizes[i]);
    }
}

// A store that grows past the mapped size one value at a time, and copies of it, keep every value.
TEST(LargeBlocksTest, StoreKeepsItsValuesAsItGrowsPastTheMappedSizeAndIsCopied) {
    std::vector<std::uint32_t, LargeBlockAllocator<std::uint32_t>> store;
    const std::size_t count = 3 * LargeBlocks::kMappedFrom / sizeof(std::uint32_t) + 7;
    for (std::size_t i = 0; i < count; ++i) store.push_back(static_cast<std::uint32_t>(i * 2654435761u));
    auto copy = store;
    store.resize(count / 2);
    store.shrink_to_fit();
    ASSERT_EQ(copy.size(), count);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) wrong += copy[i] != static_cast<std::uint32_t>(i * 2654435761u);
    for (std::size_t i = 0; i < store.size(); ++i) wrong += store[i] != copy[i];
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace quillmere::core
