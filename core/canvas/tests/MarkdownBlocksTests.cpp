/*
 * Checks how markdown text is split into block values by comparing the parser's result with trees
 * built by hand. Short helpers build those trees, and the ones for paragraphs, headings, list
 * items and cells pass their text through plain, which knows no inline markup. Where a case has
 * inline markup or unusual line ends, it spells out the spans itself. Further tests cover table
 * separators, the limit on nested quotes and the markers shown before list items.
 */
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/tests/MarkdownPrint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

MDSpan t(std::string s) { return {MDText{std::move(s)}}; }
MDSpan br() { return {MDBreak{}}; }

// The spans of a text without inline markup: its lines as text, a break between each two.
MDSpans plain(const std::string& s) {
    std::vector<MDSpan> out;
    size_t start = 0;
    while (true) {
        const size_t lf = s.find('\n', start);
        const std::string piece = s.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        // An empty line adds no text span: "a\n\nb" becomes text, break, break, text, and an empty
        // string gives no spans at all, which is what the empty heading case expects.
        if (!piece.empty()) out.push_back(t(piece));
        if (lf == std::string::npos) break;
        out.push_back(br());
        // After a line feed at the very end, start equals the length of the string. substr accepts
        // that position and returns an empty piece, so the loop ends with the break as the last
        // span.
        start = lf + 1;
    }
    return out;
}

MDBlock p(std::string s) { return {MDParagraph{plain(s)}}; }
// The code text stays one string with its line feeds, unlike the text of the other helpers. A
// fence without a language has no value here, not an empty string.
MDBlock code(std::optional<std::string> lang, std::string s) { return {MDCodeBlock{std::move(lang), std::move(s)}}; }
MDBlock quote(std::vector<MDBlock> b) { return {MDQuote{std::move(b)}}; }
MDBlock hr() { return {MDRule{}}; }
MDBlock h(int level, std::string s) { return {MDHeading{level, plain(s)}}; }
MDBlock list(std::vector<MDListItem> items) { return {MDList{std::move(items)}}; }
MDListItem bullet(int depth, std::string s) { return {depth, false, std::nullopt, plain(s)}; }
// The number is optional even for an ordered item: digits outside ASCII make an item ordered but
// give no number.
MDListItem numbered(int depth, std::optional<int> n, std::string s) { return {depth, true, n, plain(s)}; }
std::vector<MDSpans> cells(std::vector<std::string> texts) {
    std::vector<MDSpans> out;
    for (auto& s : texts) out.push_back(plain(s));
    return out;
}

// The name is what a failure prints, so it should say which rule the case stands for.
struct Case {
    const char* name;
    std::string text;
    std::vector<MDBlock> want;
};

