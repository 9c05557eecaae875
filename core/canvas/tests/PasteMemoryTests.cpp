// Peak memory of turning a pasted text into blocks, and of laying out a table's grid, measured with a
// counting allocator: pasted markup costs a small multiple of itself, not gigabytes.
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/TableGrid.h"
#include "core/canvas/tests/MarkdownTexts.h"

#include <gtest/gtest.h>
#include <unicode/uclean.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front of it, so a free knows how much it returns.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* countedOrNull(std::size_t size) noexcept {
    void* raw = std::malloc(size + kHeader);
    if (!raw) return nullptr;
    *static_cast<std::size_t*>(raw) = size;
    const std::size_t now = live.fetch_add(size) + size;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
    return static_cast<char*>(raw) + kHeader;
}

void* counted(std::size_t size) {
    void* p = countedOrNull(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void uncounted(void* p) noexcept {
    if (!p) return;
    void* raw = static_cast<char*>(p) - kHeader;
    live.fetch_sub(*static_cast<std::size_t*>(raw));
    std::free(raw);
}

// ICU's own heap (the UTF-16 copies of the text, the matchers' work) goes through the same count; it
// can be set only before ICU allocates anything, so it is set while the program starts.
void* icuAlloc(const void*, std::size_t size) { return countedOrNull(size); }
void icuFree(const void*, void* p) { uncounted(p); }
void* icuRealloc(const void*, void* p, std::size_t size) {
    if (!p) return countedOrNull(size);
    const std::size_t old = *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader);
    void* moved = countedOrNull(size);
    if (!moved) return nullptr;
    std::memcpy(moved, p, std::min(old, size));
    uncounted(p);
    return moved;
}
const UErrorCode icuCounted = [] {
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, icuAlloc, icuRealloc, icuFree, &status);
    return status;
}();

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

struct Cost {
    std::size_t peak;  // how far the heap grew while the result was made
    std::size_t kept;  // what the result holds once made
};

// The cost of making a result; `check` looks at it before it goes.
template <class Make, class Check> Cost costOf(Make&& make, Check&& check) {
    const std::size_t before = live.load();
    peak.store(before);
    const auto result = make();
    const Cost cost{peak.load() - before, live.load() - before};
    check(result);
    return cost;
}

TEST(PasteMemory, PastedMarkupCostsASmallMultipleOfItself) {
    constexpr std::size_t size = 1 << 20;
    struct Paste {
        const char* name;
        std::string text;
    };
    for (const Paste& paste : {Paste{"a row of bars", "|a|\n|-|\n" + std::string(size, '|')},
             Paste{"backticks on their own line", "x\n" + std::string(size, '`')}}) {
        const std::size_t grown =
            peakGrowth([&] { EXPECT_FALSE(CanvasEdit::pmBlocks(paste.text).empty()) << paste.name; });
        EXPECT_LE(grown, 8 * paste.text.size()) << paste.name << ": " << grown << " bytes at the peak";
    }
}

// A text made of one unit over and over, with the top-level blocks and canvas nodes it must give.
texts::Built repeated(std::string_view head, std::string_view unit, std::size_t size, std::size_t blocksPerUnit) {
    texts::Built out;
    out.text.reserve(size + unit.size());
    out.text = head;
    std::size_t units = 0;
    while (out.text.size() < size) {
        out.text += unit;
        ++units;
    }
    out.blocks = out.nodes = blocksPerUnit ? units * blocksPerUnit : 1;
    return out;
}

// Where the result itself is larger than the bound, the bound is on what making it holds beyond it.
enum class Within { whole, beyondTheResult };

struct Shape {
    const char* name;
    std::function<texts::Built(std::size_t)> make;
    std::size_t bound;  // the most the parse and its nodes may cost at their peak, per byte of text
    Within parser, converter;
    // Built.blocks counts only the top-level headings; the converter's nodes are not counted.
    bool headingsOnly = false;
    // Measured at ten megabytes too. The shapes of many nodes take minutes there under the sanitizers,
    // and their cost per byte is the same from a kilobyte to a megabyte, so they stop at a megabyte.
    bool tenMegabytes = false;
};

