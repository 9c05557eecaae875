#pragma once
// The grid in which a client edits a canvas table: read from a "table" node, each cell's text as plain
// text with line breaks, rows and columns added and removed when the table's shape allows, written
// back as per-cell content replacements or as a whole new table node.
#include "core/documents/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core {

class CanvasEditTable {
public:
    struct Cell {
        std::optional<JSONValue> original;  // the cell node it was read from; none for a new cell
        bool isHeader = false;
        std::string text;
        // The text as read. A new cell's is U+0000, which no entered text equals, so a new cell
        // always counts as changed.
        std::string originalText = std::string(1, '\0');
        bool operator==(const Cell&) const = default;
    };

    struct CellEdit {
        std::int64_t row = 0;
        std::int64_t column = 0;
        JSONArray content;
        bool operator==(const CellEdit&) const = default;
    };

    // None when the node is no table or has no row.
    static std::optional<CanvasEditTable> fromNode(const JSONValue& node);
    // One header row and `bodyRows` body rows of `columns` new cells; negative counts count as 0.
    CanvasEditTable(std::int64_t columns, std::int64_t bodyRows);

    const std::vector<std::vector<Cell>>& rows() const { return rows_; }
    const JSONValue& originalNode() const { return originalNode_; }
    bool structureEdited() const { return structureEdited_; }
    bool supportsStructureEdits() const { return supportsStructureEdits_; }

    std::int64_t rowCount() const { return static_cast<std::int64_t>(rows_.size()); }
    std::int64_t columnCount() const;
    bool isEdited() const;

    void setText(const std::string& text, std::int64_t row, std::int64_t column);
    void setHeader(bool isHeader, std::int64_t row, std::int64_t column);
    void addRow();
    void deleteRow(std::int64_t index);
    void addColumn();
    void deleteColumn(std::int64_t index);

    // None once the structure changed (the whole node must then be replaced).
    std::optional<std::vector<CellEdit>> cellEdits() const;
    JSONValue node() const;

    bool operator==(const CanvasEditTable&) const = default;

private:
    CanvasEditTable() = default;

    std::vector<std::vector<Cell>> rows_;
    JSONValue originalNode_;
    bool structureEdited_ = false;
    bool supportsStructureEdits_ = true;
};

}  // namespace quillmere::core
