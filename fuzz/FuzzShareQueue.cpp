// The share queue reader on any bytes: it never throws, and whatever it reads writes out and reads
// back to equal items.
#include "core/share-delivery/ShareRecords.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto items = ShareQueue::decode(bytes);
    if (items.empty()) return 0;
    const auto written = ShareQueue::encode(items);
    if (!written) return 0;  // a text the writer refuses
    if (ShareQueue::decode(written) != items) std::abort();
    return 0;
}
