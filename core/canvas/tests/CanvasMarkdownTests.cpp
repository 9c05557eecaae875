/*
 * Checks how markdown text becomes editor nodes, how lists nest on the way, and which
 * pasted-looking text counts as markdown. The block cases compare the written JSON as a string, so
 * the order of keys and of marks is part of what they fix. The list cases go through outline,
 * which shrinks a node tree to a short string where only the nesting stands out. The depth case
 * takes the opposite way and flattens the nodes back to lines to read their depths. The tests
 * share no state.
 */
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/tests/CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using CanvasEdit::pmBlocks;

// Compares as text what the editor would get as nodes: the expected strings must have the keys in
// the order the writer puts them, which in these cases is alphabetical.
std::string blocks(const std::string& markdown) { return writeWireJSON(JSONValue(pmBlocks(markdown))); }

// The cases also fix where the node form holds less than the markdown. A level 5 heading comes out
// as level 3, a heading inside a quote becomes a paragraph, and a list starting at 3 does not keep
// its number. A quote holding just a rule gets an empty paragraph, while an empty code block after
// other quoted text is dropped. A table row with fewer cells than the header is not filled up.
TEST(CanvasMarkdown, Blocks) {
    struct Case {
        std::string markdown;
        std::string want;
    };
    const std::string f = "```";
    // Marks are listed from the outside in: in the link case the link comes before the code, and
    // strike comes before bold. In "**a *b***" the first two of the three closing stars end the
    // bold, so "a *b" keeps its unmatched star as text and the last star follows as plain text.
    // Two backquotes with nothing between them still give a code node with empty text.
    const std::vector<Case> cases = {
        {"", "[]"},
        {"\n  \n", "[]"},
        {"a\nb",
            R"([{"content":[{"text":"a","type":"text"},{"type":"hardBreak"},{"text":"b","type":"text"}],"type":"paragraph"}])"},
        {"##### x", R"([{"attrs":{"level":3},"content":[{"text":"x","type":"text"}],"type":"heading"}])"},
        {"# ", R"([{"attrs":{"level":1},"content":[],"type":"heading"}])"},
        {"> # h", R"([{"content":[{"content":[{"text":"h","type":"text"}],"type":"paragraph"}],"type":"blockquote"}])"},
        {"> ---", R"([{"content":[{"type":"paragraph"}],"type":"blockquote"}])"},
        {"> a\n>\n> " + f,
            R"([{"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"}],"type":"blockquote"}])"},
        {f + "\n" + f, R"([{"type":"codeBlock"}])"},
        {f + "sh\nls\npwd\n" + f,
            R"([{"attrs":{"language":"sh"},"content":[{"text":"ls\npwd","type":"text"}],"type":"codeBlock"}])"},
        {"1. a\n2. b\n- c",
            R"([{"content":[{"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"}],"type":"listItem"},)"
            R"({"content":[{"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"},)"
            R"({"content":[{"content":[{"content":[{"text":"c","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])"},
        {"3. x",
            R"([{"content":[{"content":[{"content":[{"text":"x","type":"text"}],"type":"paragraph"}],"type":"listItem"}],"type":"orderedList"}])"},
        {"| a | b |\n|-|-|\n| 1 |",
            R"([{"content":[{"content":[{"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"}],"type":"tableHeader"},)"
            R"({"content":[{"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"tableHeader"}],"type":"tableRow"},)"
            R"({"content":[{"content":[{"content":[{"text":"1","type":"text"}],"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"}],"type":"table"}])"},
        {"---", R"([{"type":"horizontalRule"}])"},
        {"**a *b***",
            R"([{"content":[{"marks":[{"type":"bold"}],"text":"a *b","type":"text"},{"text":"*","type":"text"}],"type":"paragraph"}])"},
        {"**a *b* c**",
            R"([{"content":[{"marks":[{"type":"bold"}],"text":"a ","type":"text"},)"
            R"({"marks":[{"type":"bold"},{"type":"italic"}],"text":"b","type":"text"},)"
            R"({"marks":[{"type":"bold"}],"text":" c","type":"text"}],"type":"paragraph"}])"},
        {"[`x`](https://y)",
            R"([{"content":[{"marks":[{"attrs":{"href":"https://y","rel":"noopener noreferrer nofollow","target":"_blank"},"type":"link"},)"
            R"({"type":"code"}],"text":"x","type":"text"}],"type":"paragraph"}])"},
        {"a``b",
            R"([{"content":[{"text":"a","type":"text"},{"marks":[{"type":"code"}],"text":"","type":"text"},{"text":"b","type":"text"}],"type":"paragraph"}])"},
        {"~~**x**~~",
            R"([{"content":[{"marks":[{"type":"strike"},{"type":"bold"}],"text":"x","type":"text"}],"type":"paragraph"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks(c.markdown), c.want) << c.markdown;
}

