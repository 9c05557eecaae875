// Hostile Markdown: megabyte inputs shaped to make a naive parser recurse deeply or rescan the rest of
// a line at every position. Each is parsed and written out on a thread with a small stack; quadratic
// work on any of them would not finish.
#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/MdLite.h"
#include "core/canvas/tests/MarkdownPrint.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::core {
namespace {

constexpr size_t kMegabyte = 1 << 20;

// Runs `work` on a thread with a 256 KiB stack.
void onSmallStack(const std::function<void()>& work) {
    // ASSERT_ returns only from the function it stands in. A failed setup therefore leaves this
    // helper early, the work never runs, and the calling test carries on with the failure
    // recorded.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    // The thread holds only a pointer to `work`, so joining before the return keeps it, and
    // whatever it captured by reference, alive long enough.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Appends whole units until at least `bytes` are there, so the result can run over by up to one
// byte less than a unit: the three bytes of "**a" give 349,526 copies and 1,048,578 bytes. The
// reserve covers that overrun. An empty unit would never end the loop.
std::string repeated(const std::string& unit, size_t bytes = kMegabyte) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

std::string blocksJSON(const std::string& text) {
    JSONArray out;
    for (const auto& b : MarkdownBlocks::parse(text)) out.push_back(b.json());
    return writeWireJSON(JSONValue(std::move(out)));
}

MDSpans textSpan(std::string s) { return {MDSpan{MDText{std::move(s)}}}; }

struct Shape {
    const char* name;
    std::string text;
    std::function<void(const std::vector<MDBlock>&)> check;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = [] {
        // Keep the count in the instantiation below in step with this list.
        const std::string spaces(kMegabyte, ' ');
        return std::vector<Shape>{
            {"quote markers", std::string(kMegabyte, '>'),
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    int depth = 0;
                    const MDBlock* at = &b[0];
                    while (auto* q = std::get_if<MDQuote>(&at->value)) {
                        ASSERT_EQ(q->blocks.size(), 1u);
                        at = &q->blocks[0];
                        ++depth;
                    }
                    EXPECT_EQ(depth, MarkdownBlocks::kMaxQuoteDepth);
                    // Each level takes one marker, and those beyond the limit stay as text:
                    // 1,048,576 - 32 = 1,048,544 are left. The 32 is written out here, so it has
                    // to change together with kMaxQuoteDepth.
                    EXPECT_EQ(*at, MDBlock{MDParagraph{textSpan(std::string(kMegabyte - 32, '>'))}});
                }},
            {"hundred thousand quote markers", std::string(100000, '>') + " x",
                [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
            {"a line of brackets", std::string(kMegabyte, '['),
                [](const std::vector<MDBlock>& b) {
                    EXPECT_EQ(b, (std::vector<MDBlock>{MDBlock{MDParagraph{textSpan(std::string(kMegabyte, '['))}}}));
                }},
            {"unclosed links", repeated("[a](https://"),
                [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
            {"links closed far away", repeated("[a](https://x") + " )",
                [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
            {"unpaired bold openers", repeated("**a"),
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    // A later "**" can close an earlier one, as in "**a**a", so the check asks
                    // only that some spans came out.
                    EXPECT_FALSE(std::get<MDParagraph>(b[0].value).spans.empty());
                }},
            {"stars and blanks", repeated("*a "), [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
            {"tildes", repeated("~~a"), [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
            {"backticks", std::string(kMegabyte, '`'),
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    EXPECT_TRUE(std::holds_alternative<MDCodeBlock>(b[0].value));
                }},
            {"a backtick per line", repeated("x`\n"), [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
            {"a separator that almost fits", "| a |\n|" + std::string(kMegabyte, '-') + "x",
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    EXPECT_TRUE(std::holds_alternative<MDParagraph>(b[0].value));
                }},
            {"deep indentation", spaces + "- x",
                [](const std::vector<MDBlock>& b) {
                    // Two blanks make one level in a shallow list; here the depth stops at 5
                    // instead of growing to 524,288.
                    EXPECT_EQ(b, (std::vector<MDBlock>{MDBlock{MDList{{{5, false, std::nullopt, textSpan("x")}}}}}));
                }},
            {"a heading that fails after its blanks", "#" + spaces + "x\fy",
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    // The form feed spoils the heading only after the whole run of blanks has been
                    // passed. A matcher that then retried with each shorter run would do quadratic
                    // work.
                    EXPECT_TRUE(std::holds_alternative<MDParagraph>(b[0].value));
                }},
            {"a list item that fails after its blanks", "-" + spaces + "x\fy",
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    EXPECT_TRUE(std::holds_alternative<MDParagraph>(b[0].value));
                }},
            {"blank lines", std::string(kMegabyte, '\n'),
                [](const std::vector<MDBlock>& b) { EXPECT_TRUE(b.empty()); }},
            {"a long rule", std::string(kMegabyte, '-') + "  ",
                [](const std::vector<MDBlock>& b) { EXPECT_EQ(b, std::vector<MDBlock>{MDBlock{MDRule{}}}); }},
            {"a long heading", "# " + std::string(kMegabyte, 'x'),
                [](const std::vector<MDBlock>& b) {
                    ASSERT_EQ(b.size(), 1u);
                    EXPECT_TRUE(std::holds_alternative<MDHeading>(b[0].value));
                }},
            {"bare addresses", repeated("https://a.b/"),
                [](const std::vector<MDBlock>& b) { EXPECT_EQ(b.size(), 1u); }},
        };
    }();
    return all;
}

// The parameter is an index into shapes(), so a test instance does not carry its megabyte of text.
class MarkdownHostile : public ::testing::TestWithParam<size_t> { };

TEST_P(MarkdownHostile, MegabyteShapeParsesLinearlyOnASmallStack) {
    const Shape& shape = shapes()[GetParam()];
    SCOPED_TRACE(shape.name);
    onSmallStack([&] {
        // The parse is a temporary: it is checked and also freed here, on the small stack, before
        // MdLite takes the same text. An ASSERT_ that fails in the check returns from the check
        // alone, and MdLite still runs.
        shape.check(MarkdownBlocks::parse(shape.text));
        (void)MdLite::attributed(shape.text);
    });
}

// The range leaves out its end, so 18 covers indices 0 to 17. A smaller number would leave the
// last shapes untested, a larger one would index past the list.
INSTANTIATE_TEST_SUITE_P(Shapes, MarkdownHostile, ::testing::Range<size_t>(0, 18));

// The JSON of the deepest quotes recurses once per level, also on a small stack.
TEST(MarkdownHostileJSON, DeepQuotesWriteOut) {
    // Parsing, building the JSON, writing it and freeing it all share the 256 KiB. The quote limit
    // keeps the recursion to 32 levels, however many markers the text has.
    onSmallStack([] { EXPECT_FALSE(blocksJSON(std::string(kMegabyte, '>') + " x").empty()); });
}

}  // namespace
}  // namespace quillmere::core
