// Joins pieces of text into one string; the path builders assemble their paths with it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmere::crypto::internal {

inline std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto p : parts) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : parts) out.append(p);
    return out;
}

}  // namespace quillmere::crypto::internal
