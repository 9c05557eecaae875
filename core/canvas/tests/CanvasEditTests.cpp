/*
 * Checks the path from a document to lines and back to edit operations, along with setting one
 * table cell and moving a caret. flatten turns each block into lines that carry the block's index
 * as their group. regroup builds nodes from lines, and ops compares the nodes of the dirty groups
 * with the original and gives the operations that lead to the new document. Most checks are tables
 * of named cases, and the name is printed when a case fails.
 */
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/tests/CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using namespace CanvasEdit;

// Makes a content array of exactly one text node, also for an empty string. An empty line is
// therefore written by leaving the argument out.
JSONArray txt(const std::string& s) { return JSONArray{JSONObject{{"type", "text"}, {"text", s}}}; }
// The overloads differ only in the kind they wrap. All leave the raw block empty, as in any line
// whose text can be edited.
Line line(LineKind::Heading k, std::int64_t g, JSONArray in = {}) { return {{k}, g, std::move(in), std::nullopt}; }
Line line(LineKind::Bullet k, std::int64_t g, JSONArray in = {}) { return {{k}, g, std::move(in), std::nullopt}; }
Line line(LineKind::Ordered k, std::int64_t g, JSONArray in = {}) { return {{k}, g, std::move(in), std::nullopt}; }
Line line(LineKind::Task k, std::int64_t g, JSONArray in = {}) { return {{k}, g, std::move(in), std::nullopt}; }
Line line(LineKind::Code k, std::int64_t g, JSONArray in = {}) { return {{k}, g, std::move(in), std::nullopt}; }
Line para(std::int64_t g, JSONArray in = {}) { return {{LineKind::Paragraph{}}, g, std::move(in), std::nullopt}; }
Line quote(std::int64_t g, JSONArray in = {}) { return {{LineKind::Quote{}}, g, std::move(in), std::nullopt}; }
// An atomic line has no inlines and carries its block whole in raw. Passing nullopt makes a line
// with nothing to give back.
Line atomic(std::int64_t g, std::optional<JSONValue> raw) { return {{LineKind::Atomic{}}, g, {}, std::move(raw)}; }

// Drops the group numbers, so that a case can compare the nodes alone.
JSONArray nodes(const std::vector<Grouped>& g) {
    JSONArray out;
    for (const auto& x : g) out.push_back(x.node);
    return out;
}