TEST(MarkdownBlocks, ParsesTheDialect) {
    const std::string f = "```";
    // Some cases need tracing. In "```` x" three backquotes open the block and the fourth falls to
    // the language, giving "` x"; the line of four backquotes is then content, and the indented
    // line of three closes the block. In "- ```bash" the list marker wins: the item's text reads
    // as an empty code span followed by "`bash", and the later fence line opens a block that runs
    // to the end of the text. Two blanks make one list depth, so eleven give 5.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"blank lines", "\n\n  \n", {}},
        {"bare fence", f, {code(std::nullopt, "")}},
        {"fence with language then paragraph", f + "diff\nlet a = 1\n" + f + "\nafter",
            {code("diff", "let a = 1"), p("after")}},
        {"language is trimmed, lines are not", "  " + f + "  bash \n  ls  \n" + f, {code("bash", "  ls  ")}},
        {"four backquotes: language keeps one; a four-backquote line does not close",
            "````" + std::string(" x") + "\na\n````\n " + f + " \nb", {code("` x", "a\n````"), p("b")}},
        {"unclosed fence keeps blank lines", f + "\na\n\n\nb", {code(std::nullopt, "a\n\n\nb")}},
        {"rules", "---\n***\n___\n-----  ", {hr(), hr(), hr(), hr()}},
        {"spaced dashes are a list", "- - -", {list({bullet(0, "- -")})}},
        {"spaced stars are a list", "* * *", {list({bullet(0, "* *")})}},
        {"two dashes are a paragraph", "--", {p("--")}},
        {"no setext heading", "Title\n---", {p("Title"), hr()}},
        {"no setext heading with equals signs", "Title\n===", {p("Title\n===")}},
        {"headings", "# a\n###### b\n####### c", {h(1, "a"), h(6, "b"), p("####### c")}},
        {"hash needs a blank after it", "#x", {p("#x")}},
        {"heading text is trimmed", "##   a b  ", {h(2, "a b")}},
        {"indented hash is a paragraph", "  # x", {p("  # x")}},
        {"hash and a space is an empty heading; a hash alone is text", "# \n\n#", {h(1, ""), p("#")}},
        {"quote joins lines", "> a\n> b", {quote({p("a\nb")})}},
        {"nested quotes", ">> a\n\n> > b", {quote({quote({p("a")})}), quote({quote({p("b")})})}},
        {"blank line splits quotes", "> a\n\n> b", {quote({p("a")}), quote({p("b")})}},
        {"fence inside quote inside quote", "> > " + f + "sh\n> > ls\n> > " + f, {quote({quote({code("sh", "ls")})})}},
        {"list depths and numbers", "- a\n  - b\n    - c\n1. d\n12) e\n           - f",
            {list({bullet(0, "a"), bullet(1, "b"), bullet(2, "c"), numbered(0, 1, "d"), numbered(0, 12, "e"),
                bullet(5, "f")})}},
        {"item text keeps trailing blanks", "- a  ", {list({bullet(0, "a  ")})}},
        {"blank line splits lists", "- a\n\n- b", {list({bullet(0, "a")}), list({bullet(0, "b")})}},
        {"four digits are no list item", "1234. x", {p("1234. x")}},
        {"digits that are not ASCII give no number", "\u0661\u0662. x", {list({numbered(0, std::nullopt, "x")})}},
        {"fence in a list item is item text; the next fence line opens a block",
            "- " + f + "bash\n  ls\n  " + f + "\nx",
            {list({{0, false, std::nullopt, {MDSpan{MDCode{""}}, t("`bash")}}}), p("  ls"), code(std::nullopt, "x")}},
        {"paragraph ends before a list item", "text\n- item", {p("text"), list({bullet(0, "item")})}},
        {"paragraph ends before a fence", "text\n" + f + "\nx\n" + f, {p("text"), code(std::nullopt, "x")}},
        {"paragraph ends before a quote and a heading", "a\n> b\nc\n# d", {p("a"), quote({p("b")}), p("c"), h(1, "d")}},
        {"paragraph keeps indentation and trailing blanks", "a  \n   b", {p("a  \n   b")}},
        {"pipe line without separator stays paragraph", "text\n| a |", {p("text\n| a |")}},
        {"a lone pipe line is a paragraph", "| a |", {p("| a |")}},
        {"carriage-return line is not blank", "a\r\n\r\nb", {MDBlock{MDParagraph{{t("a\r\n\r\nb")}}}}},
        {"a carriage return alone starts a paragraph", "\r\n- x", {p("\r"), list({bullet(0, "x")})}},
        {"a final carriage return is left out of the item", "- a\r", {list({bullet(0, "a")})}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkdownBlocks::parse(c.text), c.want) << c.name;
    }
}

