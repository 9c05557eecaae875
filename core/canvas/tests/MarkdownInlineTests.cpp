/*
 * Pins down the Markdown dialect by example, at two levels. Inline texts go through parseInline
 * and are compared with span trees put together by the small builder functions; whole texts go
 * through parse, json() and writeWireJSON and are compared with exact strings. Between the two, a
 * randomized test holds the shortcut for plain characters to the boundaries ICU finds. The cases
 * depend on one another only through the dialect, so a rule changed in the parser usually shows in
 * both tables.
 */
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/internal/MarkdownText.h"
#include "core/canvas/tests/MarkdownPrint.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

MDSpan t(std::string s) { return {MDText{std::move(s)}}; }
MDSpan code(std::string s) { return {MDCode{std::move(s)}}; }
MDSpan bold(MDSpans s) { return {MDBold{std::move(s)}}; }
MDSpan italic(MDSpans s) { return {MDItalic{std::move(s)}}; }
MDSpan strike(MDSpans s) { return {MDStrike{std::move(s)}}; }
MDSpan link(std::string href, MDSpans s) { return {MDLink{std::move(href), std::move(s)}}; }
// An address standing alone in the text becomes a link labelled with itself. Both uses copy
// `href`: moving it into one argument could empty it before the other is read, as their order is
// unspecified.
MDSpan bare(const std::string& href) { return link(href, {t(href)}); }
MDSpan br() { return {MDBreak{}}; }

struct Case {
    std::string text;
    MDSpans want;
};

// Markers pair with the first closer that fits. In "***a***" the first two stars open bold, the
// next "**" closes it around "*a", and one star is left over as text. A single star opens only
// before a non-blank and closes only after one, so "* a*" and "*a *" stay text. Two backticks make
// an empty code span, but four stars make no empty bold.
TEST(MarkdownInline, Spans) {
    const std::vector<Case> cases = {
        {"", {}},
        {"a\nb", {t("a"), br(), t("b")}},
        {"\n", {br()}},
        {"a\r\nb", {t("a\r\nb")}},
        {"x `a*b*` y", {t("x "), code("a*b*"), t(" y")}},
        {"a``b", {t("a"), code(""), t("b")}},
        {"`", {t("`")}},
        {"`a\nb`", {t("`a"), br(), t("b`")}},
        {"**a *b* c**", {bold({t("a "), italic({t("b")}), t(" c")})}},
        {"****", {t("****")}},
        {"**a", {t("**a")}},
        {"**a\nb**", {t("**a"), br(), t("b**")}},
        {"***a***", {bold({t("*a")}), t("*")}},
        {"~~x~~", {strike({t("x")})}},
        {"~x~", {t("~x~")}},
        {"~~**a**~~", {strike({bold({t("a")})})}},
        {"*a*", {italic({t("a")})}},
        {"*a b*", {italic({t("a b")})}},
        {"* a*", {t("* a*")}},
        {"*a *", {t("*a *")}},
        {"*a\nb*", {t("*a"), br(), t("b*")}},
        {"*a**", {italic({t("a")}), t("*")}},
        {"*e\u0301*", {italic({t("e\u0301")})}},
        {"[label](https://x)", {link("https://x", {t("label")})}},
        {"[**b**](http://x/y?q=1)", {link("http://x/y?q=1", {bold({t("b")})})}},
        {"[a](/b)", {t("[a](/b)")}},
        {"![a](https://x)", {t("!"), link("https://x", {t("a")})}},
        {"[a](https://x y)", {t("[a]("), bare("https://x"), t(" y)")}},
        {"[a\nb](https://x)", {t("[a"), br(), t("b]("), bare("https://x"), t(")")}},
        {"see https://x.y/z. ok", {t("see "), bare("https://x.y/z"), t(". ok")}},
        {"https://x?!", {bare("https://x"), t("?!")}},
        {"(https://x)", {t("("), bare("https://x"), t(")")}},
        {"http:// x", {t("http:// x")}},
        {"xhttps://y", {t("x"), bare("https://y")}},
        {"https://a<b", {bare("https://a"), t("<b")}},
        {"hhttp", {t("hhttp")}},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownBlocks::parseInline(c.text), c.want) << c.text;
}

