// Wire reader on any bytes: whatever it reads must write out and read back to an equal value, and
// writing that again must give the same bytes.
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    JSONValue first;
    try {
        first = readWireJSON(bytes);
    } catch (const CoreError& e) {
        if (e.code() != CoreError::Code::invalidJSON) std::abort();
        return 0;
    }
    const std::string written = writeWireJSON(first);
    const JSONValue second = readWireJSON(written);
    if (!(second == first)) std::abort();
    if (writeWireJSON(second) != written) std::abort();
    return 0;
}
