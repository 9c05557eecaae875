#include "work/StandardBase64.h"

#include "crypto/Base64URL.h"

namespace quillmere::work::StandardBase64 {

std::string encode(crypto::ByteView bytes) {
    std::string text = crypto::Base64URL::encode(bytes);
    for (char& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::optional<crypto::Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string body(text.substr(0, text.size() - padding));
    for (char& c : body) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
        else if (c == '-' || c == '_' || c == '=')
            return std::nullopt;
    }
    // The strict unpadded reader refuses stray characters and non-zero trailing bits; the padding
    // must then be exactly what the body's length asks for.
    if ((4 - body.size() % 4) % 4 != padding) return std::nullopt;
    return crypto::Base64URL::decode(body);
}

}  // namespace quillmere::work::StandardBase64
