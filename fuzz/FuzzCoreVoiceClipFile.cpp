// The sealed clip file reader on any bytes: what it accepts has a finite positive rate and at least
// one byte of samples, and writes back to exactly the same bytes.
#include "core/voice/SealedClips.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto clip = SealedClips::decode(bytes);
    if (!clip) return 0;
    if (!std::isfinite(clip->rate) || !(clip->rate > 0) || clip->pcm.empty()) std::abort();
    const auto written = SealedClips::encode(*clip);
    if (std::string_view(reinterpret_cast<const char*>(written.data()), written.size()) != bytes) std::abort();
    return 0;
}
