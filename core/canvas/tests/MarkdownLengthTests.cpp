// Long texts keep their formatting to the end: every block of a long list or a megabyte of chat is
// parsed as the dialect says, however many blocks, items, cells and spans come before it.
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/tests/MarkdownPrint.h"
#include "core/canvas/tests/MarkdownTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using namespace texts;

constexpr std::size_t kItems = 12'000;

std::string itemList() {
    std::string text;
    for (std::size_t i = 0; i < kItems; ++i) text += "- item " + std::to_string(i) + " with **bold** and `code`\n";
    return text + "\n# After the list\n\nSee [the notes](https://example.com/notes).\n";
}

JSONObject textNode(std::string text, JSONArray marks = {}) {
    JSONObject node{{"type", "text"}, {"text", std::move(text)}};
    if (!marks.empty()) node.emplace("marks", std::move(marks));
    return node;
}

JSONObject withContent(const char* type, JSONArray content) {
    return {{"type", type}, {"content", std::move(content)}};
}

TEST(MarkdownLength, EveryItemOfALongListIsAnItem) {
    const std::string text = itemList();
    ASSERT_GT(text.size(), 250'000u);

    std::vector<MDListItem> items;
    for (std::size_t i = 0; i < kItems; ++i)
        items.push_back({0, false, std::nullopt,
            {t("item " + std::to_string(i) + " with "), bold({t("bold")}), t(" and "), code("code")}});
    const std::vector<MDBlock> want{{MDList{std::move(items)}}, {MDHeading{1, {t("After the list")}}},
        {MDParagraph{{t("See "), link("https://example.com/notes", {t("the notes")}), t(".")}}}};
    EXPECT_TRUE(MarkdownBlocks::parse(text) == want);

    // The canvas nodes, written out as the node format gives them.
    JSONArray listItems;
    for (std::size_t i = 0; i < kItems; ++i) {
        JSONArray inlines{textNode("item " + std::to_string(i) + " with "),
            textNode("bold", JSONArray{JSONObject{{"type", "bold"}}}), textNode(" and "),
            textNode("code", JSONArray{JSONObject{{"type", "code"}}})};
        listItems.push_back(withContent("listItem", JSONArray{withContent("paragraph", std::move(inlines))}));
    }
    const JSONObject linkMark{{"type", "link"},
        {"attrs",
            JSONObject{
                {"href", "https://example.com/notes"}, {"target", "_blank"}, {"rel", "noopener noreferrer nofollow"}}}};
    JSONObject heading = withContent("heading", JSONArray{textNode("After the list")});
    heading.emplace("attrs", JSONObject{{"level", 1}});
    const JSONArray nodes{withContent("bulletList", std::move(listItems)), std::move(heading),
        withContent(
            "paragraph", JSONArray{textNode("See "), textNode("the notes", JSONArray{linkMark}), textNode(".")})};
    EXPECT_TRUE(CanvasEdit::pmBlocks(text) == nodes);
}

TEST(MarkdownLength, AMegabyteOfChatIsFormattedToTheEnd) {
    const Built chat = chatText(1 << 20, true);
    const std::vector<MDBlock> blocks = MarkdownBlocks::parse(chat.text);
    ASSERT_EQ(blocks.size(), chat.expected.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], chat.expected[i]) << "block " << i;

    // The converter keeps every block too: the nodes of each unit, in order, to the last.
    const JSONArray nodes = CanvasEdit::pmBlocks(chat.text);
    ASSERT_EQ(nodes.size(), chat.nodeTypes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const JSONValue* type = nodes[i].find("type");
        ASSERT_TRUE(type && type->stringValue()) << "node " << i;
        ASSERT_EQ(*type->stringValue(), chat.nodeTypes[i]) << "node " << i;
    }
}

// Long fenced code keeps its blank lines, however far into a long text it stands and however long it
// runs: a fence opened alone, after a paragraph line or after blanks of other scripts, and one never
// closed.
TEST(MarkdownLength, LongFencedCodeKeepsItsBlankLines) {
    std::string content;
    while (content.size() < 200'000) content += "line " + std::to_string(content.size()) + "\n\n";
    const std::string body = content.substr(0, content.size() - 1);  // its lines joined, the last one empty
    std::string filler;
    std::vector<MDBlock> fillerBlocks;
    while (filler.size() < 100'000) {
        filler += "word\n\n";
        fillerBlocks.push_back({MDParagraph{{t("word")}}});
    }
    struct Case {
        const char* name;
        std::string text;
        std::vector<MDBlock> tail;  // the blocks after the filler's
    };
    const std::vector<Case> cases = {
        {"a fence of its own", filler + "```\n" + content + "```\nafter",
            {{MDCodeBlock{std::nullopt, body}}, {MDParagraph{{t("after")}}}}},
        {"a fence after a paragraph line", filler + "text\n```\n" + content + "  ```  \nafter",
            {{MDParagraph{{t("text")}}}, {MDCodeBlock{std::nullopt, body}}, {MDParagraph{{t("after")}}}}},
        {"an unclosed fence after an ideographic space", filler + "\u3000```sh\n" + content,
            {{MDCodeBlock{"sh", content}}}},
    };
    for (const Case& c : cases) {
        std::vector<MDBlock> want = fillerBlocks;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_TRUE(MarkdownBlocks::parse(c.text) == want) << c.name;
    }
}

}  // namespace
}  // namespace quillmere::core
