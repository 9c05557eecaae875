// Link-share ciphers from outside text: a fragment and token taken from a link, then an envelope
// opened at a path. Input: fragment, token and path separated by newlines, then the text envelope.
#include "crypto/CryptoError.h"
#include "crypto/ShareCipher.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::crypto;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    auto next = [&rest] {
        const auto nl = rest.find('\n');
        const std::string_view part = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        return part;
    };
    const std::string_view fragment = next();
    const std::string_view token = next();
    const std::string_view path = next();
    try {
        const ShareCipher cipher = ShareCipher::fromFragment(fragment, token);
        // A fragment that decodes names exactly one secret, whose text is the fragment itself.
        std::string_view bare = fragment;
        if (bare.starts_with('#')) bare.remove_prefix(1);
        if (ShareSecret::encode(ShareSecret::decode(bare)) != bare) std::abort();
        (void)cipher.decryptField(path, rest);
    } catch (const CryptoError&) { }
    return 0;
}
