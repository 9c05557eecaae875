#include "core/orvo/DiscoverDesign.h"

#include "core/documents/CoreError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmere::core;
using namespace quillmere::core::DiscoverDesign;

namespace {

JSONValue read(std::string_view text) { return readWireJSON(text); }
JSONArray doc(std::string_view text) { return *read(text).arrayValue(); }
std::string safeText(std::string_view text) { return writeWireJSON(JSONValue(safe(doc(text)))); }

const std::string kP = R"({"type":"paragraph","content":[{"type":"text","text":"x"}]})";

std::string repeat(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

TEST(DiscoverDesign, EdgeCases) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string pOut = R"({"content":[{"text":"x","type":"text"}],"type":"paragraph"})";
    const Row rows[] = {
        {"top-level text and list item dropped",
            R"([{"type":"text","text":"a"},{"type":"listItem","content":[)" + kP + "]}]", "[]"},
        {"unknown type and empty object dropped", R"([{"type":"script"},{},1,"s",null,{"type":5}])", "[]"},
        {"empty top paragraph dropped",
            R"([{"type":"paragraph","content":[{"type":"text","text":""}]},{"type":"paragraph"}])", "[]"},
        {"empty paragraph kept in list item",
            R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}])",
            R"([{"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"bulletList"}])"},
        {"empty paragraph kept in quote", R"([{"type":"blockquote","content":[{"type":"paragraph","content":[]}]}])",
            R"([{"content":[{"type":"paragraph"}],"type":"blockquote"}])"},
        {"table in list item dropped with its subtree",
            R"([{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"table","content":[]},)" + kP +
                "]}]}]",
            R"([{"content":[{"content":[)" + pOut + R"(],"type":"listItem"}],"type":"bulletList"}])"},
        {"cell with bare text gets one empty paragraph",
            R"([{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"text","text":"t"}]}]}]}])",
            R"([{"content":[{"content":[{"content":[{"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"}],"type":"table"}])"},
        {"row without cells and table without rows dropped",
            R"([{"type":"table","content":[{"type":"tableRow","content":[{"type":"listItem"}]}]},{"type":"table"}])",
            "[]"},
        {"heading level and list start forced",
            R"([{"type":"heading","attrs":{"level":1,"id":"x"},"content":[{"type":"text","text":"h"}]},)"
            R"({"type":"orderedList","attrs":{"start":5},"content":[{"type":"listItem","content":[)" +
                kP + "]}]}]",
            R"([{"attrs":{"level":3},"content":[{"text":"h","type":"text"}],"type":"heading"},)"
            R"({"attrs":{"start":1},"content":[{"content":[)" +
                pOut + R"(],"type":"listItem"}],"type":"orderedList"}])"},
        {"heading without text dropped", R"([{"type":"heading","content":[]}])", "[]"},
        {"marks: bold twice kept, link dropped",
            R"([{"type":"paragraph","content":[{"type":"text","text":"m","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"x"}},{"type":"bold","x":1},"italic",{}]}]}])",
            R"([{"content":[{"marks":[{"type":"bold"},{"type":"bold"}],"text":"m","type":"text"}],"type":"paragraph"}])"},
        {"marks without survivors left out",
            R"([{"type":"paragraph","content":[{"type":"text","text":"m","marks":[{"type":"code"}]},{"type":"hardBreak","attrs":{"a":1}}]}])",
            R"([{"content":[{"text":"m","type":"text"},{"type":"hardBreak"}],"type":"paragraph"}])"},
        {"unknown keys dropped",
            R"([{"type":"paragraph","style":"x","attrs":{"a":1},"content":[{"type":"text","text":"x","on":1}]}])",
            "[" + pOut + "]"},
        {"timeline",
            R"([{"type":"timeline","attrs":{"spec":{"title":"T","eras":[{"events":[{"when":"","what":"w"},{"when":"1","what":"a"},5]},)"
            R"({"label":"E","events":[]},{"label":7,"events":[{"when":"2","what":"b","x":1}]}]}}}])",
            R"([{"attrs":{"spec":{"eras":[{"events":[{"what":"a","when":"1"}],"label":""},{"events":[{"what":"b","when":"2"}],"label":""}],"title":"T"}},"type":"timeline"}])"},
        {"timeline without spec or eras dropped",
            R"([{"type":"timeline"},{"type":"timeline","attrs":{"spec":{"eras":[]}}},{"type":"timeline","attrs":{"spec":{"eras":{}}}}])",
            "[]"},
        {"chart kinds, data and rows",
            R"([{"type":"chart","attrs":{"spec":{"kind":"donut","xKey":"x","series":[{"key":"a"}],"data":[{"x":"1"},{"x":"2"}]}}},)"
            R"({"type":"chart","attrs":{"spec":{"kind":"bar","xKey":"x","series":[{"key":"a"}]}}},)"
            R"({"type":"chart","attrs":{"spec":{"kind":"bar","xKey":"x","series":[{"key":"a"}],"data":[{"x":"1"},{"x":""}]}}},)"
            R"({"type":"chart","attrs":{"spec":{"kind":"bar","xKey":"x","series":[{"key":"x"}],"data":[{"x":"1"},{"x":"2"}]}}}])",
            "[]"},
        {"row survives without values",
            R"([{"type":"chart","attrs":{"spec":{"kind":"pie","xKey":"x","series":[{"key":"a"}],"data":[{"x":"1"},{"x":"2","a":true}]}}}])",
            R"([{"attrs":{"spec":{"data":[{"x":"1"},{"x":"2"}],"kind":"pie","series":[{"key":"a"}],"xKey":"x"}},"type":"chart"}])"},
    };
    for (const auto& row : rows) EXPECT_EQ(safeText(row.in), row.out) << row.name;
}

