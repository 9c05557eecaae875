// The run item reader on any bytes: it either refuses them with the library's error or gives an
// item that writes out, reads back equal, and writes again to the same bytes.
#include "core/documents/CoreError.h"
#include "core/documents/ItemDoc.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ItemDoc first;
    try {
        first = JSONDecoder::wire().decode<ItemDoc>(bytes);
    } catch (const CoreError&) {
        return 0;
    }
    const std::string written = JSONEncoder::wire().encode(first);
    const ItemDoc second = JSONDecoder::wire().decode<ItemDoc>(written);
    if (!(second == first)) std::abort();
    if (JSONEncoder::wire().encode(second) != written) std::abort();
    return 0;
}
