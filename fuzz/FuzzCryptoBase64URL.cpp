// Strict base64url decoding: whatever decodes must encode back to exactly the same text, and any
// bytes must survive an encode and decode.
#include "crypto/Base64URL.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::crypto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = Base64URL::decode(text);
    if (decoded && Base64URL::encode(*decoded) != text) std::abort();
    const quillmere::crypto::Bytes bytes(data, data + size);
    const auto again = Base64URL::decode(Base64URL::encode(bytes));
    if (!again || *again != bytes) std::abort();
    return 0;
}
