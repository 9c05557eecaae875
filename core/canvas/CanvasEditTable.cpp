/*
 * Reads a table node into rows of cells holding plain text, lets a caller change that grid, and
 * builds nodes from it again. Each cell keeps the node and the text it was read with, so comparing
 * the two texts shows which cells changed. Merged cells or uneven rows lock the shape: adding or
 * deleting rows and columns then does nothing, while text can still be set. Once the shape has
 * changed, cellEdits gives none and node has to supply the whole table.
 */
#include "core/canvas/CanvasEditTable.h"

#include "core/canvas/internal/CanvasNodes.h"

#include <algorithm>

namespace quillmere::core {

using namespace canvas;

namespace {

// Blocks are joined by a line break and a hard break becomes one too, so a paragraph of a, hard
// break, b followed by a paragraph c reads as three lines. Marks and other inline nodes leave no
// trace in the text.
std::string cellText(const JSONValue& cell) {
    std::string out;
    bool first = true;
    for (const JSONValue& block : contentOf(cell)) {
        if (!block.objectValue()) continue;
        if (!first) out += '\n';
        first = false;
        for (const JSONValue& node : contentOf(block)) {
            const std::string_view type = typeOf(node);
            if (type == "text") {
                if (const JSONValue* t = node.find("text"); t && t->stringValue()) out += *t->stringValue();
            } else if (type == "hardBreak") {
                out += '\n';
            }
        }
    }
    return out;
}

// Each line feed becomes one hard break inside a single paragraph, and an empty piece makes no
// text node: a, two line feeds, b gives a, hardBreak, hardBreak, b. Empty text leaves the
// paragraph without content.
JSONValue cellNode(const std::string& text, bool isHeader, const JSONValue* attrs) {
    JSONArray inlines;
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        std::string piece = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (start > 0) inlines.push_back(JSONObject{{"type", "hardBreak"}});
        if (!piece.empty()) inlines.push_back(textNode(std::move(piece)));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    JSONObject paragraph{{"type", "paragraph"}};
    if (!inlines.empty()) paragraph["content"] = std::move(inlines);
    JSONArray content;
    content.push_back(std::move(paragraph));
    JSONObject cell = withContent(isHeader ? "tableHeader" : "tableCell", std::move(content));
    if (attrs) cell["attrs"] = *attrs;
    return cell;
}

// The pointer leads into the cell's own original node, so it must not outlive that cell.
const JSONValue* originalAttrs(const CanvasEditTable::Cell& c) {
    return c.original ? c.original->find("attrs") : nullptr;
}

CanvasEditTable::Cell newCell(bool isHeader) {
    CanvasEditTable::Cell c;
    c.isHeader = isHeader;
    return c;
}

}  // namespace

std::optional<CanvasEditTable> CanvasEditTable::fromNode(const JSONValue& node) {
    if (!node.objectValue() || typeOf(node) != "table") return std::nullopt;
    CanvasEditTable t;
    for (const JSONValue& row : contentOf(node)) {
        if (!row.objectValue() || typeOf(row) != "tableRow") continue;
        std::vector<Cell> cells;
        for (const JSONValue& cell : contentOf(row)) {
            const std::string_view type = typeOf(cell);
            if (!cell.objectValue() || (type != "tableHeader" && type != "tableCell")) continue;
            const JSONValue* attrs = cell.find("attrs");
            if (attrs && attrs->objectValue()) {
                const auto colspan = wholeNumber(*attrs->objectValue(), "colspan");
                const auto rowspan = wholeNumber(*attrs->objectValue(), "rowspan");
                // One merged cell is enough to lock the shape, since a cell's index in its row
                // then no longer tells its column.
                if ((colspan && *colspan > 1) || (rowspan && *rowspan >= 2)) t.supportsStructureEdits_ = false;
            }
            std::string text = cellText(cell);
            cells.push_back(Cell{cell, type == "tableHeader", text, text});
        }
        t.rows_.push_back(std::move(cells));
    }
    if (t.rows_.empty()) return std::nullopt;
    // Rows of different lengths lock it too, as one column index would not exist in every row.
    for (const auto& r : t.rows_)
        if (r.size() != t.rows_.front().size()) t.supportsStructureEdits_ = false;
    t.originalNode_ = node;
    return t;
}

CanvasEditTable::CanvasEditTable(std::int64_t columns, std::int64_t bodyRows) {
    const size_t c = static_cast<size_t>(std::max<std::int64_t>(columns, 0));
    rows_.push_back(std::vector<Cell>(c, newCell(true)));
    for (std::int64_t r = 0; r < bodyRows; ++r) rows_.push_back(std::vector<Cell>(c, newCell(false)));
    structureEdited_ = true;
    supportsStructureEdits_ = true;
}

// The widest row counts, because rows read from a node may differ in length.
std::int64_t CanvasEditTable::columnCount() const {
    size_t n = 0;
    for (const auto& r : rows_) n = std::max(n, r.size());
    return static_cast<std::int64_t>(n);
}

bool CanvasEditTable::isEdited() const {
    // A deleted row or column leaves no cell to compare, so the flag has to answer first.
    if (structureEdited_) return true;
    for (const auto& r : rows_)
        for (const auto& c : r)
            if (c.text != c.originalText) return true;
    return false;
}

void CanvasEditTable::setText(const std::string& text, std::int64_t row, std::int64_t column) {
    // The column is checked against this row's own length, as a shorter row can end before
    // columnCount.
    if (row < 0 || row >= rowCount() || column < 0 || column >= static_cast<std::int64_t>(rows_[row].size())) return;
    rows_[row][column].text = text;
}

void CanvasEditTable::setHeader(bool isHeader, std::int64_t row, std::int64_t column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= static_cast<std::int64_t>(rows_[row].size())) return;
    rows_[row][column].isHeader = isHeader;
}

