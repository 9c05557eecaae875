/*
 * Checks how CanvasEditTable reads a table node, takes text and structure edits, and writes the
 * table back. Most tests parse a small table, change it, and compare node() or cellEdits() with
 * the expected JSON. Two kinds of change are kept apart throughout: text edits, which cellEdits()
 * can list cell by cell, and structure edits, after which it gives nullopt and only the whole node
 * describes the result.
 */
#include "core/canvas/CanvasEditTable.h"
#include "core/canvas/tests/CanvasTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

// The attrs put on the table here are absent from the expected nodes below: node() writes a table
// without them, while the attrs of cells stay.
JSONValue table(const std::string& rows) {
    return J(R"({"type":"table","attrs":{"kept":false},"content":)" + rows + "}");
}

// A table is refused when its content holds something other than rows, when the node has another
// type, and when the value is not an object. A row without content is accepted and counts as a row
// of no columns.
TEST(CanvasEditTable, Reading) {
    EXPECT_EQ(CanvasEditTable::fromNode(J(R"({"type":"table","content":[{"type":"paragraph"}]})")), std::nullopt);
    EXPECT_EQ(CanvasEditTable::fromNode(J(R"({"type":"tableRow","content":[]})")), std::nullopt);
    EXPECT_EQ(CanvasEditTable::fromNode(J("[]")), std::nullopt);
    const auto empty = CanvasEditTable::fromNode(table(R"([{"type":"tableRow"}])"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rowCount(), 1);
    EXPECT_EQ(empty->columnCount(), 0);

    // The hard break and the start of the second paragraph each become a line break in the cell's
    // text, and the image adds nothing, which gives "a\nb\nc".
    const JSONValue cell =
        J(R"({"type":"tableCell","attrs":{"align":"left"},"content":[{"type":"paragraph","content":[)"
          R"({"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"hardBreak"},{"type":"text","text":"b"}]},)"
          R"({"type":"paragraph","content":[{"type":"text","text":"c"},{"type":"image"}]}]})");
    const JSONValue node =
        table(R"([{"type":"tableRow","content":[{"type":"tableHeader"},)" + writeWireJSON(cell) + "]}]");
    const auto t = CanvasEditTable::fromNode(node);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows()[0][1].text, "a\nb\nc");
    EXPECT_TRUE(t->rows()[0][0].isHeader);
    EXPECT_FALSE(t->isEdited());
    // An empty list means that no cell has changed. It is distinct from nullopt, which follows a
    // structure edit.
    EXPECT_EQ(t->cellEdits(), std::vector<CanvasEditTable::CellEdit>{});
    // Unchanged cells come back as read, marks and all.
    const JSONValue out = t->node();
    EXPECT_EQ(out,
        J(R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader"},)" + writeWireJSON(cell) +
            "]}]}"));
}

// A colspan of 2 or rows of unequal length rule out structure edits. The table can still be read,
// and text can still be set.
TEST(CanvasEditTable, ShapesThatForbidStructureEdits) {
    auto spanned = CanvasEditTable::fromNode(table(
        R"([{"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":2}}]},{"type":"tableRow","content":[{"type":"tableCell"}]}])"));
    ASSERT_TRUE(spanned);
    EXPECT_FALSE(spanned->supportsStructureEdits());
    // addRow() does nothing on such a table and does not mark it as edited either.
    spanned->addRow();
    EXPECT_EQ(spanned->rowCount(), 2);
    EXPECT_FALSE(spanned->isEdited());
    spanned->setText("x", 1, 0);
    EXPECT_TRUE(spanned->isEdited());

    const auto ragged = CanvasEditTable::fromNode(table(
        R"([{"type":"tableRow","content":[{"type":"tableCell"},{"type":"tableCell"},{"type":"tableCell"}]},{"type":"tableRow","content":[{"type":"tableCell"},{"type":"tableCell"}]}])"));
    ASSERT_TRUE(ragged);
    EXPECT_FALSE(ragged->supportsStructureEdits());
    // The widest row sets the column count: rows of 3 and 2 cells give 3.
    EXPECT_EQ(ragged->columnCount(), 3);

    // A span of 1 covers only its own cell, and a colspan given as a string does not count as a
    // span, so both leave structure edits allowed.
    const auto allowed = CanvasEditTable::fromNode(
        table(R"([{"type":"tableRow","content":[{"type":"tableCell","attrs":{"rowspan":1,"colspan":"2"}}]}])"));
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->supportsStructureEdits());
}

