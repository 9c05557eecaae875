// The download-token reader on any reply: never throws, and a token it finds is a non-empty piece of
// the reply's "downloadTokens" text without a comma.
#include "core/share-delivery/ShareDelivery.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const auto token = ShareDelivery::downloadToken(reply);
    if (token && (token->empty() || token->find(',') != std::string::npos)) std::abort();
    return 0;
}
