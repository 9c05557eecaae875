// Peak memory of turning a pasted text into blocks, and of laying out a table's grid, measured with a
// counting allocator: pasted markup costs a small multiple of itself, not gigabytes.
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/TableGrid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// How far the heap grew above where it stood while `work` ran.
template <class Work> std::size_t peakGrowth(Work&& work) {
    const std::size_t before = live.load();
    peak.store(before);
    work();
    return peak.load() - before;
}

TEST(PasteMemory, PastedMarkupCostsASmallMultipleOfItself) {
    constexpr std::size_t size = 1 << 20;
    struct Paste {
        const char* name;
        std::string text;
    };
    for (const Paste& paste : {Paste{"a row of bars", "|a|\n|-|\n" + std::string(size, '|')},
             Paste{"a run of backticks", "x" + std::string(size, '`')},
             Paste{"backticks on their own line", "x\n" + std::string(size, '`')}}) {
        const std::size_t grown =
            peakGrowth([&] { EXPECT_FALSE(CanvasEdit::pmBlocks(paste.text).empty()) << paste.name; });
        EXPECT_LE(grown, 8 * paste.text.size()) << paste.name << ": " << grown << " bytes at the peak";
    }
}

// Texts of many small pieces, each of which costs a node or more of the canvas: past the whole text's
// allowance of pieces the rest is plain text, so at 10 MB each stays within 8x its size.
TEST(PasteMemory, ManySmallPiecesCostASmallMultipleOfTheText) {
    constexpr std::size_t size = 10 << 20;
    auto repeated = [](std::string_view unit, std::string text) {
        while (text.size() < size) text += unit;
        return text;
    };
    struct Paste {
        const char* name;
        std::string text;
    };
    for (const Paste& paste :
        {Paste{"a table of short rows", repeated("| 1 | 2 |\n", "| a | b |\n|---|---|\n")},
            Paste{"one-word list items", repeated("- a\n", "")}, Paste{"one-word paragraphs", repeated("a\n\n", "")}}) {
        const std::size_t parsed =
            peakGrowth([&] { EXPECT_FALSE(MarkdownBlocks::parse(paste.text).empty()) << paste.name; });
        EXPECT_LE(parsed, 8 * paste.text.size()) << paste.name << ": " << parsed << " bytes at the parser's peak";
        const std::size_t converted =
            peakGrowth([&] { EXPECT_FALSE(CanvasEdit::pmBlocks(paste.text).empty()) << paste.name; });
        EXPECT_LE(converted, 8 * paste.text.size()) << paste.name << ": " << converted << " bytes at the peak";
    }
}

// A table grid keeps the cells and the stretches they took, not a slot per column and row: its peak
// follows the cells written, however wide or tall their spans make the grid.
TEST(PasteMemory, ATableGridCostsItsCellsNotItsArea) {
    using Rows = std::vector<std::vector<TableGrid::Spans>>;
    constexpr std::int64_t n = 64'000;
    struct Shape {
        const char* name;
        Rows rows;
    };
    Rows wide(n, std::vector<TableGrid::Spans>{{TableGrid::kMaxColumns, 1}});
    Rows tall(n);
    tall[0].assign(TableGrid::kMaxColumns, TableGrid::Spans{1, n});
    Rows stairs(n);  // each of the first rows holds a cell that reaches the bottom, one column further right
    for (std::int64_t r = 0; r < TableGrid::kMaxColumns; ++r) stairs[r] = {{1, n - r}};
    for (const Shape& shape : {Shape{"rows of one cell as wide as the table", std::move(wide)},
             Shape{"one row of cells reaching the bottom", std::move(tall)},
             Shape{"cells reaching the bottom from every row", std::move(stairs)}}) {
        std::size_t input = shape.rows.size() * sizeof(std::vector<TableGrid::Spans>);
        for (const auto& row : shape.rows) input += row.size() * sizeof(TableGrid::Spans);
        std::int64_t width = 0;
        const std::size_t grown = peakGrowth([&] {
            const TableGrid grid(shape.rows);
            width = grid.width;
            EXPECT_EQ(grid.height, n) << shape.name;
        });
        EXPECT_GE(static_cast<double>(width) * static_cast<double>(n), 1e6) << shape.name;
        EXPECT_LE(grown, 8 * input) << shape.name << ": " << grown << " bytes at the peak for " << input
                                    << " bytes of cells";
    }
}

}  // namespace
}  // namespace quillmere::core