void CanvasEditTable::addRow() {
    if (!supportsStructureEdits_ || rows_.empty()) return;
    structureEdited_ = true;
    rows_.push_back(std::vector<Cell>(rows_.back().size(), newCell(false)));
}

void CanvasEditTable::deleteRow(std::int64_t index) {
    if (!supportsStructureEdits_ || index < 0 || index >= rowCount() || rowCount() <= 1) return;
    structureEdited_ = true;
    rows_.erase(rows_.begin() + index);
}

void CanvasEditTable::addColumn() {
    if (!supportsStructureEdits_) return;
    structureEdited_ = true;
    for (auto& r : rows_) {
        // all_of holds for an empty row, so without the emptiness check such a row would gain a
        // header cell.
        const bool header = !r.empty() && std::all_of(r.begin(), r.end(), [](const Cell& c) { return c.isHeader; });
        r.push_back(newCell(header));
    }
}

void CanvasEditTable::deleteColumn(std::int64_t index) {
    if (!supportsStructureEdits_ || columnCount() < 2) return;
    structureEdited_ = true;
    for (auto& r : rows_)
        if (index >= 0 && index < static_cast<std::int64_t>(r.size())) r.erase(r.begin() + index);
}

std::optional<std::vector<CanvasEditTable::CellEdit>> CanvasEditTable::cellEdits() const {
    // Row and column positions no longer match the table that was read once the shape has changed.
    if (structureEdited_) return std::nullopt;
    std::vector<CellEdit> out;
    for (size_t r = 0; r < rows_.size(); ++r) {
        for (size_t c = 0; c < rows_[r].size(); ++c) {
            const Cell& cell = rows_[r][c];
            if (cell.text == cell.originalText) continue;
            // The cell is built whole, but only its content, the one paragraph, goes into the
            // edit.
            JSONValue built = cellNode(cell.text, cell.isHeader, originalAttrs(cell));
            out.push_back(
                {static_cast<std::int64_t>(r), static_cast<std::int64_t>(c), *built.find("content")->arrayValue()});
        }
    }
    return out;
}

JSONValue CanvasEditTable::node() const {
    JSONArray rows;
    for (const auto& r : rows_) {
        JSONArray cells;
        for (const Cell& c : r) {
            // An unchanged cell goes back as the node it was read from, which keeps its marks and
            // separate paragraphs; rebuilding from text would lose them, so only changed cells are
            // rebuilt, with their attributes carried over.
            if (!c.original)
                cells.push_back(cellNode(c.text, c.isHeader, nullptr));
            else if (c.text == c.originalText)
                cells.push_back(*c.original);
            else
                cells.push_back(cellNode(c.text, c.isHeader, originalAttrs(c)));
        }
        rows.push_back(withContent("tableRow", std::move(cells)));
    }
    return withContent("table", std::move(rows));
}

}  // namespace quillmere::core
