// The outbox benches' rig: a journal of any number of entries (each a task patch with its own
// mutation id), a service that applies everything it is sent, and the real file system counting the
// bytes written through it. Shared by the timed bench and the one that counts heap work.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/documents/MemoryDefaults.h"
#include "core/documents/WireCoding.h"
#include "core/sync/AsyncSleeper.h"
#include "core/sync/DurableFile.h"
#include "core/sync/Outbox.h"

namespace quillmere::bench::outbox {

using namespace quillmere::core;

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
        ++batches;
        std::vector<BatchResult> out;
        out.reserve(batch.size());
        for (const auto& m : batch) out.push_back(BatchResult{m.id, BatchItemStatus::applied, {}, {}, {}});
        co_return out;
    }
    std::size_t batches = 0;
};

inline std::filesystem::path folder() {
    static const auto path = std::filesystem::temp_directory_path() / ("qm-outbox-bench-" + std::to_string(::getpid()));
    return path;
}

inline OutboxJournal journalOf(int entries) {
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

inline const std::string& journalBytes(int entries) {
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
    // The outbox's readiness: false holds every drain pass off.
    bool ready = true;
    std::unique_ptr<Outbox> outbox;

    explicit Rig(const std::filesystem::path& journal) {
        Outbox::Services services{executor, [] { return std::chrono::system_clock::now(); },
            [this] { return sleeper.now(); }, [n = 0]() mutable { return "id-" + std::to_string(++n); },
            [] { return 0.5; }, files};
        outbox = std::make_unique<Outbox>(
            journal, transport, clock, "device-1", [this] { return ready; }, [](const OutboxEvent&) {}, sleeper,
            services);
    }
};

}  // namespace quillmere::bench::outbox
