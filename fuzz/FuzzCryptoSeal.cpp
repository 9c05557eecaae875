// Opening message and setting seals from outside. Input: one byte giving the path length, the
// path, then the seal text; for message seals the text after the first newline is the message.
#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::crypto;
    static const AccountCipher cipher(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    const Sealer& sealer = cipher.sealer();
    if (size < 1) return 0;
    const std::size_t pathLength = std::min<std::size_t>(data[0], size - 1);
    const std::string path(reinterpret_cast<const char*>(data + 1), pathLength);
    const std::string rest(reinterpret_cast<const char*>(data + 1 + pathLength), size - 1 - pathLength);
    try {
        // A setting that opens is canonical, so sealing it again gives the very same text.
        const SettingSeal setting = sealer.openSetting(path, rest);
        if (sealer.sealSetting(path, setting.value, setting.at) != rest) std::abort();
    } catch (const CryptoError&) { }
    const auto newline = rest.find('\n');
    const std::string seal = rest.substr(0, newline);
    const std::string text = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
    try {
        const MessageSeal message = sealer.openMessageSeal(path, seal, text);
        if (sealer.sealMessage(path, text, message.id, message.at) != seal) std::abort();
    } catch (const CryptoError&) { }
    try {
        (void)canonicalJSON(SealJSON(rest));
    } catch (const CryptoError&) { }
    return 0;
}
