#pragma once
// Test failures show blocks and spans as their JSON.
#include "core/canvas/MarkdownBlocks.h"

#include <ostream>

namespace quillmere::core {

inline void PrintTo(const MDBlock& b, std::ostream* os) { *os << writeWireJSON(b.json()); }
inline void PrintTo(const MDSpan& s, std::ostream* os) { *os << writeWireJSON(s.json()); }
inline void PrintTo(const MDListItem& i, std::ostream* os) { *os << writeWireJSON(i.json()); }

}  // namespace quillmere::core
