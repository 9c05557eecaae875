/*
 * Builds random canvas documents, changes their lines at random, and works out by a second route
 * what the changed document should be. The parts are used in turn: draw a document, flatten it
 * with CanvasEdit, and give the lines and the block count to edit(), which reports the dirty
 * groups. expectedAfterEdit() then takes the original, the changed lines and those groups. Every
 * draw comes from one generator, so a result depends on the seed and on all draws made before it.
 */
#pragma once
// Seeded random canvas documents and line edits, for the canvas properties and the fuzz target: every
// block type, opaque values, lists nested up to seven levels with mixed list types.
#include "core/canvas/CanvasEdit.h"
#include "core/documents/CanonicalEquality.h"

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quillmere::core::canvastest {

class Documents {
public:
    explicit Documents(std::uint64_t seed) : rng_(seed) { }

    // Gives 0 to n - 1. n must be above zero, because a remainder by zero is undefined. Used as a
    // condition, below(4) holds for three values of four and below(4) == 0 for one.
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    std::string word() {
        // Holds one word both composed and decomposed, an empty text, a character of two UTF-16
        // units, and texts that look like Markdown. The bound in the next line must match the
        // number of entries.
        static const char* words[] = {"a", "b", "caf\u00E9", "cafe\u0301", "x y", "", "\U0001F600", "**", "1."};
        return words[below(9)];
    }

    JSONArray inlines() {
        JSONArray out;
        for (int i = 0, n = below(3); i < n; ++i) {
            if (below(5) == 0) {
                out.push_back(JSONObject{{"type", "hardBreak"}});
                continue;
            }
            JSONObject t{{"type", "text"}, {"text", word()}};
            if (below(3) == 0) t["marks"] = JSONArray{JSONObject{{"type", below(2) ? "bold" : "code"}}};
            out.push_back(std::move(t));
        }
        return out;
    }

    JSONValue paragraph() {
        JSONObject p{{"type", "paragraph"}};
        // Missing content and an empty content array can both occur, since inlines() may draw no
        // node.
        if (below(4)) p["content"] = inlines();
        if (below(6) == 0) p["attrs"] = JSONObject{{"align", "left"}};
        return p;
    }

    JSONValue list(int level) {
        static const char* types[] = {"bulletList", "orderedList", "taskList"};
        JSONObject l{{"type", types[below(3)]}};
        if (below(3) == 0) l["attrs"] = JSONObject{{"start", below(5)}};
        JSONArray items;
        for (int i = 0, n = below(4); i < n; ++i) {
            // The item type is drawn apart from the list type, so task items land in bullet lists
            // and plain items in task lists.
            JSONObject item{{"type", below(2) ? "listItem" : "taskItem"}};
            if (below(2)) item["attrs"] = JSONObject{{"checked", below(2) == 0}};
            JSONArray content;
            for (int k = 0, m = below(3); k < m; ++k) {
                // block() starts at level 1 and level 7 goes no deeper, so documents can reach
                // both the six levels that flatten opens and the seven that it keeps as one atomic
                // line.
                if (level < 7 && below(3) == 0)
                    content.push_back(list(level + 1));
                else
                    content.push_back(paragraph());
            }
            item["content"] = std::move(content);
            items.push_back(std::move(item));
        }
        // One draw in five throws away the items and leaves a list without content.
        if (below(5)) l["content"] = std::move(items);
        return l;
    }

    JSONValue block() {
        switch (below(11)) {
        case 0: return paragraph();
        case 1: {
            JSONObject h{{"type", "heading"}, {"content", inlines()}};
            // Levels run from 0 to 7, past both ends of the range 1 to 3 that flatten gives.
            if (below(4)) h["attrs"] = JSONObject{{"level", below(8)}};
            return h;
        }
        case 2: {
            JSONObject c{{"type", "codeBlock"}};
            if (below(2)) c["attrs"] = JSONObject{{"language", below(2) ? "yaml" : ""}};
            if (below(3)) c["content"] = JSONArray{JSONObject{{"type", "text"}, {"text", word() + "\n" + word()}}};
            return c;
        }
        case 3: {
            JSONArray ps;
            for (int i = 0, n = below(3); i < n; ++i)
                ps.push_back(below(6) ? paragraph() : JSONValue(JSONObject{{"type", "heading"}}));
            return JSONObject{{"type", "blockquote"}, {"content", std::move(ps)}};
        }
        case 4:
        case 5: return list(1);
        case 6: return JSONObject{{"type", "table"}, {"content", JSONArray{}}};
        case 7: return JSONObject{{"type", "horizontalRule"}};
        case 8: return JSONObject{{"type", "widget"}, {"attrs", JSONObject{{"id", below(100)}}}};
        case 9: return below(2) ? JSONValue(below(10)) : JSONValue(JSONObject{});
        default: return JSONObject{{"type", 7}};
        }
    }

    JSONArray document(int maxBlocks = 8) {
        JSONArray d;
        for (int i = 0, n = below(maxBlocks + 1); i < n; ++i) d.push_back(block());
        return d;
    }

    CanvasEdit::LineKind kind() {
        using K = CanvasEdit::LineKind;
        // Drawn before the switch, so a call uses up this draw even when the kind has no depth. No
        // case gives an atomic line.
        const std::int64_t depth = below(4);
        switch (below(8)) {
        case 0: return {K::Heading{1 + below(3)}};
        case 1: return {K::Bullet{depth}};
        case 2: return {K::Ordered{depth, 1 + below(3)}};
        case 3: return {K::Task{depth, below(2) == 0}};
        case 4: return {K::Code{below(2) ? std::optional<std::string>("yaml") : std::nullopt}};
        case 5: return {K::Quote{}};
        default: return {K::Paragraph{}};
        }
    }

    // Edits the lines in place and returns the groups it touched.
    std::set<std::int64_t> edit(std::vector<CanvasEdit::Line>& lines, std::int64_t blockCount) {
        std::set<std::int64_t> dirty;
        for (int e = 0, n = 1 + below(4); e < n; ++e) {
            const int what = below(5);
            // The empty check keeps the choice of a line further down from calling below(0). Added
            // groups lie between blockCount and blockCount + 2, and may repeat or come out of
            // order.
            if (lines.empty() || what == 0) {
                const std::int64_t g = blockCount + below(3);
                lines.push_back({kind(), g, inlines(), std::nullopt});
                dirty.insert(g);
                continue;
            }
            const size_t at = static_cast<size_t>(below(static_cast<int>(lines.size())));
            // Noted before the branches, since after an erase this index holds another line or
            // none.
            dirty.insert(lines[at].group);
            if (what == 1) {
                lines[at].inlines = inlines();
                // A line that carried a raw block becomes a paragraph and drops the block, so that
                // the new inlines are its content.
                if (lines[at].raw) lines[at].kind = {CanvasEdit::LineKind::Paragraph{}}, lines[at].raw.reset();
            } else if (what == 2) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (what == 3) {
                CanvasEdit::Line copy{kind(), lines[at].group, inlines(), std::nullopt};
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(copy));
            } else if (!lines[at].raw) {
                lines[at].kind = kind();
            }
        }
        // May mark a group that has no change, or no lines at all, so dirty does not imply
        // changed.
        if (below(3) == 0) dirty.insert(below(static_cast<int>(blockCount) + 3));
        return dirty;
    }

private:
    std::mt19937_64 rng_;
};