std::size_t headings(const std::vector<MDBlock>& blocks) {
    return static_cast<std::size_t>(std::count_if(
        blocks.begin(), blocks.end(), [](const MDBlock& b) { return std::holds_alternative<MDHeading>(b.value); }));
}

// The Markdown documents of the folder QUILLMERE_MARKDOWN_DOCUMENTS names, one after another in name
// order; empty without one.
std::string documents() {
    const char* folder = std::getenv("QUILLMERE_MARKDOWN_DOCUMENTS");
    if (!folder || !*folder) return {};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!all.empty() && all.back() != '\n') all += '\n';
        all += '\n';
    }
    return all;
}

// The documents cut or repeated to a size, at line ends. The count of top-level headings is found
// without the parser: a line of one to six "#" and a blank before its text, outside code fences, is a
// heading wherever it stands in these documents.
texts::Built documentsOf(const std::string& all, std::size_t size) {
    texts::Built out;
    while (out.text.size() < size) {
        const std::size_t cut = all.find('\n', std::min(all.size() - 1, size - out.text.size()));
        out.text.append(all, 0, cut == std::string::npos ? all.size() : cut + 1);
    }
    bool fenced = false;
    for (std::size_t start = 0; start < out.text.size();) {
        const std::size_t end = std::min(out.text.find('\n', start), out.text.size());
        const std::string_view line(out.text.data() + start, end - start);
        std::string_view trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        trimmed = trimmed.substr(0, trimmed.find_last_not_of(" \t") + 1);
        // A fence opens with a line that begins with three backticks and closes with one that is just them.
        const bool wasFenced = fenced;
        if (fenced ? trimmed == "```" : trimmed.starts_with("```")) fenced = !fenced;
        if (wasFenced || fenced) {
            start = end + 1;
            continue;
        }
        const std::size_t marks = std::min(line.find_first_not_of('#'), line.size());
        if (marks >= 1 && marks <= 6 && marks < line.size() && (line[marks] == ' ' || line[marks] == '\t') &&
            line.find_first_not_of(" \t", marks) != std::string_view::npos)
            ++out.blocks;
        start = end + 1;
    }
    return out;
}

// The shapes a paste takes: text that reads as text costs a small multiple of itself; the degenerate
// shapes, a node or more for every few bytes, at most a hundred times themselves. The blocks and spans
// of a dense chat text, and the canvas nodes of anything but a list of links or plain runs, are larger
// than that by themselves (a node's every member is a map entry of about 120 bytes, a span 64 bytes),
// as is a kilobyte of the dense document with its UTF-16 copy; for them the bound holds for what the
// parse or the conversion holds beyond its result, so that neither keeps a second form of the text, or
// a copy of its nodes, while it works.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = [] {
        constexpr Within whole = Within::whole, beyond = Within::beyondTheResult;
        auto run = [](char mark) {
            return [mark](std::size_t size) { return repeated("x", std::string(1, mark), size, 0); };
        };
        std::vector<Shape> out{
            {"prose", texts::proseText, 8, whole, beyond, false, true},
            {"chat", [](std::size_t size) { return texts::chatText(size, false); }, 8, beyond, beyond},
            {"a long document", texts::documentText, 8, beyond, beyond},
            {"one-word items", [](std::size_t size) { return repeated("", "- a\n", size, 0); }, 100, whole, beyond},
            {"one-word paragraphs", [](std::size_t size) { return repeated("", "a\n\n", size, 1); }, 100, whole,
                beyond},
            {"a table of short rows",
                [](std::size_t size) { return repeated("| a | b |\n|---|---|\n", "| 1 | 2 |\n", size, 0); }, 100, whole,
                beyond},
            {"nested lists", [](std::size_t size) { return repeated("", "- a\n  - b\n    - c\n", size, 0); }, 100,
                whole, beyond},
            {"a list of links", [](std::size_t size) { return repeated("", "- [a](https://e.x/a)\n", size, 0); }, 100,
                whole, whole},
            {"a run of stars", run('*'), 100, whole, whole, false, true},
            {"a run of underscores", run('_'), 100, whole, whole, false, true},
            {"a run of backticks", run('`'), 100, whole, beyond},
            {"a run of brackets", run('['), 100, whole, whole, false, true},
        };
        // Read when first measured: the tests are listed without the folder's name.
        out.push_back({"the Markdown documents",
            [](std::size_t size) {
                static const std::string all = documents();
                return documentsOf(all, size);
            },
            8, whole, beyond, true, true});
        return out;
    }();
    return all;
}

