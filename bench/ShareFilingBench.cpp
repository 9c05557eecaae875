// Filing one large file from the share sheet into the spool against copying the same file with the
// kernel (the least a filing can cost); beside the time, the sheet's peak memory growth as a ratio to
// the file size. The file is as large as one field envelope seals (64 MiB): the spool takes files of
// up to 200 MiB, but the envelope refuses more than that on its own.
#include "bench/RatioReporter.h"
#include "crypto/CryptoFormat.h"
#include "host/shares/MacShareBox.h"
#include "platform/clock/ManualClock.h"
#include "platform/images/QtImageCodec.h"
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/MemoryKeychain.h"
#include "share-extension/MacSheet.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

using namespace quillmere;

namespace {

constexpr std::int64_t kFileBytes = quillmere::crypto::CryptoFormat::maxPlaintext;

std::int64_t statusBytes(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == std::string(name) + ":") {
            std::int64_t kib = 0;
            in >> kib;
            return kib * 1024;
        }
        std::getline(in, key);
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("qm-filing-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Random bytes, so no page of the file is shared or compressed away.
        std::ofstream out(dir / "big.bin", std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 16);
        for (std::int64_t written = 0; written < kFileBytes; written += std::int64_t(block.size() * 8)) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
        place = {dir / "data", &keychain, std::string("G")};
        const auto box = host::MacShareBox::open(place, "u", "h", true);
        box.writeActive();
        box.writeTasks({});
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    platform::MemoryKeychain keychain;
    // The sheet reads the keyring through its worker, as the program does.
    platform::KeychainQueue keyring{std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), &keychain)};
    host::ShareBoxPlace place;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void copyFile(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::filesystem::copy_file(
            f.dir / "big.bin", f.dir / "copy.bin", std::filesystem::copy_options::overwrite_existing);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::filesystem::remove(f.dir / "copy.bin");
    }
}

void fileShare(benchmark::State& state) {
    auto& f = fixture();
    platform::ManualClock clock;
    const platform::QtImageCodec codec;
    double growth = 0;
    for (auto _ : state) {
        share::MacSheet sheet(f.place, f.keyring, clock, codec);
        share::ShareAttachment file;
        file.types = {share::ShareInput::urlType};
        file.file = f.dir / "big.bin";
        resetPeak();
        const auto before = statusBytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        sheet.load({.attachments = {file}});
        // The box opens once the keyring's worker has answered.
        while (sheet.reading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sheet.save();
        // The record is filed on a worker; its end comes back through the event loop.
        while (sheet.saving())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        growth = std::max<double>(growth, static_cast<double>(statusBytes("VmHWM") - before));
        if (!sheet.saved()) state.SkipWithError("the share was not filed");
        const auto box = host::MacShareBox::fromActive(f.place);
        for (const auto& record : box.spool().records()) box.spool().acknowledge(record);
    }
    state.counters["memory_ratio"] = growth / static_cast<double>(kFileBytes);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("copy_64MiB", copyFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("file_share_64MiB", fileShare)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("file_share_64MiB", "copy_64MiB");
        if (auto memory = r.medianCounter("file_share_64MiB", "memory_ratio"))
            r.printFigureRatio(
                "file_share_64MiB peak memory growth", "peak memory growth", "file size (64 MiB)", *memory);
    });
}