// Nested lists, `levels` deep, one item each.
JSONValue nestedList(int levels) {
    // The innermost list comes first, and each pass wraps it in a new outer one, behind the empty
    // paragraph of the outer item. For three levels the loop runs twice.
    JSONValue list = J(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
    for (int i = 1; i < levels; ++i) {
        JSONValue outer =
            J(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
        (*(*(*outer.objectValue())["content"].arrayValue())[0].objectValue())["content"].arrayValue()->push_back(list);
        list = outer;
    }
    return list;
}

TEST(CanvasFlatten, Blocks) {
    struct Case {
        const char* name;
        std::string blocks;
        std::vector<Line> want;
    };
    // The group in each wanted line is the block's index, so in the empty list case the paragraph
    // keeps group 1 although it gives the first line. Code text is cut at every line break:
    // "a\nb\n" makes three lines, the last one empty. Every item of an ordered list carries the
    // list's start, not its own number. Inside a task list, plain items become tasks, and only a
    // boolean true counts as checked.
    const std::vector<Case> cases = {
        {"non-objects and an empty object are atomic", R"([1,"x",{}])",
            {atomic(0, J("1")), atomic(1, J(R"("x")")), atomic(2, J("{}"))}},
        {"a type that is not a string", R"([{"type":3}])", {atomic(0, J(R"({"type":3})"))}},
        {"paragraph", R"([{"type":"paragraph","content":[{"type":"text","text":"a"}]}])", {para(0, txt("a"))}},
        {"heading level 5 reads as 3", R"([{"type":"heading","attrs":{"level":5}}])", {line(LineKind::Heading{3}, 0)}},
        {"heading level 0 reads as 1", R"([{"type":"heading","attrs":{"level":0}}])", {line(LineKind::Heading{1}, 0)}},
        {"heading level 2.9 is cut to 2", R"([{"type":"heading","attrs":{"level":2.9}}])",
            {line(LineKind::Heading{2}, 0)}},
        {"heading level 1e300 clamps", R"([{"type":"heading","attrs":{"level":1e300}}])",
            {line(LineKind::Heading{3}, 0)}},
        {"heading without attrs", R"([{"type":"heading"}])", {line(LineKind::Heading{1}, 0)}},
        {"code lines",
            R"([{"type":"codeBlock","attrs":{"language":"diff"},"content":[{"type":"text","text":"a\nb\n"}]}])",
            {line(LineKind::Code{"diff"}, 0, txt("a")), line(LineKind::Code{"diff"}, 0, txt("b")),
                line(LineKind::Code{"diff"}, 0)}},
        {"code text from every node with a text",
            R"([{"type":"codeBlock","content":[{"text":"a"},{"type":"x"},{"type":"text","text":"b"}]}])",
            {line(LineKind::Code{std::nullopt}, 0, txt("ab"))}},
        {"empty code block", R"([{"type":"codeBlock"}])", {line(LineKind::Code{std::nullopt}, 0)}},
        {"quote of paragraphs",
            R"([{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"paragraph"}]}])",
            {quote(0, txt("a")), quote(0)}},
        {"empty quote", R"([{"type":"blockquote"}])", {quote(0)}},
        {"quote holding a heading is atomic",
            R"([{"type":"blockquote","content":[{"type":"paragraph"},{"type":"heading"}]}])",
            {atomic(0, J(R"({"type":"blockquote","content":[{"type":"paragraph"},{"type":"heading"}]})"))}},
        {"ordered list start",
            R"([{"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem","content":[{"type":"paragraph"}]},{"type":"listItem","content":[{"type":"paragraph"}]}]}])",
            {line(LineKind::Ordered{0, 3}, 0), line(LineKind::Ordered{0, 3}, 0)}},
        // "start" 0 reads as 1, as every start below 2 does.
        {"ordered list start 0", R"([{"type":"orderedList","attrs":{"start":0},"content":[{"type":"listItem"}]}])",
            {line(LineKind::Ordered{0, 1}, 0)}},
        {"item with a nested task list",
            R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},{"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true}}]}]}]}])",
            {line(LineKind::Bullet{0}, 0), line(LineKind::Task{1, true}, 0)}},
        {"item holding only a nested list gets an empty line first",
            R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]}])",
            {line(LineKind::Bullet{0}, 0), line(LineKind::Bullet{1}, 0)}},
        {"two paragraphs in an item give two lines",
            R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},{"type":"paragraph"}]}]}])",
            {line(LineKind::Bullet{0}, 0), line(LineKind::Bullet{0}, 0)}},
        {"an empty list gives no line", R"([{"type":"bulletList"},{"type":"paragraph"}])", {para(1)}},
        {"list items in a task list",
            R"([{"type":"taskList","content":[{"type":"listItem"},{"type":"listItem","attrs":{"checked":true}},{"type":"taskItem","attrs":{"checked":"yes"}}]}])",
            {line(LineKind::Task{0, false}, 0), line(LineKind::Task{0, true}, 0), line(LineKind::Task{0, false}, 0)}},
        {"an item of another type makes the list atomic", R"([{"type":"bulletList","content":[{"type":"paragraph"}]}])",
            {atomic(0, J(R"({"type":"bulletList","content":[{"type":"paragraph"}]})"))}},
        {"a table is atomic", R"([{"type":"table","content":[]}])", {atomic(0, J(R"({"type":"table","content":[]})"))}},
    };
    for (const auto& c : cases) EXPECT_EQ(flatten(A(c.blocks)), c.want) << c.name;
}

// Depths count from 0, so six levels give lines at depths 0 to 5. One level more, and the whole
// block stays a single atomic line instead of being opened in part.
TEST(CanvasFlatten, SevenListLevelsAreAtomicSixAreFlattened) {
    const JSONValue seven = nestedList(7);
    EXPECT_EQ(flatten({seven}), (std::vector<Line>{atomic(0, seven)}));
    const std::vector<Line> six = flatten({nestedList(6)});
    ASSERT_EQ(six.size(), 6u);
    for (std::int64_t d = 0; d < 6; ++d) EXPECT_EQ(six[static_cast<size_t>(d)], line(LineKind::Bullet{d}, 0));
}

