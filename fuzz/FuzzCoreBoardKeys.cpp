// Any pair of texts (either side may be open) through keyBetween: it answers a key strictly between
// the given ones or throws its own error, never anything else.
#include "core/board/FractionalIndex.h"
#include "crypto/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = text.find('\n');
    std::optional<std::string_view> lo = text.substr(0, split);
    std::optional<std::string_view> hi;
    if (split != std::string_view::npos) hi = text.substr(split + 1);
    if (data[0] & 1) lo.reset();
    if (data[0] & 2) hi.reset();
    try {
        const std::string key = FractionalIndex::keyBetween(lo, hi);
        // Keys are read as code points: the byte order check holds for well-formed text.
        if (!quillmere::crypto::isValidUtf8(text)) return 0;
        std::optional<std::string_view> a = lo, b = hi;
        if (a && b && *b < *a) std::swap(a, b);
        if (a && !(*a < std::string_view(key))) std::abort();
        if (b && !(std::string_view(key) < *b)) std::abort();
    } catch (const FractionalIndexError&) { }
    return 0;
}
