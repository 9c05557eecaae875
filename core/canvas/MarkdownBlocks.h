#pragma once
// The Markdown of chat messages and canvas pastes: one small, line-oriented block dialect (fenced code,
// rules, ATX headings, block quotes, pipe tables, lists, paragraphs) whose text is cut into inline spans
// (code, bold, italic, strikethrough, links, bare addresses, hard breaks). Both parsers accept any text,
// never fail and run in time linear in the text; every client must cut a text into the same blocks and
// spans, and hands them on as JSON objects tagged by "t".
#include "core/documents/JSONValue.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::core {

struct MDSpan;
struct MDBlock;
using MDSpans = std::vector<MDSpan>;

struct MDText {
    std::string text;  // never empty when made by the parser
    bool operator==(const MDText&) const = default;
};

struct MDCode {
    std::string text;  // not parsed further; may be empty
    bool operator==(const MDCode&) const = default;
};

struct MDBold {
    MDSpans spans;
    bool operator==(const MDBold&) const;
};

struct MDItalic {
    MDSpans spans;
    bool operator==(const MDItalic&) const;
};

struct MDStrike {
    MDSpans spans;
    bool operator==(const MDStrike&) const;
};

struct MDLink {
    std::string href;  // an absolute http:// or https:// address
    MDSpans spans;
    bool operator==(const MDLink&) const;
};

struct MDBreak {
    bool operator==(const MDBreak&) const = default;
};

struct MDSpan {
    std::variant<MDText, MDCode, MDBold, MDItalic, MDStrike, MDLink, MDBreak> value;
    bool operator==(const MDSpan&) const = default;
    // {"t": case name, ...}: "text" for text and code, "spans" for the emphases, "href" and "spans" for links.
    JSONValue json() const;
};

struct MDListItem {
    int depth = 0;           // 0 at the left margin, at most 5
    bool ordered = false;    // a numbered item
    std::optional<int> num;  // the number as written; absent for bullets
    MDSpans spans;
    bool operator==(const MDListItem&) const = default;
    JSONValue json() const;  // {"depth", "ordered", "num" (null when absent), "spans"}; no "t"
};

struct MDParagraph {
    MDSpans spans;  // the paragraph's lines, a hard break between each two
    bool operator==(const MDParagraph&) const = default;
};

struct MDHeading {
    int level = 1;
    MDSpans spans;
    bool operator==(const MDHeading&) const = default;
};

struct MDQuote {
    std::vector<MDBlock> blocks;  // the blocks parsed from the quote's inner text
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
    std::vector<MDSpans> header;             // one span list per header cell
    std::vector<std::vector<MDSpans>> rows;  // one span list per cell, as many cells as written
    bool operator==(const MDTable&) const = default;
};

struct MDRule {
    bool operator==(const MDRule&) const = default;
};

struct MDBlock {
    std::variant<MDParagraph, MDHeading, MDQuote, MDCodeBlock, MDList, MDTable, MDRule> value;
    bool operator==(const MDBlock&) const = default;
    // {"t": "p" | "h" | "quote" | "codeblock" | "list" | "table" | "hr", ...}, recursing into what it holds.
    JSONValue json() const;
};

namespace MarkdownBlocks {

// Quotes nest by parsing their inner text again; a text inside this many quotes keeps its further ">"
// markers as text, so a hostile run of them cannot exhaust the stack.
inline constexpr int kMaxQuoteDepth = 32;

// A table row splits into at most this many cells; the rest of the row, bars included, is the last
// cell's text, so a pasted line of bars cannot become millions of cells.
inline constexpr std::size_t kMaxTableCells = 64;

// The blocks of a UTF-8 text in document order; an empty or blank text gives none.
std::vector<MDBlock> parse(const std::string& text);

// The inline spans of one block's text, in order; an empty text gives none.
MDSpans parseInline(const std::string& text);

// The marker drawn before a list item: "3." (number, or 1 without one) for an ordered item; by depth
// modulo 3 "•", "◦" or "▪" for a bullet.
std::string marker(const MDListItem& item);

}  // namespace MarkdownBlocks

}  // namespace quillmere::core
