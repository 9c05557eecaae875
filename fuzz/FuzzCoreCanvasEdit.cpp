// Three modes, by the first byte. Canvas JSON: flattened, edited with edits seeded from the bytes,
// written back as operations and applied; the result must be the document built group by group, and
// unedited lines give no operation. Markdown: converted to canvas nodes, which the wire writer takes.
// A table: read into the table editor, some cells edited; every unedited cell comes back byte-equal.
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/CanvasEditTable.h"
#include "core/canvas/tests/CanvasDocuments.h"
#include "core/canvas/tests/CanvasTestSupport.h"
#include "core/documents/CoreError.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The mode is read from data[0], so an empty input must leave first.
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The edits depend on the input bytes alone, so a failing input repeats the same edits when
    // run again with the same library.
    const std::uint64_t seed = std::hash<std::string_view>{}(bytes);
    // The digits "0", "1" and "2" (48, 49, 50) select modes 0, 1 and 2, which makes seed files
    // easy to write by hand.
    switch (data[0] % 3) {
    case 0: {
        JSONValue value;
        try {
            value = readWireJSON(bytes);
        } catch (const CoreError&) {
            // Refused JSON is an ordinary outcome; an exception of another type would escape and
            // end the run.
            return 0;
        }
        const JSONArray* original = value.arrayValue();
        if (!original) return 0;
        const std::vector<CanvasEdit::Line> flat = CanvasEdit::flatten(*original);
        std::set<std::int64_t> all;
        for (std::int64_t g = 0; g < static_cast<std::int64_t>(original->size()); ++g) all.insert(g);
        // Groups for which flatten gave no line are left out, so the no-operation check covers
        // only groups that have lines. The set of all groups is used later just to see that the
        // call survives it.
        std::set<std::int64_t> withLines;
        for (const auto& l : flat) withLines.insert(l.group);
        if (!CanvasEdit::ops(*original, flat, withLines).empty()) std::abort();
        canvastest::Documents docs(seed);
        std::vector<CanvasEdit::Line> lines = flat;
        // The edit changes lines in place and returns the groups it touched; ops needs both to
        // know what to compare.
        const std::set<std::int64_t> dirty = docs.edit(lines, static_cast<std::int64_t>(original->size()));
        // Operations are computed against the untouched original and applied to this copy.
        JSONArray applied = *original;
        if (!applyOps(applied, CanvasEdit::ops(*original, lines, dirty))) std::abort();
        if (!canvastest::sameBlocks(applied, canvastest::expectedAfterEdit(*original, lines, dirty))) std::abort();
        (void)CanvasEdit::ops(*original, lines, all);
        break;
    }
    // Nothing is compared here: the property is that none of these calls crashes or throws.
    case 1: {
        const JSONArray blocks = CanvasEdit::pmBlocks(std::string(bytes));
        (void)writeWireJSON(JSONValue(blocks));
        (void)CanvasEdit::regroup(CanvasEdit::flatten(blocks));
        (void)CanvasEdit::looksLikeMarkdown(std::string(bytes));
        break;
    }
    default: {
        JSONValue value;
        try {
            value = readWireJSON(bytes);
        } catch (const CoreError&) {
            return 0;
        }
        auto table = CanvasEditTable::fromNode(value);
        if (!table) return 0;
        canvastest::Documents docs(seed);
        std::set<std::pair<std::int64_t, std::int64_t>> edited;
        // An empty table or row has no index to draw, so the loop stops on the first and spends a
        // turn on the second.
        for (int i = 0, n = docs.below(4); i < n && table->rowCount() > 0; ++i) {
            const std::int64_t r = docs.below(static_cast<int>(table->rowCount()));
            const std::int64_t width = static_cast<std::int64_t>(table->rows()[r].size());
            if (width == 0) continue;
            const std::int64_t c = docs.below(static_cast<int>(width));
            table->setText(docs.word() + "\n" + docs.word(), r, c);
            // The position is recorded even if the new text happens to equal the old.
            edited.insert({r, c});
        }
        const JSONValue node = table->node();
        const JSONArray& rows = *node.find("content")->arrayValue();
        // The written node is walked with the same row and column numbers as the editor's table,
        // so both must keep one shape.
        for (size_t r = 0; r < rows.size(); ++r) {
            const JSONArray& cells = *rows[r].find("content")->arrayValue();
            for (size_t c = 0; c < cells.size(); ++c) {
                const auto& cell = table->rows()[r][c];
                // Only an edited cell whose text really differs is excused; one set back to its
                // original text must still match byte for byte.
                if (edited.contains({static_cast<std::int64_t>(r), static_cast<std::int64_t>(c)}) &&
                    cell.text != cell.originalText)
                    continue;
                if (writeWireJSON(cells[c]) != writeWireJSON(*cell.original)) std::abort();
            }
        }
        // Reported edits must lie among the cells touched above. An edited cell missing from the
        // report is accepted, as its text may be unchanged.
        if (auto edits = table->cellEdits())
            for (const auto& e : *edits)
                if (!edited.contains({e.row, e.column})) std::abort();
        (void)writeWireJSON(node);
        break;
    }
    }
    return 0;
}