void expectWithin(const char* what, Cost cost, std::size_t bound, Within within) {
    const std::size_t beyond = cost.peak - std::min(cost.peak, cost.kept);
    EXPECT_LE(within == Within::whole ? cost.peak : beyond, bound)
        << what << ": " << cost.peak << " bytes at the peak, " << cost.kept << " of them the result";
}

class PasteShape : public ::testing::TestWithParam<std::size_t> { };

// Every shape at every size, from a kilobyte to ten megabytes: parsed in full (as many blocks and nodes
// as its units make) and within its bound, both in the parser and in the converter.
TEST_P(PasteShape, CostsWithinItsBoundAtEverySize) {
    ASSERT_TRUE(U_SUCCESS(icuCounted)) << u_errorName(icuCounted);
    const Shape& shape = shapes()[GetParam()];
    if (shape.headingsOnly && documents().empty()) GTEST_SKIP() << "no folder of Markdown documents given";
    // The patterns and the character iterator are made once per process and thread, not per paste.
    (void)CanvasEdit::pmBlocks("# a\n- b *c* `d` [e](https://f)\n\n| g |\n|-|\n");
    for (const std::size_t size : {std::size_t{1} << 10, std::size_t{20} << 10, std::size_t{100} << 10,
             std::size_t{1} << 20, std::size_t{10} << 20}) {
        if (size > (1 << 20) && !shape.tenMegabytes) continue;
        const texts::Built built = shape.make(size);
        SCOPED_TRACE(std::string(shape.name) + " at " + std::to_string(built.text.size()) + " bytes");
        const std::size_t bound = shape.bound * built.text.size();
        const Cost parsed = costOf([&] { return MarkdownBlocks::parse(built.text); },
            [&](const std::vector<MDBlock>& blocks) {
                EXPECT_EQ(shape.headingsOnly ? headings(blocks) : blocks.size(), built.blocks);
            });
        expectWithin("the parser", parsed, bound, shape.parser);
        const Cost converted = costOf([&] { return CanvasEdit::pmBlocks(built.text); },
            [&](const JSONArray& nodes) {
                if (!shape.headingsOnly) {
                    EXPECT_EQ(nodes.size(), built.nodes);
                }
            });
        expectWithin("the converter", converted, bound, shape.converter);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PasteShape, ::testing::Range<std::size_t>(0, shapes().size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        std::string name;
        for (const char c : std::string_view(shapes()[info.param].name))
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        return name;
    });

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

// A table whose every row holds a cell overlapping a tall one reports each overlapped column once, so
// its problems, like its grid, follow the cells written and not the slots they overlap.
TEST(PasteMemory, OverlapsCostTheCellsNotTheOverlappedSlots) {
    using Rows = std::vector<std::vector<TableGrid::Spans>>;
    constexpr std::int64_t n = 8'000;
    Rows rows(n, std::vector<TableGrid::Spans>{{TableGrid::kMaxColumns, 1}});
    rows[0] = {{1, 1}, {TableGrid::kMaxColumns - 1, n}};
    const std::size_t input = rows.size() * (sizeof(std::vector<TableGrid::Spans>) + sizeof(TableGrid::Spans));
    std::size_t problems = 0;
    const std::size_t grown = peakGrowth([&] {
        const TableGrid grid(rows);
        problems = grid.problems.size();
    });
    EXPECT_EQ(problems, static_cast<std::size_t>(TableGrid::kMaxColumns - 1));
    EXPECT_LE(grown, 8 * input) << grown << " bytes at the peak for " << input << " bytes of cells";
}

}  // namespace
}  // namespace quillmere::core
