#include "core/documents/DefaultsKey.h"

#include <algorithm>
#include <cstdio>

#include "crypto/Base64URL.h"
#include "crypto/Bytes.h"

namespace quillmere::core::DefaultsKey {

namespace {

// A JSON string as the compact encoder writes it: quotes, backslashes and slashes escaped, the named
// control escapes, other control characters as \u00xx, everything else as its UTF-8 bytes.
void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

}  // namespace

std::string perUser(std::string_view prefix, const std::vector<std::string_view>& parts) {
    std::string json = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) json += ',';
        appendJSONString(json, parts[i]);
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
