#pragma once
// Long Markdown texts built from small units whose parse is known: each unit is written together with
// the blocks the dialect makes of it, so a text of any length has a parse known without the parser, and
// the canvas nodes it gives are counted the same way.
#include "core/canvas/MarkdownBlocks.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillmere::core::texts {

inline MDSpan t(std::string s) { return {MDText{std::move(s)}}; }
inline MDSpan code(std::string s) { return {MDCode{std::move(s)}}; }
inline MDSpan bold(MDSpans s) { return {MDBold{std::move(s)}}; }
inline MDSpan italic(MDSpans s) { return {MDItalic{std::move(s)}}; }
inline MDSpan strike(MDSpans s) { return {MDStrike{std::move(s)}}; }
inline MDSpan link(std::string href, MDSpans s) { return {MDLink{std::move(href), std::move(s)}}; }
inline MDSpan bare(std::string href) { return link(href, {t(href)}); }
inline MDSpan br() { return {MDBreak{}}; }

// A text grown unit by unit, with what the parser and the converter must make of it.
struct Built {
    std::string text;
    std::size_t blocks = 0;              // top-level blocks of the parse
    std::size_t nodes = 0;               // top-level canvas nodes
    std::vector<MDBlock> expected;       // the parse itself, when asked for
    std::vector<std::string> nodeTypes;  // the top-level canvas nodes' types, when asked for
};

// Chat-like text: paragraphs with every kind of span, nested and numbered lists, nested quotes, code
// fences, tables, headings and rules, each unit numbered so no two are alike.
inline void chatUnit(std::size_t i, Built& out, bool keepExpected) {
    const std::string n = std::to_string(i);
    auto expect = [&](MDBlock b) {
        if (keepExpected) out.expected.push_back(std::move(b));
    };
    auto nodes = [&](std::initializer_list<const char*> types) {
        out.nodes += types.size();
        if (keepExpected) out.nodeTypes.insert(out.nodeTypes.end(), types.begin(), types.end());
    };
    switch (i % 6) {
    case 0:
        out.text += "Paragraph " + n +
            " has **bold words** and *a lean* with `code()` and [docs](https://example.com/d" + n +
            ").\nIt goes on ~~here~~ to https://example.com/a?b=" + n + ".\n\n";
        expect({MDParagraph{{t("Paragraph " + n + " has "), bold({t("bold words")}), t(" and "), italic({t("a lean")}),
            t(" with "), code("code()"), t(" and "), link("https://example.com/d" + n, {t("docs")}), t("."), br(),
            t("It goes on "), strike({t("here")}), t(" to "), bare("https://example.com/a?b=" + n), t(".")}}});
        out.blocks += 1;
        nodes({"paragraph"});
        break;
    case 1:
        out.text += "- first item " + n + "\n  - nested *item*\n    - deeper with `x`\n1. numbered\n12) twelfth\n\n";
        expect({MDList{{{0, false, std::nullopt, {t("first item " + n)}},
            {1, false, std::nullopt, {t("nested "), italic({t("item")})}},
            {2, false, std::nullopt, {t("deeper with "), code("x")}}, {0, true, 1, {t("numbered")}},
            {0, true, 12, {t("twelfth")}}}}});
        out.blocks += 1;
        nodes({"bulletList", "orderedList"});  // the bullets nest in one list, the numbered items follow
        break;
    case 2:
        out.text += "> quoted " + n + " with **weight**\n> > inner\n\n";
        expect({MDQuote{{MDBlock{MDParagraph{{t("quoted " + n + " with "), bold({t("weight")})}}},
            MDBlock{MDQuote{{MDBlock{MDParagraph{{t("inner")}}}}}}}}});
        out.blocks += 1;
        nodes({"blockquote"});
        break;
    case 3:
        out.text += "```cpp\nint x = " + n + ";\n**not bold**\n```\n";
        expect({MDCodeBlock{"cpp", "int x = " + n + ";\n**not bold**"}});
        out.blocks += 1;
        nodes({"codeBlock"});
        break;
    case 4:
        out.text += "| name | value |\n|---|:-:|\n| a" + n + " | **b** |\n| c | [d](https://example.com/t) |\n\n";
        expect({MDTable{{{t("name")}, {t("value")}},
            {{{t("a" + n)}, {bold({t("b")})}}, {{t("c")}, {link("https://example.com/t", {t("d")})}}}}});
        out.blocks += 1;
        nodes({"table"});
        break;
    default:
        out.text += "## Heading " + n + "\n---\n";
        expect({MDHeading{2, {t("Heading " + n)}}});
        expect({MDRule{}});
        out.blocks += 2;
        nodes({"heading", "horizontalRule"});
        break;
    }
}

inline Built chatText(std::size_t bytes, bool keepExpected) {
    Built out;
    out.text.reserve(bytes + 256);
    for (std::size_t i = 0; out.text.size() < bytes; ++i) chatUnit(i, out, keepExpected);
    return out;
}

// Prose: long paragraphs of plain sentences with now and then an emphasis or a link.
inline Built proseText(std::size_t bytes) {
    static const char* const sentences[] = {"The morning light fell across the quiet valley as the river wound its way "
                                            "past the old mill. ",
        "Nobody in the village could remember when the bridge had last been painted, though everyone agreed it "
        "needed it. ",
        "She wrote the letter twice, *once in anger* and once with care, and sent only the second. ",
        "The report is at [the archive](https://example.com/archive) for anyone who wants the numbers. ",
        "By evening the wind had turned, and the boats came home **early** and all together. "};
    Built out;
    out.text.reserve(bytes + 1024);
    for (std::size_t i = 0; out.text.size() < bytes; ++i) {
        for (std::size_t s = 0; s < 8; ++s) out.text += sentences[(i + s) % std::size(sentences)];
        out.text += "\n\n";
        out.blocks += 1;
        out.nodes += 1;
    }
    return out;
}

// A long technical document: headings, paragraphs, bullet lists of short rules, tables of short cells
// and code, the way a design document is written.
inline Built documentText(std::size_t bytes) {
    Built out;
    out.text.reserve(bytes + 1024);
    for (std::size_t i = 0; out.text.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        out.text += "# Section " + n + ": the `TableGrid` of the canvas\n\n";
        out.text += "Each section explains one part of the design, with its **data model**, its interfaces and the "
                    "cases worth testing. A reader follows the links to [the parts it builds on](https://example.com/" +
            n + ") and the names in backticks are the names used in code.\n\n";
        out.text += "- `width` (signed integer): the number of grid columns.\n- `height`: the number of rows.\n"
                    "- `cells`: the placed cells in input order; invalid cells are missing.\n\n";
        out.text += "| block | node |\n|---|---|\n| `p` (spans) | a paragraph |\n| `h` (level) | a heading |\n"
                    "| `hr` | a rule |\n\n";
        out.text += "```\nrow 1, cell 1 overlaps row 2, cell 1 at column " + n + "\n```\n\n";
        out.blocks += 5;
        out.nodes += 5;
    }
    return out;
}

}  // namespace quillmere::core::texts
