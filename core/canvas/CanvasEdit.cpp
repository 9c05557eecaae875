#include "core/canvas/CanvasEdit.h"

#include "core/canvas/internal/CanvasNodes.h"
#include "core/canvas/internal/ListNodes.h"
#include "core/documents/CanonicalEquality.h"
#include "core/documents/Overloaded.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <type_traits>

namespace quillmere::core {

using namespace canvas;

bool CanvasEdit::LineKind::isListItem() const {
    return std::holds_alternative<Bullet>(value) || std::holds_alternative<Ordered>(value) ||
        std::holds_alternative<Task>(value);
}

std::int64_t CanvasEdit::LineKind::depth() const {
    return std::visit(Overloaded{
                          [](const Bullet& k) { return k.depth; },
                          [](const Ordered& k) { return k.depth; },
                          [](const Task& k) { return k.depth; },
                          [](const auto&) { return std::int64_t{0}; },
                      },
        value);
}

namespace {

using CanvasEdit::Line;
using CanvasEdit::LineKind;

Line lineOf(LineKind kind, std::int64_t group, JSONArray inlines = {}) {
    return Line{std::move(kind), group, std::move(inlines), std::nullopt};
}

// Lines of a list node at depth d, appended to out; false when the list is not editable line by line.
bool listLines(const JSONValue& list, std::string_view type, std::int64_t d, std::int64_t g, std::vector<Line>& out) {
    if (d > CanvasEdit::kMaxLineDepth) return false;
    std::int64_t start = 1;
    // Every start below 2 reads as 1, "start" 0 included.
    if (auto s = wholeNumber(attrsOf(list), "start")) start = *s < 2 ? 1 : *s;
    for (const JSONValue& item : contentOf(list)) {
        const std::string_view itemType = typeOf(item);
        if (itemType != "listItem" && itemType != "taskItem") return false;
        LineKind kind;
        if (type == "bulletList")
            kind.value = LineKind::Bullet{d};
        else if (type == "orderedList")
            kind.value = LineKind::Ordered{d, start};
        else {
            const JSONValue* checked = find(attrsOf(item), "checked");
            kind.value = LineKind::Task{d, checked && checked->boolValue().value_or(false)};
        }
        const size_t first = out.size();
        bool ownLine = false;
        for (const JSONValue& child : contentOf(item)) {
            const std::string_view childType = typeOf(child);
            if (childType.empty() && !hasStringType(child)) return false;
            if (childType == "paragraph") {
                out.push_back(lineOf(kind, g, contentOf(child)));
                ownLine = true;
            } else if (isListType(childType)) {
                if (!listLines(child, childType, d + 1, g, out)) return false;
            } else {
                return false;
            }
        }
        if (!ownLine) out.insert(out.begin() + static_cast<std::ptrdiff_t>(first), lineOf(kind, g));
    }
    return true;
}

void flattenBlock(const JSONValue& block, std::int64_t g, std::vector<Line>& out) {
    auto atomic = [&] { out.push_back(Line{LineKind{LineKind::Atomic{}}, g, {}, block}); };
    const JSONObject* o = block.objectValue();
    if (!o || o->empty() || !hasStringType(block)) return atomic();
    const std::string_view type = typeOf(block);
    const JSONObject& attrs = attrsOf(block);
    const JSONArray& content = contentOf(block);
    if (type == "paragraph") {
        out.push_back(lineOf({LineKind::Paragraph{}}, g, content));
    } else if (type == "heading") {
        std::int64_t level = 1;
        if (auto l = wholeNumber(attrs, "level")) level = std::clamp<std::int64_t>(*l, 1, 3);
        out.push_back(lineOf({LineKind::Heading{level}}, g, content));
    } else if (type == "codeBlock") {
        std::string code;
        for (const JSONValue& node : content)
            if (const JSONValue* t = node.find("text"); t && t->stringValue()) code += *t->stringValue();
        std::optional<std::string> language;
        if (const JSONValue* l = find(attrs, "language"); l && l->stringValue()) language = *l->stringValue();
        size_t start = 0;
        while (true) {
            const size_t lf = code.find('\n', start);
            std::string piece = code.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
            out.push_back(
                lineOf({LineKind::Code{language}}, g, piece.empty() ? JSONArray{} : JSONArray{textNode(piece)}));
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
    } else if (type == "blockquote") {
        for (const JSONValue& child : content)
            if (typeOf(child) != "paragraph") return atomic();
        if (content.empty()) out.push_back(lineOf({LineKind::Quote{}}, g));
        for (const JSONValue& child : content) out.push_back(lineOf({LineKind::Quote{}}, g, contentOf(child)));
    } else if (isListType(type)) {
        std::vector<Line> lines;
        if (!listLines(block, type, 0, g, lines)) return atomic();
        out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    } else {
        atomic();
    }
}

// Lines claim any depth; nesting follows at most kMaxRegroupDepth of it, so the recursion is bounded.
std::int64_t depthOf(const Line& l) { return std::min(l.kind.depth(), CanvasEdit::kMaxRegroupDepth); }

JSONValue paragraphOf(JSONArray inlines) {
    JSONObject p{{"type", "paragraph"}};
    if (!inlines.empty()) p["content"] = std::move(inlines);
    return p;
}

// A line's inline nodes for its block: copied from lines the caller keeps, moved out of lines it gives
// up, so regrouping a long list does not hold its inline nodes twice.
template <class L> JSONArray inlinesOf(L& line) {
    if constexpr (std::is_const_v<L>)
        return line.inlines;
    else
        return std::move(line.inlines);
}

// How the list builder reads lines; Lines is a list of lines, const when they are kept.
struct LineRead {
    std::int64_t depth(const Line& l) const { return depthOf(l); }
    const LineKind& kind(const Line& l) const { return l.kind; }
    template <class L> JSONValue paragraph(L& line) const { return paragraphOf(inlinesOf(line)); }
};

std::string codeText(const Line& line) {
    std::string s;
    for (const JSONValue& node : line.inlines)
        if (const JSONValue* t = node.find("text"); t && t->stringValue()) s += *t->stringValue();
    return s;
}

bool equalNodes(const JSONArray& a, const JSONArray& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!canonicallyEqual(a[i], b[i])) return false;
    return true;
}

}  // namespace

std::vector<CanvasEdit::Line> CanvasEdit::flatten(const JSONArray& blocks) {
    std::vector<Line> out;
    for (size_t i = 0; i < blocks.size(); ++i) flattenBlock(blocks[i], static_cast<std::int64_t>(i), out);
    return out;
}

namespace {

template <class Lines> std::vector<CanvasEdit::Grouped> regroupLines(Lines& lines) {
    using CanvasEdit::Grouped;
    std::vector<Grouped> out;
    size_t i = 0;
    while (i < lines.size()) {
        auto& line = lines[i];
        const std::int64_t g = line.group;
        size_t j = i + 1;
        std::visit(Overloaded{
                       [&](const LineKind::Code& k) {
                           while (j < lines.size() && lines[j].group == g && lines[j].kind == line.kind) ++j;
                           std::string text;
                           for (size_t k2 = i; k2 < j; ++k2) {
                               if (k2 > i) text += '\n';
                               text += codeText(lines[k2]);
                           }
                           JSONObject node{{"type", "codeBlock"}};
                           if (k.language) node["attrs"] = JSONObject{{"language", *k.language}};
                           if (!text.empty()) {
                               JSONArray content;
                               content.push_back(textNode(std::move(text)));
                               node["content"] = std::move(content);
                           }
                           out.push_back({std::move(node), g});
                       },
                       [&](const LineKind::Paragraph&) {
                           out.push_back({paragraphOf(inlinesOf(line)), g});
                       },
                       [&](const LineKind::Quote&) {
                           while (j < lines.size() && lines[j].group == g &&
                               std::holds_alternative<LineKind::Quote>(lines[j].kind.value))
                               ++j;
                           JSONArray paragraphs;
                           for (size_t k = i; k < j; ++k) paragraphs.push_back(paragraphOf(inlinesOf(lines[k])));
                           out.push_back({withContent("blockquote", std::move(paragraphs)), g});
                       },
                       [&](const LineKind::Atomic&) {
                           if (line.raw) out.push_back({*line.raw, g});
                       },
                       [&](const LineKind::Heading& k) {
                           JSONObject node{{"type", "heading"}, {"attrs", JSONObject{{"level", k.level}}}};
                           if (!line.inlines.empty()) node["content"] = inlinesOf(line);
                           out.push_back({std::move(node), g});
                       },
                       [&](const auto&) {
                           const std::string_view type = listTypeOf(line.kind);
                           while (j < lines.size() && lines[j].group == g && lines[j].kind.isListItem() &&
                               !(depthOf(lines[j]) < 1 && listTypeOf(lines[j].kind) != type))
                               ++j;
                           out.push_back({listNode(lines, i, j, 0, LineRead{}), g});
                       },
                   },
            line.kind.value);
        i = j;
    }
    return out;
}

}  // namespace

std::vector<CanvasEdit::Grouped> CanvasEdit::regroup(const std::vector<Line>& lines) { return regroupLines(lines); }

std::vector<CanvasEdit::Grouped> CanvasEdit::regroup(std::vector<Line>&& lines) {
    std::vector<Grouped> out = regroupLines(lines);
    std::vector<Line>().swap(lines);
    return out;
}

std::vector<CanvasEdit::Op> CanvasEdit::ops(
    const JSONArray& original, const std::vector<Line>& lines, const std::set<std::int64_t>& dirtyGroups) {
    std::vector<Op> out;
    if (dirtyGroups.empty()) return out;
    auto byGroup = [](std::vector<Grouped> grouped) {
        std::map<std::int64_t, JSONArray> m;
        for (auto& g : grouped) m[g.group].push_back(std::move(g.node));
        return m;
    };
    const auto before = byGroup(regroup(flatten(original)));
    const auto after = byGroup(regroup(lines));
    const std::int64_t n = static_cast<std::int64_t>(original.size());
    std::int64_t shift = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!dirtyGroups.contains(i)) continue;
        const auto b = before.find(i);
        const JSONArray old = b != before.end() ? b->second : JSONArray{original[static_cast<size_t>(i)]};
        const auto a = after.find(i);
        const JSONArray fresh = a != after.end() ? a->second : JSONArray{};
        if (equalNodes(old, fresh)) continue;
        const std::int64_t at = i + shift;
        if (fresh.empty()) {
            out.push_back({DeleteBlock{at}});
            --shift;
            continue;
        }
        out.push_back({ReplaceBlock{at, fresh.front()}});
        if (fresh.size() > 1) {
            out.push_back({InsertBlocks{at + 1, JSONArray(fresh.begin() + 1, fresh.end())}});
            shift += static_cast<std::int64_t>(fresh.size()) - 1;
        }
    }
    JSONArray tail;
    for (auto it = after.lower_bound(n); it != after.end(); ++it)
        if (dirtyGroups.contains(it->first)) tail.insert(tail.end(), it->second.begin(), it->second.end());
    if (!tail.empty()) out.push_back({InsertBlocks{n + shift, std::move(tail)}});
    return out;
}

