// The outbox draining a journal of 1,000, 10,000 and 100,000 entries (every batch answered), with
// the bytes it writes to disk, against one durable write of the starting journal in the same run;
// and 1,000 enqueues arriving together over 10,000 pending entries against the same one write.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/documents/MemoryDefaults.h"
#include "core/documents/WireCoding.h"
#include "core/sync/AsyncSleeper.h"
#include "core/sync/DurableFile.h"
#include "core/sync/Outbox.h"

using namespace quillmere::core;

namespace {

// The real file system, counting the bytes written through it.
class CountingFiles final : public FileOps {
public:
    ssize_t writeSome(int fd, const void* data, std::size_t size) override {
        const ssize_t n = FileOps::writeSome(fd, data, size);
        if (n > 0) written += static_cast<std::size_t>(n);
        return n;
    }
    std::size_t written = 0;
};

// A service that applies every mutation it is sent.
class Applying final : public MutationTransport {
public:
    Task<std::vector<BatchResult>> send(std::vector<Mutation> batch) override {
        std::vector<BatchResult> out;
        out.reserve(batch.size());
        for (const auto& m : batch) out.push_back(BatchResult{m.id, BatchItemStatus::applied, {}, {}, {}});
        co_return out;
    }
};

std::filesystem::path folder() {
    static const auto path = std::filesystem::temp_directory_path() / ("qm-outbox-bench-" + std::to_string(::getpid()));
    return path;
}

OutboxJournal journalOf(int entries) {
    OutboxJournal journal;
    for (int i = 0; i < entries; ++i) {
        Mutation m;
        m.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
        m.verb = MutationVerb::taskPatch;
        m.args = JSONObject{{"task_id", JSONValue("t" + std::to_string(i % 500))},
            {"fields", JSONValue(JSONObject{{"title", JSONValue("Title " + std::to_string(i))}})}};
        m.intent_ts = 1'700'000'000'000 + i;
        m.device_id = "device-1";
        m.seq = i + 1;
        journal.entries.push_back(std::move(m));
    }
    journal.next_seq = entries + 1;
    return journal;
}

const std::string& journalBytes(int entries) {
    static std::map<int, std::string> built;
    auto [it, fresh] = built.try_emplace(entries);
    if (fresh) it->second = wire::encode(journalOf(entries));
    return it->second;
}

struct Rig {
    ManualExecutor executor;
    ManualAsyncSleeper sleeper;
    MemoryDefaults defaults;
    IntentClock clock{defaults};
    Applying transport;
    CountingFiles files;
    std::unique_ptr<Outbox> outbox;

    explicit Rig(const std::filesystem::path& journal) {
        Outbox::Services services{executor, [] { return std::chrono::system_clock::now(); },
            [this] { return sleeper.now(); }, [n = 0]() mutable { return "id-" + std::to_string(++n); },
            [] { return 0.5; }, files};
        outbox = std::make_unique<Outbox>(
            journal, transport, clock, "device-1", [] { return true; }, [](const OutboxEvent&) {}, sleeper, services);
    }
};

// Argument: journal entries. Counter: bytes written per starting journal byte.
void BM_Drain(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const auto journal = folder() / "drain.json";
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeFileDurably(journal, journalBytes(entries), FileOps::system());
        auto rig = std::make_unique<Rig>(journal);
        state.ResumeTiming();
        spawn(rig->outbox->loadAndDrain());
        rig->executor.runPending();
        written = rig->files.written;
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["written_per_journal_byte"] =
        static_cast<double>(written) / static_cast<double>(journalBytes(entries).size());
}
BENCHMARK(BM_Drain)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 1,000 enqueues queued together on top of 10,000 pending entries, the drain held off.
void BM_EnqueueBurst(benchmark::State& state) {
    const auto journal = folder() / "burst.json";
    for (auto _ : state) {
        state.PauseTiming();
        writeFileDurably(journal, journalBytes(10'000), FileOps::system());
        auto rig = std::make_unique<Rig>(journal);
        // Loaded before the clock runs: the burst measures the enqueues and their writes.
        spawn([](Outbox& box) -> Task<void> { co_await box.pendingCount(); }(*rig->outbox));
        rig->executor.runPending();
        state.ResumeTiming();
        for (int i = 0; i < 1'000; ++i) {
            spawn([](Outbox& box, int n) -> Task<void> {
                JSONObject args{{"task_id", JSONValue("t" + std::to_string(n))}};
                co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
            }(*rig->outbox, i));
        }
        rig->executor.runPending();
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EnqueueBurst)->Unit(benchmark::kMillisecond);

// The baseline: one durable write of the starting journal. Argument: journal entries.
void BM_OneJournalWrite(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const auto journal = folder() / "write.json";
    for (auto _ : state) writeFileDurably(journal, journalBytes(entries), FileOps::system());
}
BENCHMARK(BM_OneJournalWrite)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::create_directories(folder());
    const int rc = quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        for (const char* n : {"1000", "10000", "100000"})
            r.printRatio(std::string("BM_Drain/") + n, std::string("BM_OneJournalWrite/") + n);
        r.printRatio("BM_EnqueueBurst", "BM_OneJournalWrite/10000");
        // Linear growth: ten times the entries costs about ten times.
        r.printRatio("BM_Drain/10000", "BM_Drain/1000");
        r.printRatio("BM_Drain/100000", "BM_Drain/10000");
        // Bytes one drain writes against the size of the journal it started from.
        for (const int n : {1'000, 10'000, 100'000}) {
            const std::string name = "BM_Drain/" + std::to_string(n);
            const auto perByte = r.medianCounter(name, "written_per_journal_byte");
            if (!perByte) continue;
            const double size = static_cast<double>(journalBytes(n).size());
            r.printFigureRatio(name + " bytes written", std::to_string(static_cast<long long>(*perByte * size)) + " B",
                "journal " + std::to_string(static_cast<long long>(size)) + " B", *perByte);
        }
    });
    std::filesystem::remove_all(folder());
    return rc;
}
