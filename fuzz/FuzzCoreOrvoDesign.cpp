// Designed Discover pages: any bytes the wire reader takes decode into a page without a crash, the
// sanitizer keeps its own output unchanged (safe(safe(x)) == safe(x)), and a page's text reads back
// as the same page.
#include "core/documents/CoreError.h"
#include "core/orvo/DiscoverDesign.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JSONValue value;
    try {
        value = readWireJSON(text);
    } catch (const CoreError&) {
        return 0;
    }
    // The bytes as a whole document too, not only as a page.
    if (const JSONArray* doc = value.arrayValue()) {
        const JSONArray once = DiscoverDesign::safe(*doc);
        if (DiscoverDesign::safe(once) != once) std::abort();
    }
    if (value.objectValue() == nullptr) return 0;
    const DiscoverDesign::Page page = DiscoverDesign::Page::decode(value);
    if (DiscoverDesign::safe(page.doc()) != page.doc()) std::abort();
    if (DiscoverDesign::Page::read(page.json()) != page) std::abort();
    return 0;
}
