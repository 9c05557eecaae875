// Markdown into canvas nodes: the block parser's blocks and spans mapped onto the canvas node format,
// lists through the line model and regrouping.
#include "core/canvas/CanvasEdit.h"

#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/internal/CanvasNodes.h"
#include "core/canvas/internal/MarkdownText.h"
#include "core/documents/Overloaded.h"

#include <algorithm>

namespace quillmere::core {

using namespace canvas;

namespace {

// The spans are the parse's own and are used up: their texts move into the nodes.
void inlineNodes(MDSpans& spans, const JSONArray& marks, JSONArray& out);

void marked(MDSpans& spans, const JSONArray& marks, JSONValue mark, JSONArray& out) {
    JSONArray inner = marks;
    inner.push_back(std::move(mark));
    inlineNodes(spans, inner, out);
}

void inlineNodes(MDSpans& spans, const JSONArray& marks, JSONArray& out) {
    for (MDSpan& span : spans) {
        std::visit(Overloaded{
                       [&](MDText& s) {
                           if (s.text.empty()) return;
                           JSONObject node = textNode(std::move(s.text));
                           if (!marks.empty()) node.emplace("marks", marks);
                           out.push_back(std::move(node));
                       },
                       [&](MDCode& s) {
                           JSONArray m = marks;
                           m.push_back(JSONObject{{"type", "code"}});
                           JSONObject node = textNode(std::move(s.text));
                           node.emplace("marks", std::move(m));
                           out.push_back(std::move(node));
                       },
                       [&](MDBold& s) {
                           marked(s.spans, marks, JSONObject{{"type", "bold"}}, out);
                       },
                       [&](MDItalic& s) {
                           marked(s.spans, marks, JSONObject{{"type", "italic"}}, out);
                       },
                       [&](MDStrike& s) {
                           marked(s.spans, marks, JSONObject{{"type", "strike"}}, out);
                       },
                       [&](MDLink& s) {
                           marked(s.spans, marks,
                               JSONObject{{"type", "link"},
                                   {"attrs",
                                       JSONObject{{"href", s.href}, {"target", "_blank"},
                                           {"rel", "noopener noreferrer nofollow"}}}},
                               out);
                       },
                       [&](MDBreak&) {
                           out.push_back(JSONObject{{"type", "hardBreak"}});
                       },
                   },
            span.value);
    }
}

JSONArray inlineNodes(MDSpans& spans) {
    JSONArray out;
    inlineNodes(spans, {}, out);
    return out;
}

JSONValue paragraphNode(MDSpans& spans) {
    JSONObject p{{"type", "paragraph"}};
    JSONArray content = inlineNodes(spans);
    if (!content.empty()) p.emplace("content", std::move(content));
    return p;
}

// The parse of a part goes as soon as its nodes are made, so the parse and the nodes of a long list or
// table are not held whole side by side.
template <class T> void release(T& parsed) { T().swap(parsed); }

JSONValue tableRow(std::vector<MDSpans>& cells, const char* cellType) {
    JSONArray content;
    content.reserve(cells.size());
    for (auto& c : cells) {
        JSONArray paragraph;
        paragraph.push_back(paragraphNode(c));
        content.push_back(withContent(cellType, std::move(paragraph)));
    }
    release(cells);
    return withContent("tableRow", std::move(content));
}

// Out is a JSONArray or the gathered nodes.
template <class Out> void convert(MDBlock& block, Out& out) {
    std::visit(Overloaded{
                   [&](MDParagraph& b) { out.push_back(paragraphNode(b.spans)); },
                   [&](MDHeading& b) {
                       JSONObject node = withContent("heading", inlineNodes(b.spans));
                       node.emplace("attrs", JSONObject{{"level", std::clamp(b.level, 1, 3)}});
                       out.push_back(std::move(node));
                   },
                   [&](MDQuote& b) {
                       JSONArray inner;
                       for (MDBlock& i : b.blocks) convert(i, inner);
                       JSONArray content;
                       for (JSONValue& node : inner) {
                           if (typeOf(node) == "paragraph") {
                               content.push_back(std::move(node));
                           } else if (JSONObject* o = node.objectValue(); o && o->contains("content")) {
                               JSONValue c = std::move(o->at("content"));
                               JSONObject paragraph{{"type", "paragraph"}};
                               paragraph.emplace("content", std::move(c));
                               content.push_back(std::move(paragraph));
                           }
                       }
                       if (content.empty()) content.push_back(JSONObject{{"type", "paragraph"}});
                       out.push_back(withContent("blockquote", std::move(content)));
                   },
                   [&](MDCodeBlock& b) {
                       JSONObject node{{"type", "codeBlock"}};
                       if (b.lang && !b.lang->empty()) node.emplace("attrs", JSONObject{{"language", *b.lang}});
                       if (!b.text.empty()) {
                           JSONArray content;
                           content.push_back(textNode(std::move(b.text)));
                           node.emplace("content", std::move(content));
                       }
                       out.push_back(std::move(node));
                   },
                   [&](MDList& b) {
                       std::vector<CanvasEdit::Line> lines;
                       lines.reserve(b.items.size());
                       for (MDListItem& item : b.items) {
                           const std::int64_t depth = std::min<std::int64_t>(item.depth, CanvasEdit::kMaxLineDepth);
                           CanvasEdit::LineKind kind;
                           if (item.ordered)
                               kind.value = CanvasEdit::LineKind::Ordered{depth, 1};
                           else
                               kind.value = CanvasEdit::LineKind::Bullet{depth};
                           lines.push_back({std::move(kind), 0, inlineNodes(item.spans), std::nullopt});
                           release(item.spans);
                       }
                       release(b.items);
                       for (auto& g : CanvasEdit::regroup(std::move(lines))) out.push_back(std::move(g.node));
                   },
                   [&](MDTable& b) {
                       JSONArray rows;
                       rows.reserve(b.rows.size() + 1);
                       rows.push_back(tableRow(b.header, "tableHeader"));
                       for (auto& r : b.rows) rows.push_back(tableRow(r, "tableCell"));
                       out.push_back(withContent("table", std::move(rows)));
                   },
                   [&](MDRule&) {
                       out.push_back(JSONObject{{"type", "horizontalRule"}});
                   },
               },
        block.value);
}

}  // namespace

JSONArray CanvasEdit::pmBlocks(const std::string& markdown) {
    // Each block is converted as the parser finishes it and then goes, so the two forms of the text are
    // not held whole side by side; the nodes gather as the parser's blocks do.
    markdown::Gathered<JSONValue> nodes;
    markdown::parseBlocks(markdown, [&](MDBlock&& b) {
        MDBlock block = std::move(b);
        convert(block, nodes);
    });
    return nodes.take();
}

bool CanvasEdit::looksLikeMarkdown(const std::string& text) {
    if (text.find('\n') == std::string::npos) return false;
    static const std::unique_ptr<icu::RegexPattern> pattern =
        markdown::compilePattern(R"(^(#{1,6}\s|[-*+]\s|\d{1,3}[.)]\s|>\s?|```|\|.*\|))");
    thread_local const std::unique_ptr<icu::RegexMatcher> matcher = markdown::matcherOf(*pattern);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    int32_t start = 0;
    while (true) {
        const int32_t lf = u.indexOf(u'\n', start);
        const int32_t end = lf < 0 ? u.length() : lf;
        const icu::UnicodeString piece = markdown::view(u, markdown::trimmed(u, {start, end}));
        matcher->reset(piece);
        UErrorCode status = U_ZERO_ERROR;
        if (matcher->lookingAt(status) && U_SUCCESS(status)) return true;
        if (lf < 0) return false;
        start = lf + 1;
    }
}

}  // namespace quillmere::core
