#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/tests/MarkdownPrint.h"

#include <gtest/gtest.h>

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
MDSpan bare(const std::string& href) { return link(href, {t(href)}); }
MDSpan br() { return {MDBreak{}}; }

struct Case {
    std::string text;
    MDSpans want;
};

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

// The golden form of parsed Markdown: each text's blocks as JSON, through the wire writer.
TEST(MarkdownJSON, Golden) {
    struct G {
        std::string text;
        std::string json;
    };
    const std::string f = "```";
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
    EXPECT_EQ(item, JSONValue(JSONObject{{"depth", 1}, {"ordered", true}, {"num", 3}, {"spans", JSONArray{}}}));
}

}  // namespace
}  // namespace quillmere::core
