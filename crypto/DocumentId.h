// The one rule for an id placed into a document path (a uid, task id, run id and the like), shared by
// the sealed-field paths here and the document paths of the core library. An id that is empty, "." or
// "..", or that holds "/", would let a value address another document; each caller refuses it with
// its own library's error.
#pragma once

#include <string_view>

namespace quillmere::crypto {

constexpr bool isValidDocumentId(std::string_view id) noexcept {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

}  // namespace quillmere::crypto
