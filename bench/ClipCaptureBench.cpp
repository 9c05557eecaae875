// Writing one clip's capture folder for a 5120 x 2880 grab (the screenshot PNG written durably, the
// 2200-pixel JPEG preview, the folder itself) against a plain QImage::save of the same picture as PNG
// in the same run. The folder costs the PNG plus the preview's scaling and encoding.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench/RatioReporter.h"
#include "host/clip/ClipCapturing.h"
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/clock/ManualClock.h"

namespace {

using namespace quillmere;

// A screen-like picture: flat areas with edges and word-like marks, not noise (which no encoder shrinks).
const QImage& grab() {
    static const QImage image = [] {
        QImage picture(5120, 2880, QImage::Format_RGB32);
        picture.fill(QColor(245, 245, 247));
        QPainter painter(&picture);
        for (int row = 0; row < 60; ++row) {
            painter.fillRect(200, 100 + row * 44, 3000 + (row * 97) % 1500, 30, QColor(40 + row, 60, 90));
            for (int word = 0; word < 40; ++word)
                painter.fillRect(300 + word * 70, 108 + row * 44, 20 + (word * row) % 45, 12, QColor(20, 20, 20));
        }
        return picture;
    }();
    return image;
}

void plainPng(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screenshot.png"));
    for (auto _ : state) benchmark::DoNotOptimize(grab().save(path, "PNG"));
}

void captureFolder(benchmark::State& state) {
    QTemporaryDir dir;
    platform::FakeAccessibility accessibility;
    accessibility.isTrusted = false;
    platform::ManualClock clock;
    const host::ClipCapturer::Readers readers{accessibility, clock, [&](platform::Millis d) { clock.advance(d); }};
    host::ClipCapturer::Front front{
        platform::FrontApplication{.name = "Viewer", .bundleId = "viewer", .pid = 9, .icon = {}}, 1};
    const std::filesystem::path clips = dir.path().toStdString();
    int round = 0;
    for (auto _ : state) {
        const auto capture =
            host::ClipCapturer::write(front, false, grab(), clips, "CLIP" + std::to_string(round++), readers);
        benchmark::DoNotOptimize(capture.previewPath);
        state.PauseTiming();
        capture.discard();
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    grab();
    benchmark::RegisterBenchmark("plain_png_save", plainPng)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("capture_folder", captureFolder)->Unit(benchmark::kMillisecond);
    return quillmere::bench::runWithRatios(
        argc, argv, [](const quillmere::bench::RatioReporter& r) { r.printRatio("capture_folder", "plain_png_save"); });
}