TEST(DiscoverDesign, ChartRules) {
    JSONObject spec{{"kind", "bar"}, {"xKey", "x"}, {"title", ""}, {"subtitle", "S"}};
    spec["series"] = JSONArray{JSONObject{{"key", "x"}}, JSONObject{{"key", "a"}, {"label", "A"}, {"color", "rose"}},
        JSONObject{{"key", "b"}, {"color", "pink"}}, JSONObject{{"key", ""}}, JSONObject{{"key", "late"}}};
    spec["data"] = JSONArray{JSONObject{{"x", "one"}, {"a", 1}, {"b", "2"}},
        JSONObject{{"x", "two"}, {"a", std::nan("")}, {"b", 2.5}, {"late", 1}}, JSONObject{{"x", ""}},
        JSONObject{{"x", 3}}, JSONObject{{"a", 1}},
        JSONObject{{"x", "inf"}, {"a", std::numeric_limits<double>::infinity()}}};
    const JSONArray out = safe(JSONArray{JSONObject{{"type", "chart"}, {"attrs", JSONObject{{"spec", spec}}}}});
    EXPECT_EQ(writeWireJSON(JSONValue(out)),
        R"([{"attrs":{"spec":{"data":[{"a":1,"x":"one"},{"b":2.5,"x":"two"},{"x":"inf"}],"kind":"bar",)"
        R"("series":[{"color":"rose","key":"a","label":"A"},{"key":"b"}],"subtitle":"S","xKey":"x"}},"type":"chart"}])");
}

TEST(DiscoverDesign, CountLimits) {
    EXPECT_EQ(safe(doc("[" + repeat(kP, 100) + "]")).size(), 80u);
    EXPECT_EQ(safe(doc("[" + repeat(kP, 79) + R"(,{"type":"bad"},)" + repeat(kP, 20) + "]")).size(), 79u);
    const std::string text = R"({"type":"text","text":"t"})";
    const JSONArray wide = safe(doc(R"([{"type":"paragraph","content":[)" + repeat(text, 70) + "]}]"));
    EXPECT_EQ(wide[0].find("content")->arrayValue()->size(), 60u);
    const JSONArray fewer = safe(doc(R"([{"type":"paragraph","content":[{"type":"x"},)" + repeat(text, 70) + "]}]"));
    EXPECT_EQ(fewer[0].find("content")->arrayValue()->size(), 59u);

    const std::string era = R"({"label":"L","events":[)" + repeat(R"({"when":"w","what":"x"})", 20) + "]}";
    const JSONArray t = safe(doc(R"([{"type":"timeline","attrs":{"spec":{"eras":[)" + repeat(era, 6) + "]}}}]"));
    const JSONArray& eras = *t[0].find("attrs")->find("spec")->find("eras")->arrayValue();
    EXPECT_EQ(eras.size(), 4u);
    EXPECT_EQ(eras[0].find("events")->arrayValue()->size(), 16u);
    std::string rows;
    for (int i = 0; i < 30; ++i) rows += std::string(i ? "," : "") + R"({"x":")" + std::to_string(i) + R"(","a":1})";
    const JSONArray c = safe(doc(R"([{"type":"chart","attrs":{"spec":{"kind":"line","xKey":"x","series":[)" +
        repeat(R"({"key":"a"})", 3) + R"(,{"key":"b"},{"key":"c"},{"key":"d"}],"data":[)" + rows + "]}}}]"));
    EXPECT_EQ(c[0].find("attrs")->find("spec")->find("data")->arrayValue()->size(), 24u);
    EXPECT_EQ(c[0].find("attrs")->find("spec")->find("series")->arrayValue()->size(), 4u);
}