std::optional<JSONValue> CanvasEdit::settingTableCell(
    const JSONValue& table, std::int64_t row, std::int64_t cell, const std::string& text) {
    if (typeOf(table) != "table") return std::nullopt;
    const JSONValue* rows = table.find("content");
    if (!rows || !rows->arrayValue() || row < 0 || row >= static_cast<std::int64_t>(rows->arrayValue()->size()))
        return std::nullopt;
    const JSONValue& r = (*rows->arrayValue())[static_cast<size_t>(row)];
    const JSONValue* cells = r.find("content");
    if (!cells || !cells->arrayValue() || cell < 0 || cell >= static_cast<std::int64_t>(cells->arrayValue()->size()))
        return std::nullopt;
    if (!(*cells->arrayValue())[static_cast<size_t>(cell)].objectValue()) return std::nullopt;
    JSONValue out = table;
    JSONValue& c =
        (*(*(*(*out.objectValue())["content"].arrayValue())[static_cast<size_t>(row)].objectValue())["content"]
                .arrayValue())[static_cast<size_t>(cell)];
    (*c.objectValue())["content"] = JSONArray{paragraphOf(text.empty() ? JSONArray{} : JSONArray{textNode(text)})};
    return out;
}

std::int64_t CanvasEdit::mapLocation(std::int64_t location, const std::string& oldText, const std::string& newText) {
    const icu::UnicodeString a = icu::UnicodeString::fromUTF8(oldText), b = icu::UnicodeString::fromUTF8(newText);
    const int32_t la = a.length(), lb = b.length(), m = std::min(la, lb);
    // Prefix and suffix are taken on whole code points, so a location never lands inside a pair.
    int32_t p = 0;
    while (p < m) {
        const UChar32 c = a.char32At(p);
        const int32_t w = U16_LENGTH(c);
        if (p + w > m || c != b.char32At(p) || U16_LENGTH(b.char32At(p)) != w) break;
        p += w;
    }
    int32_t s = 0;
    while (s < m - p) {
        const UChar32 c = a.char32At(la - s - 1);
        const int32_t w = U16_LENGTH(c);
        if (s + w > m - p || c != b.char32At(lb - s - 1)) break;
        s += w;
    }
    if (location <= p) return std::min<std::int64_t>(location, lb);
    if (location < la - s) return lb - s;
    return std::clamp<std::int64_t>(location + lb - la, 0, lb);
}

}  // namespace quillmere::core
