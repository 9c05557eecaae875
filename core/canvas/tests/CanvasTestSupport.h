#pragma once
// Shared by the canvas tests and fuzz target: nodes from JSON text, printing, and applying block
// operations to a block array.
#include "core/canvas/CanvasEdit.h"
#include "core/documents/JSONValue.h"

#include <ostream>
#include <string_view>

namespace quillmere::core {

inline JSONValue J(std::string_view json) { return readWireJSON(json); }
inline JSONArray A(std::string_view json) { return *readWireJSON(json).arrayValue(); }

inline void PrintTo(const JSONValue& v, std::ostream* os) { *os << writeWireJSON(v); }

namespace CanvasEdit {
inline void PrintTo(const Op& op, std::ostream* os) {
    if (auto* r = std::get_if<ReplaceBlock>(&op.value))
        *os << "replaceBlock " << r->index << " " << writeWireJSON(r->block);
    if (auto* i = std::get_if<InsertBlocks>(&op.value))
        *os << "insertBlocks " << i->index << " " << writeWireJSON(i->blocks);
    if (auto* d = std::get_if<DeleteBlock>(&op.value)) *os << "deleteBlock " << d->index;
}
}  // namespace CanvasEdit

// The block array after the operations, in order; false when an index does not fit.
inline bool applyOps(JSONArray& blocks, const std::vector<CanvasEdit::Op>& ops) {
    for (const auto& op : ops) {
        if (auto* r = std::get_if<CanvasEdit::ReplaceBlock>(&op.value)) {
            if (r->index < 0 || r->index >= static_cast<std::int64_t>(blocks.size())) return false;
            blocks[static_cast<size_t>(r->index)] = r->block;
        } else if (auto* i = std::get_if<CanvasEdit::InsertBlocks>(&op.value)) {
            if (i->index < 0 || i->index > static_cast<std::int64_t>(blocks.size())) return false;
            blocks.insert(blocks.begin() + i->index, i->blocks.begin(), i->blocks.end());
        } else if (auto* d = std::get_if<CanvasEdit::DeleteBlock>(&op.value)) {
            if (d->index < 0 || d->index >= static_cast<std::int64_t>(blocks.size())) return false;
            blocks.erase(blocks.begin() + d->index);
        }
    }
    return true;
}

}  // namespace quillmere::core