TEST(CanvasRegroup, Lines) {
    const LineKind::Code yaml{"yaml"};
    // want is the written JSON, so a case also pins the order of the keys and the absence of attrs
    // or content that should not be written.
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::string want;
    };
    // Code lines of one language are joined by line breaks: "a", an empty line and "b" give
    // "a\n\nb", two empty lines give "\n", and a single empty line gives no content. An empty
    // language is still written, whereas nullopt is not. For lists, a change of type starts a new
    // list at depth 0 only; deeper down the first line sets the type, so a bullet after an ordered
    // line at depth 1 joins the ordered list, and a bullet among tasks becomes an unchecked task.
    const std::vector<Case> cases = {
        {"paragraphs are never merged", {para(0), para(0, txt("a"))},
            R"([{"type":"paragraph"},{"content":[{"text":"a","type":"text"}],"type":"paragraph"}])"},
        {"code lines join", {line(yaml, 0, txt("a")), line(yaml, 0), line(yaml, 0, txt("b"))},
            R"([{"attrs":{"language":"yaml"},"content":[{"text":"a\n\nb","type":"text"}],"type":"codeBlock"}])"},
        {"a line of another language splits code",
            {line(yaml, 0, txt("a")), line(LineKind::Code{std::nullopt}, 0, txt("x")), line(yaml, 0, txt("b"))},
            R"([{"attrs":{"language":"yaml"},"content":[{"text":"a","type":"text"}],"type":"codeBlock"},)"
            R"({"content":[{"text":"x","type":"text"}],"type":"codeBlock"},)"
            R"({"attrs":{"language":"yaml"},"content":[{"text":"b","type":"text"}],"type":"codeBlock"}])"},
        {"an empty code line", {line(LineKind::Code{std::nullopt}, 0)}, R"([{"type":"codeBlock"}])"},
        {"two empty code lines", {line(LineKind::Code{""}, 0), line(LineKind::Code{""}, 0)},
            R"([{"attrs":{"language":""},"content":[{"text":"\n","type":"text"}],"type":"codeBlock"}])"},
        {"quotes split at groups", {quote(0), quote(0), quote(1)},
            R"([{"content":[{"type":"paragraph"},{"type":"paragraph"}],"type":"blockquote"},{"content":[{"type":"paragraph"}],"type":"blockquote"}])"},
        {"an atomic line without a block gives nothing", {atomic(0, std::nullopt)}, "[]"},
        {"heading keeps its level", {line(LineKind::Heading{5}, 0)}, R"([{"attrs":{"level":5},"type":"heading"}])"},
        {"nested bullets",
            {line(LineKind::Bullet{0}, 0, txt("a")), line(LineKind::Bullet{1}, 0, txt("b")),
                line(LineKind::Bullet{0}, 0, txt("c"))},
            R"([{"content":[{"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"},)"
            R"({"content":[{"content":[{"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}],"type":"listItem"},)"
            R"({"content":[{"content":[{"text":"c","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])"},
        {"two list types at depth 0 make two lists", {line(LineKind::Bullet{0}, 0), line(LineKind::Ordered{0, 1}, 0)},
            R"([{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"},)"
            R"({"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"}])"},
        {"deeper lines of two types merge",
            {line(LineKind::Bullet{0}, 0), line(LineKind::Ordered{1, 1}, 0), line(LineKind::Bullet{1}, 0)},
            R"([{"content":[{"content":[{"type":"paragraph"},{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"},)"
            R"({"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"}],"type":"listItem"}],"type":"bulletList"}])"},
        {"a run that starts deeper", {line(LineKind::Bullet{1}, 0), line(LineKind::Bullet{0}, 0)},
            R"([{"content":[{"content":[{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}],"type":"listItem"},)"
            R"({"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])"},
        {"tasks checked",
            {line(LineKind::Task{0, false}, 0), line(LineKind::Task{1, true}, 0), line(LineKind::Bullet{1}, 0)},
            R"([{"content":[{"attrs":{"checked":false},"content":[{"type":"paragraph"},{"content":[)"
            R"({"attrs":{"checked":true},"content":[{"type":"paragraph"}],"type":"taskItem"},)"
            R"({"attrs":{"checked":false},"content":[{"type":"paragraph"}],"type":"taskItem"}],"type":"taskList"}],"type":"taskItem"}],"type":"taskList"}])"},
        {"ordered start 1 writes no attrs", {line(LineKind::Ordered{0, 1}, 0)},
            R"([{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"}])"},
        {"ordered start 4", {line(LineKind::Ordered{0, 4}, 0)},
            R"([{"attrs":{"start":4},"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"}])"},
        {"lists split at groups", {line(LineKind::Bullet{0}, 0), line(LineKind::Bullet{0}, 1)},
            R"([{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"},)"
            R"({"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(writeWireJSON(JSONValue(nodes(regroup(c.lines)))), c.want) << c.name;
    EXPECT_TRUE(regroup({}).empty());
    // Group numbers are passed through as they are, not counted anew from 0.
    const auto grouped = regroup({para(3), quote(7)});
    EXPECT_EQ(grouped[0].group, 3);
    EXPECT_EQ(grouped[1].group, 7);
}