inline bool sameBlocks(const JSONArray& a, const JSONArray& b) { return canonicallyEqual(JSONValue(a), JSONValue(b)); }

// The document an edit should leave, built group by group without index arithmetic: changed dirty
// groups give their regrouped nodes (none when emptied), other blocks stay, new dirty groups follow in
// ascending order.
inline JSONArray expectedAfterEdit(
    const JSONArray& original, const std::vector<CanvasEdit::Line>& lines, const std::set<std::int64_t>& dirty) {
    auto byGroup = [](const std::vector<CanvasEdit::Grouped>& grouped) {
        std::map<std::int64_t, JSONArray> m;
        for (const auto& g : grouped) m[g.group].push_back(g.node);
        return m;
    };
    // The old side also goes through flatten and regroup, which puts both sides in the same form:
    // a heading of level 5 reads as 3 in both and counts as unchanged.
    const auto before = byGroup(CanvasEdit::regroup(CanvasEdit::flatten(original)));
    const auto after = byGroup(CanvasEdit::regroup(lines));
    JSONArray out;
    const std::int64_t n = static_cast<std::int64_t>(original.size());
    for (std::int64_t i = 0; i < n; ++i) {
        // A block that flattens to no line, such as an empty list, has no entry in before and
        // stands for itself. With no fresh nodes it then differs, and is dropped if dirty.
        const JSONArray old = before.contains(i) ? before.at(i) : JSONArray{original[static_cast<size_t>(i)]};
        const JSONArray fresh = after.contains(i) ? after.at(i) : JSONArray{};
        // An equal group keeps the original block, not its regrouped form. For an emptied group
        // the insert adds nothing, which removes the block.
        if (dirty.contains(i) && !sameBlocks(old, fresh))
            out.insert(out.end(), fresh.begin(), fresh.end());
        else
            out.push_back(original[static_cast<size_t>(i)]);
    }
    // The map is sorted by group, so the order of the lines does not matter here.
    for (const auto& [g, nodes] : after)
        if (g >= n && dirty.contains(g)) out.insert(out.end(), nodes.begin(), nodes.end());
    return out;
}

}  // namespace quillmere::core::canvastest
