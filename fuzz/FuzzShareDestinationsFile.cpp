// The destinations file reader on any bytes: never throws, and a file it reads writes out and reads
// back equal.
#include "core/share-delivery/ShareDestinations.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = ShareDestinationsFile::decode(std::string(reinterpret_cast<const char*>(data), size));
    if (!file) return 0;
    const auto bytes = file->encoded();
    if (!bytes) return 0;
    if (ShareDestinationsFile::decode(bytes) != file) std::abort();
    return 0;
}