// At two blanks a level, f with ten blanks is at depth 5, and g with fourteen would be at 7
// without the limit.
TEST(CanvasMarkdown, ListDepthsStopAtFive) {
    // Fourteen blanks of indentation reach the parser's depth 5; the converter lowers any deeper item.
    const JSONArray out = pmBlocks("- a\n  - b\n    - c\n      - d\n        - e\n          - f\n              - g");
    // The items form one top-level list however deep they go. Both size checks are ASSERTs because
    // the lines below index into the result.
    ASSERT_EQ(out.size(), 1u);
    // Flattening gives one line per item in source order, so index 5 is f and index 6 is g.
    const std::vector<CanvasEdit::Line> lines = CanvasEdit::flatten(out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5].kind.depth(), 5);
    EXPECT_EQ(lines[6].kind.depth(), 5);
}

// A list's nesting written short: a list as its kind and its items, an item in brackets, a paragraph as
// its text.
std::string outline(const JSONValue& node) {
    const JSONValue* type = node.find("type");
    const JSONValue* content = node.find("content");
    // A node without a string type prints as "?", so a malformed tree shows up as a mismatch in
    // the compared text.
    const std::string t = type && type->stringValue() ? *type->stringValue() : "?";
    // A text node is a leaf and must hold a string under "text", which is read here without a
    // check.
    if (t == "text") return *node.find("text")->stringValue();
    std::string inner;
    // The blank goes in only once something has been written, so a first child that prints as
    // nothing leaves no leading blank. An item with the paragraph a and a sublist of b becomes "[a
    // bullet([b])]".
    if (content && content->arrayValue())
        for (const JSONValue& child : *content->arrayValue()) inner += (inner.empty() ? "" : " ") + outline(child);
    if (t == "paragraph") return inner;
    if (t == "listItem") return "[" + inner + "]";
    if (t == "bulletList") return "bullet(" + inner + ")";
    if (t == "orderedList") return "ordered(" + inner + ")";
    return t + "(" + inner + ")";
}

// Lists nest as the line editor regroups list lines: an item's deeper items after it are its sublist,
// deeper items with no item before them at a level make an item of their own, a sublist takes the kind
// of its first item at its level and keeps mixed kinds together, and only at the left margin does a
// change of kind start a new list.
TEST(CanvasMarkdown, ListsNestAsListLinesRegroup) {
    struct Case {
        std::string markdown;
        std::string want;
    };
    // In "1. a\n    - b\n  2. c" the item b is two levels below a, and no item at the level
    // between comes before it. It therefore sits in a bullet list inside an item of its own, and
    // the sublist around it is ordered because c is the first item at that level.
    const std::vector<Case> cases = {
        {"- a\n  - b\n- c", "bullet([a bullet([b])] [c])"},
        {"  - a\n- b", "bullet([bullet([a])] [b])"},
        {"- a\n  1. b\n  - c", "bullet([a ordered([b] [c])])"},
        {"1. a\n    - b\n  2. c", "ordered([a ordered([bullet([b])] [c])])"},
        {"  - a\n1. b", "bullet([bullet([a])]) ordered([b])"},
        {"- a\n    - b\n  - c\n- d", "bullet([a bullet([bullet([b])] [c])] [d])"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (const JSONValue& node : pmBlocks(c.markdown)) got += (got.empty() ? "" : " ") + outline(node);
        EXPECT_EQ(got, c.want) << c.markdown;
    }
}

// Text of a single line is not enough, even "# Title", and neither is a line break alone: a marker
// has to be there too. A dash needs a blank after it, a number may not have four digits, and a
// lone bar does not count, whereas a lone ">" does. Blanks or a tab may stand before a list
// marker.
TEST(CanvasMarkdown, LooksLikeMarkdown) {
    struct Case {
        const char* text;
        bool want;
    };
    const std::vector<Case> cases = {
        {"# Title", false},
        {"# Title\nbody", true},
        {"hello\n  - item", true},
        {"hello\n-item", false},
        {"a\n1234. x", false},
        {"a\n12) x", true},
        {"a\n|", false},
        {"a\n|x|", true},
        {"a\n> b", true},
        {"a\n>", true},
        {"a\n```", true},
        {"a\nb", false},
        {"a\n\t* b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(CanvasEdit::looksLikeMarkdown(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quillmere::core