TEST(MarkdownInline, MarkersJoinedToOtherCodePointsAreNoMarkers) {
    // A star carrying a combining mark is one character that is not a star.
    EXPECT_EQ(MarkdownBlocks::parseInline("*a*\u0301"), (MDSpans{t("*a*\u0301")}));
    EXPECT_EQ(MarkdownBlocks::parseInline("`\u0301a`"), (MDSpans{t("`\u0301a`")}));
    // A closing bracket hidden in a character that the Arabic number sign starts ends no label.
    EXPECT_EQ(MarkdownBlocks::parseInline("[\u0600](https://x)"), (MDSpans{t("[\u0600]("), bare("https://x"), t(")")}));
}

// The shortcut that skips the character iterator must never claim a text whose characters the iterator
// would join: random texts from code points of every grapheme class, each claim checked against ICU.
TEST(MarkdownInline, TheCharacterShortcutAgreesWithTheIterator) {
    const std::u16string pieces[] = {u"a", u"*", u" ", u"\n", u"\r", u"\t", u"\u00e9", u"\u4e2d", u"\u00a0", u"\u0301",
        u"\u200d", u"\u0600", u"\u0903", u"\u1100", u"\u1161", u"\uac00", u"\U0001F1E6", u"\U0001F600", u"\u2028",
        u"\u00ad"};
    // A fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(64);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), size(0, 6);
    icu::BreakIterator& it = markdown::characters();
    int claimed = 0;
    for (int round = 0; round < 5000; ++round) {
        std::u16string text;
        for (std::size_t n = size(random); n > 0; --n) text += pieces[pick(random)];
        const icu::UnicodeString u(text.data(), static_cast<int32_t>(text.size()));
        // Only claims are tested. Turning down a text that the iterator would split at every unit
        // costs time, not correctness, and passes here.
        if (!markdown::everyUnitIsACharacter(u)) continue;
        ++claimed;
        it.setText(u);
        // Boundaries must be 0, 1, 2 and so on up to the length: "a*" gives three, so `expected`
        // ends at 2 + 1. An "e" with a combining mark would give 0 and 2 and fail at the second.
        // The empty text has the one boundary 0.
        int32_t expected = 0;
        for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) ASSERT_EQ(b, expected++) << round;
        ASSERT_EQ(expected, u.length() + 1) << round;
    }
    // A shortcut that claimed nothing would pass every round above without being tested.
    EXPECT_GT(claimed, 100);
    // Texts the rules join somewhere are never claimed.
    for (const char16_t* joined : {u"e\u0301", u"a\r\nb", u"\U0001F600", u"\u0600a", u"\u1100\u1161", u"a\u200db"})
        EXPECT_FALSE(markdown::everyUnitIsACharacter(icu::UnicodeString(joined)));
}

