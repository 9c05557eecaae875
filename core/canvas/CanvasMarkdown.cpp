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

void inlineNodes(const MDSpans& spans, const JSONArray& marks, JSONArray& out);

void marked(const MDSpans& spans, const JSONArray& marks, JSONValue mark, JSONArray& out) {
    JSONArray inner = marks;
    inner.push_back(std::move(mark));
    inlineNodes(spans, inner, out);
}

void inlineNodes(const MDSpans& spans, const JSONArray& marks, JSONArray& out) {
    for (const MDSpan& span : spans) {
        std::visit(Overloaded{
                       [&](const MDText& s) {
                           if (s.text.empty()) return;
                           JSONObject node{{"type", "text"}, {"text", s.text}};
                           if (!marks.empty()) node["marks"] = marks;
                           out.push_back(std::move(node));
                       },
                       [&](const MDCode& s) {
                           JSONArray m = marks;
                           m.push_back(JSONObject{{"type", "code"}});
                           out.push_back(JSONObject{{"type", "text"}, {"text", s.text}, {"marks", std::move(m)}});
                       },
                       [&](const MDBold& s) {
                           marked(s.spans, marks, JSONObject{{"type", "bold"}}, out);
                       },
                       [&](const MDItalic& s) {
                           marked(s.spans, marks, JSONObject{{"type", "italic"}}, out);
                       },
                       [&](const MDStrike& s) {
                           marked(s.spans, marks, JSONObject{{"type", "strike"}}, out);
                       },
                       [&](const MDLink& s) {
                           marked(s.spans, marks,
                               JSONObject{{"type", "link"},
                                   {"attrs",
                                       JSONObject{{"href", s.href}, {"target", "_blank"},
                                           {"rel", "noopener noreferrer nofollow"}}}},
                               out);
                       },
                       [&](const MDBreak&) {
                           out.push_back(JSONObject{{"type", "hardBreak"}});
                       },
                   },
            span.value);
    }
}

JSONArray inlineNodes(const MDSpans& spans) {
    JSONArray out;
    inlineNodes(spans, {}, out);
    return out;
}

JSONValue paragraphNode(const MDSpans& spans) {
    JSONObject p{{"type", "paragraph"}};
    JSONArray content = inlineNodes(spans);
    if (!content.empty()) p["content"] = std::move(content);
    return p;
}

JSONValue tableRow(const std::vector<MDSpans>& cells, const char* cellType) {
    JSONArray content;
    for (const auto& c : cells)
        content.push_back(JSONObject{{"type", cellType}, {"content", JSONArray{paragraphNode(c)}}});
    return JSONObject{{"type", "tableRow"}, {"content", std::move(content)}};
}

void convert(const MDBlock& block, JSONArray& out) {
    std::visit(Overloaded{
                   [&](const MDParagraph& b) { out.push_back(paragraphNode(b.spans)); },
                   [&](const MDHeading& b) {
                       out.push_back(
                           JSONObject{{"type", "heading"}, {"attrs", JSONObject{{"level", std::clamp(b.level, 1, 3)}}},
                               {"content", inlineNodes(b.spans)}});
                   },
                   [&](const MDQuote& b) {
                       JSONArray inner;
                       for (const MDBlock& i : b.blocks) convert(i, inner);
                       JSONArray content;
                       for (JSONValue& node : inner) {
                           if (typeOf(node) == "paragraph") {
                               content.push_back(std::move(node));
                           } else if (const JSONValue* c = node.find("content")) {
                               content.push_back(JSONObject{{"type", "paragraph"}, {"content", *c}});
                           }
                       }
                       if (content.empty()) content.push_back(JSONObject{{"type", "paragraph"}});
                       out.push_back(JSONObject{{"type", "blockquote"}, {"content", std::move(content)}});
                   },
                   [&](const MDCodeBlock& b) {
                       JSONObject node{{"type", "codeBlock"}};
                       if (b.lang && !b.lang->empty()) node["attrs"] = JSONObject{{"language", *b.lang}};
                       if (!b.text.empty()) node["content"] = JSONArray{textNode(b.text)};
                       out.push_back(std::move(node));
                   },
                   [&](const MDList& b) {
                       std::vector<CanvasEdit::Line> lines;
                       for (const MDListItem& item : b.items) {
                           const std::int64_t depth = std::min<std::int64_t>(item.depth, CanvasEdit::kMaxLineDepth);
                           CanvasEdit::LineKind kind;
                           if (item.ordered)
                               kind.value = CanvasEdit::LineKind::Ordered{depth, 1};
                           else
                               kind.value = CanvasEdit::LineKind::Bullet{depth};
                           lines.push_back({std::move(kind), 0, inlineNodes(item.spans), std::nullopt});
                       }
                       for (auto& g : CanvasEdit::regroup(lines)) out.push_back(std::move(g.node));
                   },
                   [&](const MDTable& b) {
                       JSONArray rows{tableRow(b.header, "tableHeader")};
                       for (const auto& r : b.rows) rows.push_back(tableRow(r, "tableCell"));
                       out.push_back(JSONObject{{"type", "table"}, {"content", std::move(rows)}});
                   },
                   [&](const MDRule&) {
                       out.push_back(JSONObject{{"type", "horizontalRule"}});
                   },
               },
        block.value);
}

}  // namespace

JSONArray CanvasEdit::pmBlocks(const std::string& markdown) {
    JSONArray out;
    for (const MDBlock& b : MarkdownBlocks::parse(markdown)) convert(b, out);
    return out;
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