TEST(CanvasEditTable, EditsAndWritingBack) {
    auto t = *CanvasEditTable::fromNode(table(
        R"([{"type":"tableRow","content":[{"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"h"}]}]}]},)"
        R"({"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":1,"x":"y"},"content":[{"type":"paragraph"}]}]}])"));
    // The text becomes one paragraph in which each line break is a hardBreak. The empty middle
    // line gives two breaks in a row, with no empty text node between them.
    t.setText("x\n\ny", 1, 0);
    // Row -1 and column 1 lie outside the table. Both calls are ignored, so just one edit is
    // listed below.
    t.setText("ignored", -1, 0);
    t.setText("ignored", 1, 1);
    const auto edits = t.cellEdits();
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 1u);
    EXPECT_EQ((*edits)[0].row, 1);
    EXPECT_EQ((*edits)[0].column, 0);
    EXPECT_EQ(JSONValue((*edits)[0].content),
        J(R"([{"type":"paragraph","content":[{"type":"text","text":"x"},{"type":"hardBreak"},{"type":"hardBreak"},{"type":"text","text":"y"}]}])"));
    EXPECT_EQ(t.node(),
        J(R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"h"}]}]}]},)"
          R"({"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":1,"x":"y"},"content":[{"type":"paragraph","content":[)"
          R"({"type":"text","text":"x"},{"type":"hardBreak"},{"type":"hardBreak"},{"type":"text","text":"y"}]}]}]}]})"));
    // The new cell is a tableHeader in the header row and a tableCell in the row under it, each
    // holding one empty paragraph.
    t.addColumn();
    EXPECT_EQ(t.cellEdits(), std::nullopt);
    const JSONValue grown = t.node();
    EXPECT_EQ((*(*grown.find("content")->arrayValue())[0].find("content")->arrayValue())[1],
        J(R"({"type":"tableHeader","content":[{"type":"paragraph"}]})"));
    EXPECT_EQ((*(*grown.find("content")->arrayValue())[1].find("content")->arrayValue())[1],
        J(R"({"type":"tableCell","content":[{"type":"paragraph"}]})"));
}

TEST(CanvasEditTable, RowAndColumnLimits) {
    auto one = *CanvasEditTable::fromNode(table(R"([{"type":"tableRow","content":[{"type":"tableCell"}]}])"));
    // The last row and the last column cannot be deleted. These calls change nothing and leave the
    // structure unmarked.
    one.deleteRow(0);
    one.deleteColumn(0);
    EXPECT_EQ(one.rowCount(), 1);
    EXPECT_EQ(one.columnCount(), 1);
    EXPECT_FALSE(one.structureEdited());
    one.addRow();
    EXPECT_EQ(one.rowCount(), 2);
    EXPECT_TRUE(one.structureEdited());
    one.deleteRow(0);
    EXPECT_EQ(one.rowCount(), 1);
    one.addColumn();
    one.deleteColumn(7);  // outside every row: nothing removed, the table is still marked
    EXPECT_EQ(one.columnCount(), 2);
    one.deleteColumn(0);
    EXPECT_EQ(one.columnCount(), 1);
}

TEST(CanvasEditTable, NewTable) {
    // The arguments are columns, then body rows. The header row comes on top of them, so (2, 1)
    // gives two rows of two cells.
    const CanvasEditTable t(2, 1);
    EXPECT_TRUE(t.structureEdited());
    EXPECT_TRUE(t.supportsStructureEdits());
    EXPECT_TRUE(t.originalNode().isNull());
    // A new cell's original text is U+0000, so it counts as changed.
    EXPECT_EQ(t.rows()[1][0].originalText, std::string(1, '\0'));
    EXPECT_EQ(t.node(),
        J(R"({"type":"table","content":[)"
          R"({"type":"tableRow","content":[{"type":"tableHeader","content":[{"type":"paragraph"}]},{"type":"tableHeader","content":[{"type":"paragraph"}]}]},)"
          R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph"}]},{"type":"tableCell","content":[{"type":"paragraph"}]}]}]})"));
    // Negative counts are accepted, and the header row remains.
    EXPECT_EQ(CanvasEditTable(-3, -1).rowCount(), 1);
}

}  // namespace
}  // namespace quillmere::core