// A depth of a million must not become a million nested lists, or as many nested calls. It is cut
// to kMaxRegroupDepth, and the test measures this by walking down the result.
TEST(CanvasRegroup, DeepLineDepthsAreClampedNotRecursed) {
    const std::vector<Grouped> g = regroup({line(LineKind::Bullet{0}, 0), line(LineKind::Bullet{1'000'000}, 0)});
    ASSERT_EQ(g.size(), 1u);
    // The deep line sits 64 levels below the first item: one list per level.
    int depth = 0;
    const JSONValue* at = &g[0].node;
    // Each step goes to the last item of the list. The first item holds a paragraph and then the
    // nested list, so the list is content[1]. The levels added to reach the deep line have no
    // paragraph, so there it is content[0], told from a paragraph by a type that ends in "List".
    // The innermost item holds just a paragraph, which ends the walk.
    while (at && at->find("content")) {
        const JSONArray& items = *at->find("content")->arrayValue();
        const JSONArray& content = *items.back().find("content")->arrayValue();
        at = content.size() > 1 ? &content[1]
                                : (content[0].find("type")->stringValue()->ends_with("List") ? &content[0] : nullptr);
        // Counts the steps down from the outermost list, which is not itself counted.
        if (at) ++depth;
    }
    EXPECT_EQ(depth, kMaxRegroupDepth);
}

// Builds a block with the same content that para() and txt() give a line, so that documents, lines
// and expected operations can be compared directly.
JSONValue P(const std::string& s) { return JSONObject{{"type", "paragraph"}, {"content", txt(s)}}; }

TEST(CanvasOps, Examples) {
    const JSONArray original{P("0"), P("1"), P("2")};
    {
        // Group 1 now has two lines and regroups to two paragraphs. The first replaces block 1,
        // and the second is inserted behind it at index 2.
        std::vector<Line> lines = flatten(original);
        lines[1] = para(1, txt("1a"));
        lines.insert(lines.begin() + 2, para(1, txt("1b")));
        EXPECT_EQ(
            ops(original, lines, {1}), (std::vector<Op>{{ReplaceBlock{1, P("1a")}}, {InsertBlocks{2, {P("1b")}}}}));
    }
    {
        // Positions allow for the operations before them. Group 0 has no line left, so block 0 is
        // deleted; the old block 2 then stands at index 1, and that is where it is replaced.
        std::vector<Line> lines = {para(1, txt("1")), para(2, txt("2!"))};
        EXPECT_EQ(ops(original, lines, {0, 2}), (std::vector<Op>{{DeleteBlock{0}}, {ReplaceBlock{1, P("2!")}}}));
    }
    {
        // A group number equal to the block count means a new block, inserted at the end.
        std::vector<Line> lines = flatten(original);
        lines.push_back(para(3, txt("new")));
        EXPECT_EQ(ops(original, lines, {3}), (std::vector<Op>{{InsertBlocks{3, {P("new")}}}}));
        // The same lines give nothing when group 3 is not marked dirty, and marking groups 0 to 2
        // adds nothing, since their lines are unchanged.
        EXPECT_TRUE(ops(original, lines, {0, 1, 2}).empty());
    }
    {
        // The two new groups come in the order 5, 4 but are inserted in ascending order, by one
        // operation. The gap at group 3 does not move the insert, which stays at index 3, the end
        // of the document.
        std::vector<Line> lines = flatten(original);
        lines.push_back(para(5, txt("five")));
        lines.push_back(para(4, txt("four")));
        EXPECT_EQ(ops(original, lines, {5, 4}), (std::vector<Op>{{InsertBlocks{3, {P("four"), P("five")}}}}));
    }
    // A missing line deletes its block only if the group is dirty. With no dirty groups, even an
    // empty list of lines leaves the document alone.
    EXPECT_TRUE(ops(original, {}, {}).empty());
    // Groups below 0 and groups not dirty give nothing.
    EXPECT_TRUE(ops(original, {para(-1, txt("x"))}, {-1}).empty());
}

