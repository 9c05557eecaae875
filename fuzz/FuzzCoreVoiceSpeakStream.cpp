// The speech stream's line reader and sample conversion on any bytes. Each line is parsed; an audio
// event's bytes are fed to floats in pieces, which must give the samples of the bytes taken whole;
// the base64 reader answers the exact length for the text it accepts, and only an https address
// with a host survives as the recording's address.
#include "core/voice/SpeakStream.h"
#include "crypto/StandardBase64.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere::core;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkSamples(std::span<const std::uint8_t> bytes, std::size_t cut) {
    std::vector<std::uint8_t> carry;
    std::vector<float> whole = SpeakStream::floats(bytes, carry);
    require(whole.size() == bytes.size() / 2 && carry.size() == bytes.size() % 2);
    for (float sample : whole) require(sample >= -1.0f && sample < 1.0f);
    carry.clear();
    cut = bytes.empty() ? 0 : cut % (bytes.size() + 1);
    auto first =
        SpeakStream::floats(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)), carry);
    const auto second =
        SpeakStream::floats(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(cut), bytes.end()), carry);
    first.insert(first.end(), second.begin(), second.end());
    require(first == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = quillmere::crypto::StandardBase64::decode(input)) {
        std::size_t padding = 0;
        while (padding < input.size() && input[input.size() - 1 - padding] == '=') ++padding;
        require(input.size() % 4 == 0 && padding <= 2 && decoded->size() == input.size() / 4 * 3 - padding);
    }
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const auto event = SpeakStream::parse(input.substr(start, end - start));
        if (event) {
            if (const auto* audio = std::get_if<SpeakAudio>(&*event)) checkSamples(audio->pcm, size);
            if (const auto* finished = std::get_if<SpeakEnd>(&*event); finished && finished->url) {
                std::string scheme = finished->url->substr(0, 8);
                for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                require(scheme == "https://" && finished->url->size() > 8);
            }
            if (const auto* meta = std::get_if<SpeakMeta>(&*event)) require(meta->rate > 0);
        }
        start = end + 1;
    }
    checkSamples(std::vector<std::uint8_t>(data, data + size), size / 3);
    (void)playerClock(static_cast<double>(size) * 7.5 - 100);
    return 0;
}
