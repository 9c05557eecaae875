// The speech tool's decoder on any bytes: it either refuses them or answers a non-empty recording in
// the format asked for, shorter than six minutes.
#include "helpers/audioscribe/AudioScribe.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::helpers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const AudioFormat format{16000, 1};
    try {
        const PCMBuffer buffer = AudioScribe::decode(bytes, format);
        if (!(buffer.format == format) || buffer.frameLength() == 0 || buffer.frameLength() >= 16000u * 360) {
            std::abort();
        }
    } catch (Failure) { }
    return 0;
}
