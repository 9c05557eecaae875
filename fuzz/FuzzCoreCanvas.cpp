// Feeds the same bytes to the Markdown block and inline parsers (and on through the block JSON and the
// wire writer), to light Markdown, and, read as spans and cell texts, to the table grid and the column
// widths. Properties: text spans are never empty and never adjacent; a blank text gives no blocks;
// light Markdown's plain runs are never empty; grid slots name placed cells; problems are distinct;
// column shares sum to 1 at 4 decimals and whole widths to the budget.
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/MdLite.h"
#include "core/canvas/TableGrid.h"
#include "core/canvas/TableWidths.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere::core;

namespace {

void checkSpans(const MDSpans& spans) {
    bool lastWasText = false;
    for (const auto& s : spans) {
        const auto* text = std::get_if<MDText>(&s.value);
        if (text && (text->text.empty() || lastWasText)) std::abort();
        lastWasText = text != nullptr;
        if (auto* b = std::get_if<MDBold>(&s.value)) checkSpans(b->spans);
        if (auto* i = std::get_if<MDItalic>(&s.value)) checkSpans(i->spans);
        if (auto* k = std::get_if<MDStrike>(&s.value)) checkSpans(k->spans);
        if (auto* l = std::get_if<MDLink>(&s.value)) checkSpans(l->spans);
    }
}

void checkBlock(const MDBlock& block) {
    if (auto* p = std::get_if<MDParagraph>(&block.value)) checkSpans(p->spans);
    if (auto* h = std::get_if<MDHeading>(&block.value)) checkSpans(h->spans);
    if (auto* q = std::get_if<MDQuote>(&block.value))
        for (const auto& b : q->blocks) checkBlock(b);
    if (auto* l = std::get_if<MDList>(&block.value))
        for (const auto& item : l->items) checkSpans(item.spans);
    if (auto* t = std::get_if<MDTable>(&block.value)) {
        for (const auto& c : t->header) checkSpans(c);
        for (const auto& row : t->rows)
            for (const auto& c : row) checkSpans(c);
    }
}

bool isBlank(std::string_view text) {
    for (char c : text)
        if (c != '\n' && c != ' ' && c != '\t') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<MDBlock> blocks = MarkdownBlocks::parse(text);
    if (isBlank(text) && !blocks.empty()) std::abort();
    JSONArray json;
    for (const auto& b : blocks) {
        checkBlock(b);
        json.push_back(b.json());
    }
    // Every text the parser hands on is well-formed, so the writer takes all of it.
    (void)writeWireJSON(JSONValue(std::move(json)));
    checkSpans(MarkdownBlocks::parseInline(text));
    for (const auto& run : MdLite::attributed(text))
        if (run.intent == MdLite::Intent::none && run.text.empty()) std::abort();

    // Bytes as cells: each byte a cell with spans from its two halves (some invalid, some huge), 0xFF
    // ending a row; the text between two bytes of 0xFE is the next cell's text.
    // Inputs opening with 0xFD take tables of many rows, where overlapping spans grow with the square of
    // the height; the rest stay small and quick.
    const size_t maxRows = size > 0 && data[0] == 0xFD ? 1024 : 64;
    std::vector<std::vector<TableGrid::Spans>> spans(1);
    std::vector<std::vector<TableWidths::Cell>> cells(1);
    for (size_t i = 0; i < size && spans.size() < maxRows; ++i) {
        const uint8_t b = data[i];
        if (b == 0xFF) {
            spans.emplace_back();
            cells.emplace_back();
            continue;
        }
        std::int64_t cs = (b & 0x0F) - 2, rs = (b >> 4) - 2;
        if (cs == 13) cs = 1'000'000'000;
        if (rs == 11) rs = INT64_MAX;
        spans.back().push_back({cs, rs});
        std::string cellText;
        if (b == 0xFE) {
            size_t j = i + 1;
            while (j < size && data[j] != 0xFE) ++j;
            cellText.assign(reinterpret_cast<const char*>(data) + i + 1, j - i - 1);
            i = j;
        }
        cells.back().push_back({cellText, cs, (b & 0x10) != 0});
    }
    const TableGrid grid(spans);
    for (std::int64_t r = 0; r < grid.height; ++r)
        for (std::int64_t e : grid.mapRow(r))
            if (e < -1 || e >= static_cast<std::int64_t>(grid.cells.size())) std::abort();
    if (std::set<std::string>(grid.problems.begin(), grid.problems.end()).size() != grid.problems.size()) std::abort();

    const TableWidths::Layout layout =
        TableWidths::columnLayout(cells, size % 3 ? std::optional<double>(size % 97) : std::nullopt);
    if (static_cast<std::int64_t>(layout.weights.size()) != TableWidths::columnCount(cells)) std::abort();
    if (!layout.weights.empty()) {
        double sum = 0;
        for (double w : layout.weights) {
            if (!(w >= 0)) std::abort();
            sum += w;
        }
        if (std::llround(sum * 10000) != 10000) std::abort();
        std::int64_t widths = 0;
        for (std::int64_t w : TableWidths::colwidthFromWeights(layout.weights)) widths += w;
        if (widths != TableWidths::colwidthBudget) std::abort();
    }
    return 0;
}
