#pragma once
// The Markdown block parser of chat messages: one small, line-oriented dialect (fenced code, rules,
// ATX headings, block quotes, pipe tables, lists, paragraphs). It accepts any text and never fails.
// Inline formatting is not parsed here: the text of paragraphs, headings, list items and table cells
// is kept as written, for the inline pass to read.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::core {

struct MDBlock;

struct MDListItem {
    int depth = 0;                 // 0 at the left margin, at most 5
    bool ordered = false;          // a numbered item
    std::optional<int> num;        // the number as written; absent for bullets
    std::string text;              // the item's text, unparsed inline
    bool operator==(const MDListItem&) const = default;
};

struct MDParagraph {
    std::string text;              // the paragraph's lines joined by line feeds
    bool operator==(const MDParagraph&) const = default;
};

struct MDHeading {
    int level = 1;
    std::string text;
    bool operator==(const MDHeading&) const = default;
};

struct MDQuote {
    std::vector<MDBlock> blocks;   // the blocks parsed from the quote's inner text
    bool operator==(const MDQuote&) const;
};

struct MDCodeBlock {
    std::optional<std::string> lang;
    std::string text;
    bool operator==(const MDCodeBlock&) const = default;
};

struct MDList {
    std::vector<MDListItem> items;
    bool operator==(const MDList&) const = default;
};

struct MDTable {
    std::vector<std::string> header;            // one text per header cell
    std::vector<std::vector<std::string>> rows; // one text per cell, as many cells as written
    bool operator==(const MDTable&) const = default;
};

struct MDRule {
    bool operator==(const MDRule&) const = default;
};

struct MDBlock {
    std::variant<MDParagraph, MDHeading, MDQuote, MDCodeBlock, MDList, MDTable, MDRule> value;
    bool operator==(const MDBlock&) const = default;
};

namespace MarkdownBlocks {

// The blocks of a UTF-8 text in document order; an empty or blank text gives none.
std::vector<MDBlock> parse(const std::string& text);

} // namespace MarkdownBlocks

} // namespace quillmere::core
