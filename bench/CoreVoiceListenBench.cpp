// One hour of the speech stream's audio (24000 samples a second, sent as one-second base64 chunks):
// our strict base64 reader alone, the reader with the conversion to float samples as a client runs
// them chunk by chunk, and the conversion alone on decoded chunks, each against OpenSSL's
// EVP_DecodeBlock on the same texts. Prints ours / baseline.
#include "bench/RatioReporter.h"
#include "core/voice/SpeakStream.h"
#include "crypto/StandardBase64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

constexpr int kChunkSeconds = 1;
constexpr int kDistinctChunks = 60;
constexpr int kChunksPerHour = 3600 / kChunkSeconds;

// Sixty distinct one-second chunks, played sixty times over, make the hour without holding it.
const std::vector<std::string>& chunks() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 random(112);
        std::vector<std::string> out;
        const std::size_t bytes = static_cast<std::size_t>(SpeakStream::sampleRate) * 2 * kChunkSeconds;
        for (int c = 0; c < kDistinctChunks; ++c) {
            std::vector<unsigned char> pcm(bytes);
            for (auto& b : pcm) b = static_cast<unsigned char>(random());
            std::string text(4 * ((bytes + 2) / 3), '\0');
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), pcm.data(), static_cast<int>(bytes));
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

void BM_EVPDecodeBlock(benchmark::State& state) {
    std::vector<unsigned char> out(chunks()[0].size());
    for (auto _ : state) {
        for (int i = 0; i < kChunksPerHour; ++i) {
            const std::string& text = chunks()[i % kDistinctChunks];
            benchmark::DoNotOptimize(EVP_DecodeBlock(
                out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EVPDecodeBlock)->Unit(benchmark::kMillisecond);

void BM_DecodeBase64(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kChunksPerHour; ++i)
            benchmark::DoNotOptimize(quillmere::crypto::StandardBase64::decode(chunks()[i % kDistinctChunks]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond);

void BM_DecodeAndFloats(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint8_t> carry;
        for (int i = 0; i < kChunksPerHour; ++i) {
            auto pcm = quillmere::crypto::StandardBase64::decode(chunks()[i % kDistinctChunks]);
            benchmark::DoNotOptimize(SpeakStream::floats(*pcm, carry));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeAndFloats)->Unit(benchmark::kMillisecond);

void BM_FloatsAlone(benchmark::State& state) {
    std::vector<quillmere::crypto::Bytes> pcm;
    for (const auto& text : chunks()) pcm.push_back(*quillmere::crypto::StandardBase64::decode(text));
    for (auto _ : state) {
        std::vector<std::uint8_t> carry;
        for (int i = 0; i < kChunksPerHour; ++i)
            benchmark::DoNotOptimize(SpeakStream::floats(pcm[i % kDistinctChunks], carry));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloatsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_DecodeBase64", "BM_EVPDecodeBlock");
        r.printRatio("BM_DecodeAndFloats", "BM_EVPDecodeBlock");
        r.printRatio("BM_FloatsAlone", "BM_EVPDecodeBlock");
    });
}