TEST(DiscoverDesign, TextCutsInCharacters) {
    auto textNode = [](std::string text) {
        return JSONArray{
            JSONObject{{"type", "paragraph"}, {"content", JSONArray{JSONObject{{"type", "text"}, {"text", text}}}}}};
    };
    auto cut = [&](std::string text) {
        return *safe(textNode(std::move(text)))[0].find("content")->arrayValue()->at(0).find("text")->stringValue();
    };
    EXPECT_EQ(cut(std::string(2500, 'a')), std::string(2000, 'a'));
    std::string family;
    for (int i = 0; i < 2001; ++i) family += "\U0001F469\u200D\U0001F4BB";  // one character of three code points
    std::string kept;
    for (int i = 0; i < 2000; ++i) kept += "\U0001F469\u200D\U0001F4BB";
    EXPECT_EQ(cut(family), kept);
    EXPECT_EQ(cut(std::string(2000, 'e') + "\u0301\u0301"), std::string(2000, 'e') + "\u0301\u0301");
}

TEST(DiscoverDesign, Icons) {
    const std::string png = "data:image/png;base64,iVBORw0KGgo+/==";
    EXPECT_EQ(safeIcon(png), png);
    EXPECT_EQ(safeIcon("data:image/jpeg;base64,AAAA"), "data:image/jpeg;base64,AAAA");
    EXPECT_EQ(safeIcon("data:image/webp;base64,A"), "data:image/webp;base64,A");
    for (const std::string bad :
        {"data:image/gif;base64,AAAA", "data:image/png;base64,AA\nAA", "data:image/png;base64,",
            "data:image/png;base64,=", "data:image/png;base64,AA=A", "DATA:image/png;base64,AA",
            "data:image/png;base64,AA ", "https://x/y.png", "data:image/png;base64,\u00E9"})
        EXPECT_FALSE(safeIcon(bad)) << bad;
    EXPECT_FALSE(safeIcon(std::nullopt));
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(safeIcon(prefix + std::string(16000 - prefix.size(), 'A')));
    EXPECT_FALSE(safeIcon(prefix + std::string(16001 - prefix.size(), 'A')));

    const std::map<std::string, std::string> icons{
        {"a", png}, {"b", "data:image/gif;base64,AA"}, {std::string(254, 'n'), png}, {std::string(253, 'n'), png}};
    EXPECT_EQ(safeIcons(icons), (std::map<std::string, std::string>{{"a", png}, {std::string(253, 'n'), png}}));
    EXPECT_EQ(safeIcons(std::map<std::string, std::string>{{"b", "x"}}), std::nullopt);
    EXPECT_EQ(safeIcons(std::map<std::string, std::string>{}), std::nullopt);
}

