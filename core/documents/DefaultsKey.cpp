#include "core/documents/DefaultsKey.h"

#include <algorithm>

#include "core/documents/JSONValue.h"
#include "crypto/Base64URL.h"
#include "crypto/Bytes.h"

namespace quillmere::core::DefaultsKey {

std::string perUser(std::string_view prefix, const std::vector<std::string_view>& parts) {
    std::string json = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) json += ',';
        appendJSONString(json, parts[i], true);
    }
    json += ']';
    // Standard Base64 is base64url with its two letters swapped back and the "=" fill restored.
    std::string base64 = crypto::Base64URL::encode(crypto::bytesOf(json));
    std::replace(base64.begin(), base64.end(), '-', '+');
    std::replace(base64.begin(), base64.end(), '_', '/');
    while (base64.size() % 4 != 0) base64 += '=';
    return std::string(prefix) + base64;
}

}  // namespace quillmere::core::DefaultsKey
