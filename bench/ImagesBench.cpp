// Normalising a 4000 x 3000 JPEG and HEIC for upload against a full-size decode of the same file in the
// same run: time per operation and peak memory, as ratios. The JPEG is decoded at its reduced size, so
// it should cost well under a full decode; the HEIC has no reduced decode and costs a little more. The
// decompression bomb's peak memory stands beside them: it is refused before any pixel is allocated.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <malloc.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include "bench/RatioReporter.h"
#include "core/share-delivery/ImageNormalize.h"
#include "platform/images/QtImageCodec.h"

namespace {

using namespace quillmere;

core::ImageBytes fixture(const char* name) {
    const std::string folder = QUILLMERE_SOURCE_DIR "/platform/images/tests/fixtures/";
    std::ifstream file(folder + name, std::ios::binary);
    return core::ImageBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const core::ImageBytes& jpeg() {
    static const core::ImageBytes bytes = fixture("jpeg-4000x3000-orientation6-gps.jpg");
    return bytes;
}
const core::ImageBytes& heic() {
    static const core::ImageBytes bytes = fixture("heic-4000x3000.heic");
    return bytes;
}
const core::ImageBytes& bomb() {
    static const core::ImageBytes bytes = fixture("png-bomb-60000.png");
    return bytes;
}

void decodeJpegFull() {
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(jpeg().data()), static_cast<qsizetype>(jpeg().size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
}

void decodeHeicFull() {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context, heic().data(), heic().size(), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        benchmark::DoNotOptimize(heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride));
        heif_image_release(image);
    }
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
}

const platform::QtImageCodec& codec() {
    static const platform::QtImageCodec c;
    return c;
}

void normalizeJpeg() {
    benchmark::DoNotOptimize(core::ImageNormalize::normalized(jpeg(), "a.jpg", "image/jpeg", codec()));
}
void normalizeHeic() {
    benchmark::DoNotOptimize(core::ImageNormalize::normalized(heic(), "a.heic", "image/heic", codec()));
}
void normalizeBomb() {
    benchmark::DoNotOptimize(core::ImageNormalize::normalized(bomb(), "b.png", "image/png", codec()));
}

// Kilobytes of a /proc/self/status line.
long statusKB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// The resident memory one call adds at its peak, in kilobytes: freed memory goes back to the system
// first and the kernel's high-water mark is reset (clear_refs 5), so the mark is this call's.
long peakKB(const std::function<void()>& call) {
    call();  // warm caches and plugin loading, so the measured call is the work alone
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKB("VmRSS:");
    call();
    return statusKB("VmHWM:") - before;
}

template <void (*F)()> void run(benchmark::State& state) {
    for (auto _ : state) F();
}

}  // namespace

int main(int argc, char** argv) {
    // Large buffers are mapped and unmapped on their own, so a freed picture does not stay resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    benchmark::RegisterBenchmark("decode_jpeg_full", run<decodeJpegFull>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("normalize_jpeg", run<normalizeJpeg>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode_heic_full", run<decodeHeicFull>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("normalize_heic", run<normalizeHeic>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("normalize_bomb", run<normalizeBomb>)->Unit(benchmark::kMillisecond);
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("normalize_jpeg", "decode_jpeg_full");
        r.printRatio("normalize_heic", "decode_heic_full");

        const long jpegDecode = peakKB(decodeJpegFull), jpegNormal = peakKB(normalizeJpeg);
        const long heicDecode = peakKB(decodeHeicFull), heicNormal = peakKB(normalizeHeic);
        const long bombPeak = peakKB(normalizeBomb);
        std::printf("\npeak memory added by one call, and its ratio to the full-size decode:\n");
        const auto kB = [](long n) { return std::to_string(n) + " kB"; };
        if (jpegDecode > 0)
            r.printFigureRatio("normalize_jpeg peak memory", kB(jpegNormal), "decode_jpeg_full " + kB(jpegDecode),
                static_cast<double>(jpegNormal) / jpegDecode);
        if (heicDecode > 0)
            r.printFigureRatio("normalize_heic peak memory", kB(heicNormal), "decode_heic_full " + kB(heicDecode),
                static_cast<double>(heicNormal) / heicDecode);
        std::printf("%-16s %8ld kB (60000 x 60000 declared, refused)\n", "normalize_bomb", bombPeak);
    });
}
