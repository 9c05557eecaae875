// Markdown into canvas nodes: the block parser's blocks and spans mapped onto the canvas node format,
// lists nested as the line editor regroups list lines.
#include "core/canvas/CanvasEdit.h"

#include "core/canvas/MarkdownBlocks.h"
#include "core/canvas/internal/CanvasNodes.h"
#include "core/canvas/internal/ListNodes.h"
#include "core/canvas/internal/MarkdownText.h"
#include "core/documents/Overloaded.h"

#include <algorithm>

namespace quillmere::core {

using namespace canvas;

namespace {

// The spans are the parse's own and are used up: each text goes as soon as it is copied into its node,
// and each block's parse as soon as its nodes are made, so a text is held twice only a span at a time.
void inlineNodes(MDSpans& spans, const JSONArray& marks, JSONArray& out);

// How many nodes inlineNodes makes of the spans, so that their list is made its exact size at once: a
// list grown by doubling and then cut to size holds up to three times its nodes at its last growth, and
// a line of many code spans makes a node for every two bytes.
std::size_t nodeCount(const MDSpans& spans) {
    std::size_t n = 0;
    for (const MDSpan& span : spans) {
        std::visit(Overloaded{
                       [&](const MDText& s) { n += s.text.empty() ? 0 : 1; },
                       [&](const MDCode&) { ++n; },
                       [&](const MDBreak&) { ++n; },
                       [&](const auto& s) { n += nodeCount(s.spans); },
                   },
            span.value);
    }
    return n;
}

// Mark lists are copied into every text node they cover, so each is made at its exact size.
JSONArray withMark(const JSONArray& marks, JSONValue mark) {
    JSONArray out;
    out.reserve(marks.size() + 1);
    out.insert(out.end(), marks.begin(), marks.end());
    out.push_back(std::move(mark));
    return out;
}

void marked(MDSpans& spans, const JSONArray& marks, JSONValue mark, JSONArray& out) {
    const JSONArray inner = withMark(marks, std::move(mark));
    inlineNodes(spans, inner, out);
}

void inlineNodes(MDSpans& spans, const JSONArray& marks, JSONArray& out) {
    for (MDSpan& span : spans) {
        std::visit(Overloaded{
                       [&](MDText& s) {
                           if (s.text.empty()) return;
                           JSONObject node = textNode(s.text.str());
                           s.text = MDString();
                           if (!marks.empty()) node.emplace("marks", marks);
                           out.push_back(std::move(node));
                       },
                       [&](MDCode& s) {
                           JSONObject node = textNode(s.text.str());
                           s.text = MDString();
                           node.emplace("marks", withMark(marks, JSONObject{{"type", "code"}}));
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
                                       JSONObject{{"href", s.href.str()}, {"target", "_blank"},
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

// A block's inline nodes, in a list of their exact count.
JSONArray inlineNodes(MDSpans& spans) {
    JSONArray out;
    out.reserve(nodeCount(spans));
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
template <class T> void release(T& parsed) { parsed = T(); }

JSONValue tableRow(MDArray<MDSpans>& cells, const char* cellType) {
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

// A pasted list's items read as the line editor reads its list lines. The nodes are made straight
// from the parse, and each item's spans go as its paragraph is made: a list of short items held as
// editor lines first would cost several times the list's text on top of its nodes.
struct ItemRead {
    std::int64_t depth(const MDListItem& item) const {
        return std::min<std::int64_t>(item.depth, CanvasEdit::kMaxLineDepth);
    }
    CanvasEdit::LineKind kind(const MDListItem& item) const {
        if (item.ordered) return {CanvasEdit::LineKind::Ordered{depth(item), 1}};
        return {CanvasEdit::LineKind::Bullet{depth(item)}};
    }
    JSONValue paragraph(MDListItem& item) const {
        JSONValue p = paragraphNode(item.spans);
        release(item.spans);
        return p;
    }
};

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
                       if (b.lang && !b.lang->empty()) node.emplace("attrs", JSONObject{{"language", b.lang->str()}});
                       if (!b.text.empty()) {
                           JSONArray content;
                           content.push_back(textNode(b.text.str()));
                           node.emplace("content", std::move(content));
                       }
                       out.push_back(std::move(node));
                   },
                   [&](MDList& b) {
                       // A change of kind at the left margin starts a new list.
                       const ItemRead read;
                       MDListItem* items = b.items.begin();
                       const std::size_t n = b.items.size();
                       for (std::size_t i = 0; i < n;) {
                           std::size_t j = i + 1;
                           while (j < n && !(read.depth(items[j]) < 1 && items[j].ordered != items[i].ordered)) ++j;
                           out.push_back(listNode(items, i, j, 0, read));
                           i = j;
                       }
                       release(b.items);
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
