#pragma once
// Line-by-line editing of a task's canvas. The canvas body is an ordered array of top-level block
// nodes, each a JSONValue object ("type", "attrs", "content", "text", "marks"); a block of a type not
// edited line by line, or not shaped as expected, is opaque and travels back exactly as read.
// flatten turns blocks into lines, each remembering its block (its group); regroup turns lines back
// into blocks; ops writes an edit back as a few operations on the block array; pmBlocks turns
// Markdown into blocks. Every client must make the same lines, operations and nodes from one
// document, or edits overwrite each other. Pure functions; they never throw on any document.
#include "core/documents/JSONValue.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::core {

namespace CanvasEdit {

// The kinds are built with all their fields given (LineKind{LineKind::Ordered{0, 3}}).
struct LineKind {
    struct Heading {
        std::int64_t level;
        bool operator==(const Heading&) const = default;
    };
    struct Bullet {
        std::int64_t depth;
        bool operator==(const Bullet&) const = default;
    };
    struct Ordered {
        std::int64_t depth;
        std::int64_t start;  // the number of the list's first item
        bool operator==(const Ordered&) const = default;
    };
    struct Task {
        std::int64_t depth;
        bool checked;
        bool operator==(const Task&) const = default;
    };
    struct Code {
        std::optional<std::string> language;
        bool operator==(const Code&) const = default;
    };
    struct Paragraph {
        bool operator==(const Paragraph&) const = default;
    };
    struct Quote {
        bool operator==(const Quote&) const = default;
    };
    // A whole block that is not edited line by line.
    struct Atomic {
        bool operator==(const Atomic&) const = default;
    };

    std::variant<Heading, Bullet, Ordered, Task, Code, Paragraph, Quote, Atomic> value = Paragraph{};

    bool isListItem() const;
    std::int64_t depth() const;  // the list depth of a list item, else 0
    bool operator==(const LineKind&) const = default;
};

struct Line {
    LineKind kind;
    // The top-level block the line belongs to; a line for a new block at the end carries a group at or
    // beyond the original block count.
    std::int64_t group = 0;
    JSONArray inlines;             // the line's inline nodes, carried unread
    std::optional<JSONValue> raw;  // for an atomic line, the whole block
    bool operator==(const Line&) const = default;
};

struct Grouped {
    JSONValue node;
    std::int64_t group = 0;
    bool operator==(const Grouped&) const = default;
};

struct ReplaceBlock {
    std::int64_t index = 0;
    JSONValue block;
    bool operator==(const ReplaceBlock&) const = default;
};
struct InsertBlocks {
    std::int64_t index = 0;  // before this position; the array's length appends
    JSONArray blocks;
    bool operator==(const InsertBlocks&) const = default;
};
struct DeleteBlock {
    std::int64_t index = 0;
    bool operator==(const DeleteBlock&) const = default;
};
// One operation on the top-level block array; each index refers to the array as the operations
// before it in the same result left it.
struct Op {
    std::variant<ReplaceBlock, InsertBlocks, DeleteBlock> value;
    bool operator==(const Op&) const = default;
};

// List lines nest at most this deep; a block whose lists nest further is one atomic line.
inline constexpr std::int64_t kMaxLineDepth = 5;
// regroup nests once per depth level a line claims; deeper claims count as this deep.
inline constexpr std::int64_t kMaxRegroupDepth = 64;

std::vector<Line> flatten(const JSONArray& blocks);
std::vector<Grouped> regroup(const std::vector<Line>& lines);
// The same blocks; the lines' inline nodes move into them, and the lines are left empty.
std::vector<Grouped> regroup(std::vector<Line>&& lines);
std::vector<Op> ops(
    const JSONArray& original, const std::vector<Line>& lines, const std::set<std::int64_t>& dirtyGroups);

// The table with the text of one cell set as a single paragraph; none when the path does not exist.
std::optional<JSONValue> settingTableCell(
    const JSONValue& table, std::int64_t row, std::int64_t cell, const std::string& text);

// A caret location (UTF-16 units) in `oldText`, kept in place in `newText`.
std::int64_t mapLocation(std::int64_t location, const std::string& oldText, const std::string& newText);

// The canvas blocks of a Markdown text.
JSONArray pmBlocks(const std::string& markdown);

// Whether a text of several lines has a line that starts like Markdown.
bool looksLikeMarkdown(const std::string& text);

}  // namespace CanvasEdit

}  // namespace quillmere::core
