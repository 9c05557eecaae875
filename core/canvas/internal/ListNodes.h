#pragma once
// List nodes from a run of list items, nested as the line editor regroups its list lines. The editor's
// lines and a pasted list's parsed items both go through here, so a list reads the same however it
// reached the canvas.
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/internal/CanvasNodes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::core::canvas {

inline std::string_view listTypeOf(const CanvasEdit::LineKind& k) {
    using CanvasEdit::LineKind;
    if (std::holds_alternative<LineKind::Ordered>(k.value)) return "orderedList";
    if (std::holds_alternative<LineKind::Task>(k.value)) return "taskList";
    return "bulletList";
}

// The list node of items [b, e) at `level`. Each item is a line at this level or a run of deeper
// lines, with the deeper lines after it as its sublist. `read` gives an item's depth (already held to
// a bound, which bounds the recursion), its kind, and its paragraph node, which may use the item up.
template <class Items, class Read>
JSONValue listNode(Items& items, std::size_t b, std::size_t e, std::int64_t level, const Read& read) {
    using CanvasEdit::LineKind;
    std::size_t typed = b;
    for (std::size_t i = b; i < e; ++i)
        if (read.depth(items[i]) == level) {
            typed = i;
            break;
        }
    const LineKind kind = read.kind(items[typed]);
    const std::string_view type = listTypeOf(kind);
    const bool tasks = type == "taskList";
    const char* itemType = tasks ? "taskItem" : "listItem";
    // The list is made its exact size, as a long list grown by doubling would hold its items three
    // times over.
    std::size_t count = 0;
    for (std::size_t i = b; i < e; ++count) {
        if (read.depth(items[i]) <= level) ++i;
        while (i < e && read.depth(items[i]) > level) ++i;
    }
    JSONArray list;
    list.reserve(count);
    for (std::size_t i = b; i < e;) {
        JSONObject item{{"type", itemType}};
        JSONArray content;
        bool checked = false;
        std::size_t j = i;
        if (read.depth(items[i]) > level) {
            while (j < e && read.depth(items[j]) > level) ++j;
            content.push_back(listNode(items, i, j, level + 1, read));
        } else {
            if (tasks) {
                const LineKind own = read.kind(items[i]);
                if (auto* t = std::get_if<LineKind::Task>(&own.value)) checked = t->checked;
            }
            content.push_back(read.paragraph(items[i]));
            j = i + 1;
            while (j < e && read.depth(items[j]) > level) ++j;
            if (j > i + 1) content.push_back(listNode(items, i + 1, j, level + 1, read));
        }
        if (tasks) item.emplace("attrs", JSONObject{{"checked", checked}});
        item.emplace("content", std::move(content));
        list.push_back(std::move(item));
        i = j;
    }
    JSONObject node = withContent(std::string(type), std::move(list));
    if (auto* o = std::get_if<LineKind::Ordered>(&kind.value); o && o->start != 1)
        node.emplace("attrs", JSONObject{{"start", o->start}});
    return node;
}

}  // namespace quillmere::core::canvas
