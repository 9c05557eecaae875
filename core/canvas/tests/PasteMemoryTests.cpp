// Peak memory of turning a pasted text into blocks, measured with a counting allocator: a pasted
// megabyte of table bars or backticks costs a small multiple of itself, not gigabytes.
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/MarkdownBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front of it, so a free knows how much it returns.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (!raw) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    const std::size_t now = live.fetch_add(size) + size;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
    return static_cast<char*>(raw) + kHeader;
}

void uncounted(void* p) noexcept {
    if (!p) return;
    void* raw = static_cast<char*>(p) - kHeader;
    live.fetch_sub(*static_cast<std::size_t*>(raw));
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace quillmere::core {
namespace {

TEST(PasteMemory, PastedMarkupCostsASmallMultipleOfItself) {
    constexpr std::size_t size = 1 << 20;
    struct Paste {
        const char* name;
        std::string text;
    };
    for (const Paste& paste : {Paste{"a row of bars", "|a|\n|-|\n" + std::string(size, '|')},
             Paste{"a run of backticks", "x" + std::string(size, '`')},
             Paste{"backticks on their own line", "x\n" + std::string(size, '`')}}) {
        const std::size_t before = live.load();
        peak.store(before);
        {
            const JSONArray blocks = CanvasEdit::pmBlocks(paste.text);
            EXPECT_FALSE(blocks.empty()) << paste.name;
        }
        const std::size_t grown = peak.load() - before;
        EXPECT_LE(grown, 8 * paste.text.size()) << paste.name << ": " << grown << " bytes at the peak";
    }
}

}  // namespace
}  // namespace quillmere::core