// The golden form of parsed Markdown: each text's blocks as JSON, through the wire writer.
TEST(MarkdownJSON, Golden) {
    struct G {
        std::string text;
        std::string json;
    };
    const std::string f = "```";
    // Strings are compared byte for byte, with member names in alphabetical order. A table row
    // keeps cells beyond its header's, and the colons of ":-:" leave no trace. In "```` x" three
    // backticks open the fence and the fourth goes into the language. Two leading blanks give
    // depth 1, and a number of four digits starts no list item.
    const std::vector<G> cases = {
        {"| a | b |\n|---|:-:|\n| 1 | 2 | 3 |",
            R"([{"header":[[{"t":"text","text":"a"}],[{"t":"text","text":"b"}]],"rows":[[[{"t":"text","text":"1"}],)"
            R"([{"t":"text","text":"2"}],[{"t":"text","text":"3"}]]],"t":"table"}])"},
        {"| a | b |\n|-|-|",
            R"([{"header":[[{"t":"text","text":"a"}],[{"t":"text","text":"b"}]],"rows":[],"t":"table"}])"},
        {"Title\n===", R"([{"spans":[{"t":"text","text":"Title"},{"t":"br"},{"t":"text","text":"==="}],"t":"p"}])"},
        {"***a***", R"([{"spans":[{"spans":[{"t":"text","text":"*a"}],"t":"bold"},{"t":"text","text":"*"}],"t":"p"}])"},
        {"- a\r",
            R"([{"items":[{"depth":0,"num":null,"ordered":false,"spans":[{"t":"text","text":"a"}]}],"t":"list"}])"},
        {"a\r\nb", R"([{"spans":[{"t":"text","text":"a\r\nb"}],"t":"p"}])"},
        {"```` x", R"([{"lang":"` x","t":"codeblock","text":""}])"},
        {f + "diff\nlet a = 1\n" + f, R"([{"lang":"diff","t":"codeblock","text":"let a = 1"}])"},
        {"> > a", R"([{"blocks":[{"blocks":[{"spans":[{"t":"text","text":"a"}],"t":"p"}],"t":"quote"}],"t":"quote"}])"},
        {"12) x", R"([{"items":[{"depth":0,"num":12,"ordered":true,"spans":[{"t":"text","text":"x"}]}],"t":"list"}])"},
        {"  3. x\n- y",
            R"([{"items":[{"depth":1,"num":3,"ordered":true,"spans":[{"t":"text","text":"x"}]},)"
            R"({"depth":0,"num":null,"ordered":false,"spans":[{"t":"text","text":"y"}]}],"t":"list"}])"},
        {"1234. x", R"([{"spans":[{"t":"text","text":"1234. x"}],"t":"p"}])"},
        {"see https://x.y/z. ok",
            R"([{"spans":[{"t":"text","text":"see "},{"href":"https://x.y/z","spans":[{"t":"text","text":"https://x.y/z"}],)"
            R"("t":"link"},{"t":"text","text":". ok"}],"t":"p"}])"},
        {"go https://x?!",
            R"([{"spans":[{"t":"text","text":"go "},{"href":"https://x","spans":[{"t":"text",)"
            R"("text":"https://x"}],"t":"link"},{"t":"text","text":"?!"}],"t":"p"}])"},
        {"[x](https://x)",
            R"([{"spans":[{"href":"https://x","spans":[{"t":"text","text":"x"}],"t":"link"}],"t":"p"}])"},
        {"`a`~~b~~*c*",
            R"([{"spans":[{"t":"code","text":"a"},{"spans":[{"t":"text","text":"b"}],"t":"strike"},)"
            R"({"spans":[{"t":"text","text":"c"}],"t":"italic"}],"t":"p"}])"},
        {"---\n## \n", R"([{"t":"hr"},{"level":2,"spans":[],"t":"h"}])"},
        {"", "[]"},
    };
    for (const auto& c : cases) {
        JSONArray blocks;
        for (const auto& b : MarkdownBlocks::parse(c.text)) blocks.push_back(b.json());
        EXPECT_EQ(writeWireJSON(JSONValue(blocks)), c.json) << c.text;
    }
    EXPECT_EQ(writeWireJSON(MDSpan{MDBreak{}}.json()), R"({"t":"br"})");
    EXPECT_EQ(writeWireJSON(MDBlock{MDRule{}}.json()), R"({"t":"hr"})");
    // Whole numbers are numbers and absent values are null, not missing members.
    const JSONValue item = MDListItem{1, true, 3, {}}.json();
    // An item without spans still carries an empty array.
    EXPECT_EQ(item, JSONValue(JSONObject{{"depth", 1}, {"ordered", true}, {"num", 3}, {"spans", JSONArray{}}}));
}

}  // namespace
}  // namespace quillmere::core
