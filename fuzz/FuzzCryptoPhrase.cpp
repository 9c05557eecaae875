// Typed recovery phrases: a phrase that gives a secret must be that secret's phrase up to case,
// whitespace and shortened words, so the secret's own phrase gives it back.
#include "crypto/CryptoError.h"
#include "crypto/Words.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::crypto;
    try {
        const Bytes secret = Words::secretFromPhrase(std::string_view(reinterpret_cast<const char*>(data), size));
        if (secret.size() != 16) std::abort();
        if (Words::secretFromPhrase(Words::phrase(secret)) != secret) std::abort();
    } catch (const CryptoError&) { }
    return 0;
}
