// Any bytes through the pending-send reader: a failure is a CoreError, and whatever reads writes back
// to bytes that read as the same send.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/documents/CoreError.h"
#include "core/share-delivery/PendingSend.h"

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const PendingSend send = wire::decode<PendingSend>(bytes);
        if (wire::decode<PendingSend>(wire::encode(send)) != send) {
            std::abort();
        }
        (void)sendPhase(send);
        (void)sendStatusLine(send, true);
        (void)deliverable(send);
    } catch (const CoreError&) { }
    return 0;
}
