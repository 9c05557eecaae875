// A 200 MiB share delivered to the loopback cloud, against posting the same file raw over the same
// loopback in the same run. Reports the delivery's time as a ratio to the raw post, and its peak
// memory growth (VmHWM) as a ratio to the file size: the body is streamed from disk, never held.
#include "bench/RatioReporter.h"
#include "core/share-delivery/ShareDelivery.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackTransport.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace quillmere;

namespace {

constexpr std::int64_t kFileBytes = 200ll << 20;

// A status line of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::int64_t statusBytes(const char* name) {
    // A line looks like "VmRSS: 2048 kB": the label is read with its colon, then the number, which
    // the kernel gives in KiB, so this one returns 2,097,152.
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == std::string(name) + ":") {
            std::int64_t kib = 0;
            in >> kib;
            return kib * 1024;
        }
        // Drops the rest of a line that didn't match, so the next read starts at a label; key
        // serves only as scratch space. When the label never turns up, or the file can't be
        // opened, the result is 0.
        std::getline(in, key);
    }
    return 0;
}

// The peak set anew from the current size, so growth is measured from here (Linux 4.0+).
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // The stream is flushed when it goes out of scope, so the reset has been written by the time
    // the function returns.
    clear << "5";
}

struct Fixture {
    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("qm-share-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        { std::ofstream(dir / "F1", std::ios::binary); }
        // Growing the empty file leaves it reading as zeros without writing 200 MiB during setup.
        std::filesystem::resize_file(dir / "F1", kFileBytes);
        tokens = cloud.issueTokens("u1");
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    testing::LoopbackCloud cloud;
    testing::LoopbackTransport transport;
    testing::LoopbackCloud::IssuedTokens tokens;
    std::filesystem::path dir;
};

// Builds the item, plan and session before the clock starts, so only deliver() is timed. Each
// round passes its own string to plan(): u0, u1 and so on.
double deliverOnce(Fixture& f, int round) {
    core::ShareQueueItem item;
    item.id = "S";
    item.title = "Bench";
    item.taskId = "T";
    item.attachments = std::vector<core::ShareStagedFile>{{"F1", "big.bin", "application/octet-stream", false}};
    auto plan = core::ShareDelivery::plan(item, "u" + std::to_string(round), false, std::chrono::system_clock::now());
    core::ShareSession session(f.transport);
    session.storageBase = f.cloud.origin();
    core::ShareDeliveryEnv env;
    env.apiBase = f.cloud.origin();
    env.bucket = "b";
    env.deviceId = "mac-share";
    env.idToken = [&](bool) { return f.tokens.idToken; };
    // Returns the mutation unchanged, so the figure holds no sealing cost.
    env.seal = [](const core::Mutation& m) { return m; };
    const auto start = std::chrono::steady_clock::now();
    core::ShareDelivery::deliver(item, plan, env,
        [&](const core::ShareStagedFile& s) { return std::optional(f.dir / s.file); }, session, {}, {});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends the same file with the same token as the delivery. The body is given as a path, so this
// function never loads the file itself.
double postRawOnce(Fixture& f) {
    core::HTTPRequest request;
    request.method = "POST";
    request.url = f.cloud.origin() + "/v0/b/b/o?name=raw";
    request.headers = {{"Authorization", "Firebase " + f.tokens.idToken}, {"Content-Type", "application/octet-stream"}};
    request.body = f.dir / "F1";
    const auto start = std::chrono::steady_clock::now();
    auto answer = f.transport.send(request);
    benchmark::DoNotOptimize(answer);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Fixture& fixture() {
    static Fixture f;
    return f;
}

void rawPost(benchmark::State& state) {
    // The first call builds the fixture inside the loop, but only the seconds handed to
    // SetIterationTime count, so setup stays out of the result.
    for (auto _ : state) state.SetIterationTime(postRawOnce(fixture()));
    fixture().cloud.clearRequests();
}

void delivery(benchmark::State& state) {
    // Static because the function is entered anew for each repetition; a local counter would start
    // again at 0 and repeat the round's string.
    static int round = 0;
    double growth = 0;
    for (auto _ : state) {
        // The order matters: reset the peak, read the current size, deliver, then read the peak.
        // Both figures cover the whole process, so memory the loopback cloud takes here counts
        // too.
        resetPeak();
        const auto before = statusBytes("VmRSS");
        state.SetIterationTime(deliverOnce(fixture(), round++));
        growth = std::max<double>(growth, static_cast<double>(statusBytes("VmHWM") - before));
        // Cleared after the peak is read and outside the timed span, so it affects neither figure
        // of this round.
        fixture().cloud.clearRequests();
    }
    // The largest growth of the iterations over the file size: 20 MiB of growth would give 0.10,
    // while holding the whole body would give about 1.
    state.counters["memory_ratio"] = growth / static_cast<double>(kFileBytes);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("raw_post_200MiB", rawPost)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // One transfer per repetition, timed by the value set by hand; the spread and median come from
    // the repetitions.
    benchmark::RegisterBenchmark("deliver_200MiB", delivery)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("deliver_200MiB", "raw_post_200MiB");
        // Empty when a filter left the delivery out, and then no memory row is printed.
        if (auto memory = r.medianCounter("deliver_200MiB", "memory_ratio"))
            r.printFigureRatio(
                "deliver_200MiB peak memory growth", "peak memory growth", "file size (200 MiB)", *memory);
    });
}