TEST(CanvasOps, UnchangedBlocksGiveNoOperation) {
    // A heading of level 5 is not canonical (it reads as 3), yet unchanged lines leave it alone.
    const JSONArray heading{J(R"({"type":"heading","attrs":{"level":5},"content":[{"type":"text","text":"h"}]})")};
    EXPECT_TRUE(ops(heading, flatten(heading), {0}).empty());
    // Precomposed in the document, decomposed in the lines: the same text.
    const JSONArray composed{P("caf\u00E9")};
    EXPECT_TRUE(ops(composed, {para(0, txt("cafe\u0301"))}, {0}).empty());
    // Leaving out the accent altogether is a real change and gives a replacement, unlike the two
    // spellings of the same character above.
    EXPECT_EQ(ops(composed, {para(0, txt("cafe"))}, {0}), (std::vector<Op>{{ReplaceBlock{0, P("cafe")}}}));
    // An empty list has no lines; dirty and still without lines, it is deleted.
    const JSONArray empty{J(R"({"type":"bulletList"})"), P("x")};
    EXPECT_EQ(ops(empty, flatten(empty), {0}), (std::vector<Op>{{DeleteBlock{0}}}));
    // With only group 1 dirty, the empty list at index 0 stays, although it has no lines.
    EXPECT_TRUE(ops(empty, flatten(empty), {1}).empty());
}

// Sets one cell straight in a table node and gives back a new node, or nullopt. Unlike node() of
// CanvasEditTable, the result keeps the attrs of the table.
TEST(CanvasTableCell, Setting) {
    const JSONValue table =
        J(R"({"type":"table","attrs":{"x":1},"content":[{"type":"tableRow","content":[)"
          R"({"type":"tableCell","attrs":{"colspan":1},"content":[{"type":"paragraph"}]},{"type":"tableCell"}]}]})");
    // The line break stays inside a single text node here and does not become a hardBreak. The
    // first cell comes back as it was.
    EXPECT_EQ(CanvasEdit::settingTableCell(table, 0, 1, "a\nb"),
        J(R"({"type":"table","attrs":{"x":1},"content":[{"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":1},)"
          R"("content":[{"type":"paragraph"}]},{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a\nb"}]}]}]}]})"));
    // Empty text gives a paragraph without content, not one with an empty text node. The other
    // cell, which has no content, is not filled in.
    EXPECT_EQ(CanvasEdit::settingTableCell(table, 0, 0, ""),
        J(R"({"type":"table","attrs":{"x":1},"content":[{"type":"tableRow","content":[)"
          R"({"type":"tableCell","attrs":{"colspan":1},"content":[{"type":"paragraph"}]},{"type":"tableCell"}]}]})"));
    // A row past the end, a negative column and a node that is not a table each give nullopt, so a
    // caller can tell a refused edit from one that changed nothing.
    EXPECT_EQ(CanvasEdit::settingTableCell(table, 1, 0, "x"), std::nullopt);
    EXPECT_EQ(CanvasEdit::settingTableCell(table, 0, -1, "x"), std::nullopt);
    EXPECT_EQ(CanvasEdit::settingTableCell(J(R"({"type":"tableRow","content":[]})"), 0, 0, "x"), std::nullopt);
}

TEST(CanvasCaret, MapLocation) {
    // The caret lies within or at the end of the shared start "hel", so it keeps its place.
    EXPECT_EQ(mapLocation(3, "hello", "help"), 3);
    // "abc" and "def" are shared, and "XYZ" became "Q". Location 5 lies inside the replaced part
    // and moves to the end of the replacement, 3 + 1 = 4.
    EXPECT_EQ(mapLocation(5, "abcXYZdef", "abcQdef"), 4);
    // Within the shared end the distance to the end of the text is kept: 9 - 8 = 1, and 7 - 1 = 6.
    EXPECT_EQ(mapLocation(8, "abcXYZdef", "abcQdef"), 6);
    // A location past the end of the old text lands at the end of the new one, here 4.
    EXPECT_EQ(mapLocation(50, "hello", "help"), 4);
    // A caret at the very start stays in front of text inserted there.
    EXPECT_EQ(mapLocation(0, "", "abc"), 0);
    // The two emoji share their second UTF-16 unit; the caret between them stays off the pair's halves.
    EXPECT_EQ(mapLocation(3, "x\U0001F600\U0001F600", "x\U0001F200"), 3);
    // The old text has 1 + 2 + 2 = 5 units and the new one 1 + 2 = 3, so the end maps to the end.
    EXPECT_EQ(mapLocation(5, "x\U0001F600\U0001F600", "x\U0001F200"), 3);
    // Location 1 ends the shared "x" and does not move.
    EXPECT_EQ(mapLocation(1, "x\U0001F600\U0001F600", "x\U0001F200"), 1);
}

}  // namespace
}  // namespace quillmere::core