TEST(DiscoverDesign, Pages) {
    const std::string png = "data:image/png;base64,AAAA";
    const std::map<std::string, std::string> icons{{"a", png}};
    EXPECT_FALSE(Page::make({}, std::nullopt, std::nullopt, icons));
    const Page onlyIcons({}, std::nullopt, std::nullopt, icons);
    EXPECT_TRUE(onlyIcons.doc().empty());
    EXPECT_EQ(onlyIcons.icons(), icons);
    EXPECT_TRUE(Page::make({}, png, std::nullopt, std::nullopt));
    EXPECT_TRUE(Page::make({}, std::nullopt, 5, std::nullopt));
    EXPECT_FALSE(Page::make(doc(R"([{"type":"bad"}])"), "data:image/gif;base64,AA", 0, std::nullopt));
    EXPECT_EQ(Page({}, std::nullopt, 0, std::nullopt).date(), std::nullopt);
    EXPECT_EQ(Page({}, std::nullopt, -4, std::nullopt).date(), std::nullopt);

    EXPECT_EQ(Page({}, std::nullopt, std::nullopt, std::nullopt).json(), R"({"doc":[]})");
    const Page page = Page::read(R"({"doc":[)" + kP + R"(,{"type":"x"}],"icon":")" + png +
        R"(","date":17,"icons":{"a":")" + png + R"("},"extra":1})");
    EXPECT_EQ(page.json(),
        R"({"date":17,"doc":[{"content":[{"text":"x","type":"text"}],"type":"paragraph"}],"icon":")" + png +
            R"(","icons":{"a":")" + png + R"("}})");
    EXPECT_EQ(Page::read(page.json()), page);

    const Page tolerant = Page::read(R"({"doc":{"a":1},"icon":5,"date":"17","icons":{"a":1}})");
    EXPECT_EQ(tolerant, Page({}, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(Page::read(R"({"date":1.5})").date(), std::nullopt);
    EXPECT_EQ(Page::read(R"({"date":1e300})").date(), std::nullopt);
    EXPECT_THROW(Page::read(R"([1])"), CoreError);
    EXPECT_THROW(Page::decode(JSONValue("x")), CoreError);
}

// Nested lists: each level is a list and an item, four JSON levels.
std::string nestedLists(int levels, const std::string& bottom = kP) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += R"({"type":"bulletList","content":[{"type":"listItem","content":[)";
        close += "]}]}";
    }
    return open + bottom + close;
}

TEST(DiscoverDesign, DepthOfHostilePages) {
    // 100,000 levels: refused by the reader, no crash.
    std::string deep(100'000, '[');
    deep += std::string(100'000, ']');
    EXPECT_THROW(Page::read(R"({"doc":)" + deep + "}"), CoreError);
    EXPECT_THROW(Page::read(R"({"doc":[)" + nestedLists(25'000) + "]}"), CoreError);

    // As deep as the reader takes: page (1), doc (2), four levels per list level, then the paragraph,
    // its content and the text (3 more); a mark with an empty list reaches 512, a list inside it 513.
    const std::string markedP =
        R"({"type":"paragraph","content":[{"type":"text","text":"x","marks":[{"type":"bold","x":XS}]}]})";
    auto bottom = [&](std::string xs) { return std::string(markedP).replace(markedP.find("XS"), 2, xs); };
    EXPECT_THROW(Page::read(R"({"doc":[)" + nestedLists(126, bottom("[[]]")) + "]}"), CoreError);
    const Page page = Page::read(R"({"doc":[)" + nestedLists(126, bottom("[]")) + "]}");
    ASSERT_EQ(page.doc().size(), 1u);
    const JSONValue* at = &page.doc()[0];
    int levels = 0;
    while (at->find("type") && *at->find("type")->stringValue() == "bulletList") {
        at = &at->find("content")->arrayValue()->at(0).find("content")->arrayValue()->at(0);
        ++levels;
    }
    EXPECT_EQ(levels, 126);
    EXPECT_EQ(*at->find("content")->arrayValue()->at(0).find("marks"),
        JSONValue(JSONArray{JSONValue(JSONObject{{"type", "bold"}})}));
    EXPECT_EQ(Page::read(page.json()), page);
    EXPECT_EQ(safe(page.doc()), page.doc());
}

TEST(DiscoverDesign, SafeIsIdempotent) {
    const std::string inputs[] = {
        "[" + kP + "," + nestedLists(10) + "]",
        R"([{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader"},{"type":"tableCell","content":[{"type":"paragraph"}]}]}]}])",
        R"([{"type":"chart","attrs":{"spec":{"kind":"area","xKey":"k","title":")" + std::string(200, 't') +
            R"(","series":[{"key":"v","label":")" + std::string(70, 'l') +
            R"("}],"data":[{"k":"1","v":1},{"k":"2","v":-2}]}}}])",
    };
    for (const auto& in : inputs) {
        const JSONArray once = safe(doc(in));
        EXPECT_FALSE(once.empty());
        EXPECT_EQ(safe(once), once) << in;
    }
}

}  // namespace
