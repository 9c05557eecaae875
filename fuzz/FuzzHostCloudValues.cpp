// The host's reading of document replies: any bytes are parsed with the depth guard, the "fields" of a
// document (or the whole object) are decoded from typed values, and what was decoded must encode and
// decode back to itself.
#include "host/cloud/CloudValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmere::host::cloudvalues;
    const auto reply = parseReply(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply.is_object()) return 0;
    const auto it = reply.find("fields");
    const Fields decoded = decodeFields(it != reply.end() ? *it : reply);
    const Fields again = decodeFields(encodeFields(decoded));  // decoded doubles are always finite
    if (again != decoded) std::abort();
    return 0;
}