// A body row may have more cells than the header, as the row with three shows, and the table ends
// at the first line that does not begin with a bar. The text line above the header stays a
// paragraph of its own.
TEST(MarkdownBlocks, Tables) {
    auto blocks = MarkdownBlocks::parse("text\n| a | b |\n|---|:-:|\n| 1 | 2 | 3 |\nafter");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], p("text"));
    MDTable want{cells({"a", "b"}), {cells({"1", "2", "3"})}};
    EXPECT_EQ(blocks[1], MDBlock{want});
    EXPECT_EQ(blocks[2], p("after"));
    // "a | b" does not begin with a bar, so this is one paragraph of two lines.
    EXPECT_EQ(MarkdownBlocks::parse("a | b\n--- | ---"), std::vector<MDBlock>{p("a | b\n--- | ---")});
    // Cells are parsed inline, and a backslash does not escape a bar.
    auto inlined = MarkdownBlocks::parse("| **a** | b\\|c |\n|-|");
    ASSERT_EQ(inlined.size(), 1u);
    // The source holds a single backslash, which stays in its cell while the bar after it still
    // splits, so the header has three cells. One separator cell is enough for them, and a table
    // without body rows is valid.
    MDTable want2{{{MDSpan{MDBold{{t("a")}}}}, plain("b\\"), plain("c")}, {}};
    EXPECT_EQ(inlined[0], MDBlock{want2});
}

TEST(MarkdownBlocks, SeparatorLines) {
    // A long line that almost fits the separator is plain text; the first look must not reject a
    // separator that ends in a carriage return.
    const std::string nearly = "|" + std::string(20000, '-') + "x";
    // When the second line is no separator, the header line loses its table meaning too and both
    // lines form one paragraph.
    EXPECT_EQ(MarkdownBlocks::parse("| a |\n" + nearly), std::vector<MDBlock>{p("| a |\n" + nearly)});
    auto crlf = MarkdownBlocks::parse("| a |\r\n|---|\r\n| 1 |");
    ASSERT_EQ(crlf.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<MDTable>(crlf[0].value));
    EXPECT_EQ(std::get<MDTable>(crlf[0].value).rows.size(), 1u);
    // The number of separator cells need not match the header: two stand under one here. Colons
    // without a dash, as in the next case, make no separator.
    EXPECT_EQ(MarkdownBlocks::parse("|a|\n| :-: | -- |"), (std::vector<MDBlock>{MDBlock{MDTable{cells({"a"}), {}}}}));
    EXPECT_EQ(MarkdownBlocks::parse("|a|\n| ::: |"), std::vector<MDBlock>{p("|a|\n| ::: |")});
}

// Guards against nesting that grows with the input: the first 32 marks become quotes, one inside
// the other, and the rest stays as text in the innermost one.
TEST(MarkdownBlocks, DeepQuotesStopNestingWithoutFailing) {
    std::string deep(100000, '>');
    deep += " x";
    auto blocks = MarkdownBlocks::parse(deep);
    ASSERT_EQ(blocks.size(), 1u);
    int depth = 0;
    const MDBlock* b = &blocks[0];
    // Walks down through the only block of each quote. The size check has to come before the
    // index, and b points into blocks, which must stay unchanged during the walk.
    while (auto* q = std::get_if<MDQuote>(&b->value)) {
        ASSERT_EQ(q->blocks.size(), 1u);
        b = &q->blocks[0];
        ++depth;
    }
    EXPECT_EQ(depth, MarkdownBlocks::kMaxQuoteDepth);
    // The literal fixes the limit itself, so a change to the constant also needs a change here and
    // in the expected text below, where 100000 - 32 leaves 99968 marks.
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(*b, p(std::string(100000 - 32, '>') + " x"));
}

TEST(MarkdownBlocks, Markers) {
    struct M {
        MDListItem item;
        const char* want;
    };
    // An ordered item shows its own number at whatever depth, or "1." when it has none. The bullet
    // signs repeat after three depths, so 0 and 3 share one, as do 1 and 4, and 2 and 5.
    const std::vector<M> cases = {
        {{0, true, std::nullopt, {}}, "1."},
        {{2, true, 3, {}}, "3."},
        {{0, true, 12, {}}, "12."},
        {{0, false, std::nullopt, {}}, "\u2022"},
        {{3, false, std::nullopt, {}}, "\u2022"},
        {{1, false, std::nullopt, {}}, "\u25E6"},
        {{4, false, std::nullopt, {}}, "\u25E6"},
        {{2, false, std::nullopt, {}}, "\u25AA"},
        {{5, false, std::nullopt, {}}, "\u25AA"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownBlocks::marker(c.item), c.want) << c.item.depth;
}

}  // namespace
}  // namespace quillmere::core
