// Unwrapping an account secret from outside bytes with a fixed private key.
#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"

#include <cstdlib>

// Treats the whole input as one wrapped secret; a CryptoError is an accepted refusal, while any
// other exception escapes and stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::crypto;
    // Built on the first call and kept, so later inputs skip the key setup.
    static const X25519PrivateKey key = X25519PrivateKey::fromRawRepresentation(
        Bytes{0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1, 0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf,
            0x4c, 0x2f, 0x87, 0xeb, 0xc0, 0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a});
    try {
        const Bytes secret = unwrapAccountSecret(ByteView(data, size), key);
        if (secret.size() != 16) std::abort();
    } catch (const CryptoError&) { }
    return 0;
}
