// Opening field envelopes from outside, in byte and text form. Input: one byte choosing the form,
// one byte giving the path length, the path, then the envelope.
#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::crypto;
    static const AccountCipher cipher(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    if (size < 2) return 0;
    const bool text = (data[0] & 1) != 0;
    const std::size_t pathLength = std::min<std::size_t>(data[1], size - 2);
    const std::string path(reinterpret_cast<const char*>(data + 2), pathLength);
    const ByteView rest(data + 2 + pathLength, size - 2 - pathLength);
    try {
        if (text) {
            const std::string opened = cipher.decryptField(path, std::string_view(textOf(rest)));
            // What opens must seal and open again at the same path.
            if (cipher.decryptField(path, std::string_view(cipher.encryptField(path, std::string_view(opened)))) !=
                opened)
                std::abort();
        } else {
            const Bytes opened = cipher.decryptField(path, rest);
            if (opened.size() + 29 != rest.size()) std::abort();
        }
    } catch (const CryptoError&) { }
    return 0;
}
