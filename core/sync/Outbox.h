#pragma once
// The durable queue of a client's writes to the board. Every change becomes one numbered, stamped
// Mutation that is journaled to a file before anything else happens, announced to the one listener,
// and sent to the service in batches of at most BATCH_MAX through the client's MutationTransport,
// with verdicts, accepted stops and a capped random back-off.
//
// Operations run one at a time on the outbox's SerialExecutor; each gives the outbox up only while it
// waits on the transport or the sleeper, so an enqueue during a send joins the next batch. The outbox
// must be destroyed on its executor (or once the executor is idle), its own listener included;
// waits still pending then end without touching it, and so does an operation whose event the
// listener answered by destroying it.
#include "core/documents/Mutation.h"
#include "core/sync/DurableFile.h"
#include "core/sync/IntentClock.h"
#include "core/sync/AsyncSleeper.h"
#include "core/sync/Task.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::core {

// A batch that was not delivered (no answer, a reset, a cut-off reply, a time-out).
class TransportError : public std::runtime_error {
public:
    explicit TransportError(std::string reason) : std::runtime_error(reason), reason_(std::move(reason)) { }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// The sender of batches, supplied by the embedding client. send gets 1 to BATCH_MAX mutations in
// ascending seq and answers one verdict per mutation the service judged; it throws TransportError
// when the batch was not delivered and any other error for a refused one.
class MutationTransport {
public:
    virtual ~MutationTransport() = default;
    virtual Task<std::vector<BatchResult>> send(std::vector<Mutation> batch) = 0;
};

// A queued mutation with the service's verdict on it, as the client keeps it for the overlay.
struct PendingMutation {
    Mutation mutation{};
    std::optional<BatchItemStatus> acked{};
    std::optional<std::int64_t> ackAt{};

    const std::string& id() const noexcept { return mutation.id; }
    MutationVerb verb() const noexcept { return mutation.verb; }
    bool operator==(const PendingMutation&) const = default;
};

namespace OutboxEvents {
struct PendingAdded {
    Mutation mutation;
    bool operator==(const PendingAdded&) const = default;
};
struct PendingAddedAll {
    std::vector<Mutation> mutations;
    bool operator==(const PendingAddedAll&) const = default;
};
struct Acked {
    BatchResult result;
    bool operator==(const Acked&) const = default;
};
struct TransportFailure {
    bool operator==(const TransportFailure&) const = default;
};
struct TransportSuccess {
    bool operator==(const TransportSuccess&) const = default;
};
}  // namespace OutboxEvents

using OutboxEvent = std::variant<OutboxEvents::PendingAdded, OutboxEvents::PendingAddedAll, OutboxEvents::Acked,
    OutboxEvents::TransportFailure, OutboxEvents::TransportSuccess>;

// The journal file's record: one JSON object with sorted keys.
struct OutboxJournal {
    std::int64_t next_seq = 1;
    std::vector<Mutation> entries{};
    std::optional<std::vector<std::string>> appliedStops{};

    bool operator==(const OutboxJournal&) const = default;

    static auto wireFields() {
        using namespace wire;
        return fields(required("next_seq", &OutboxJournal::next_seq), required("entries", &OutboxJournal::entries),
            optional("appliedStops", &OutboxJournal::appliedStops));
    }
};

// Reads journal bytes leniently: an entry that does not decode (a verb of a newer client) costs only
// that entry (droppedEntries is set), entries come in ascending seq, and next_seq stays above every
// loaded seq. None when the bytes are not a journal at all.
struct LoadedJournal {
    OutboxJournal journal;
    bool droppedEntries = false;
};
std::optional<LoadedJournal> readOutboxJournal(std::string_view bytes);

// How long a failed batch waits before the next pass: attempts is the count after the failure,
// unit a draw in [0, 1). A TransportError waits the draw scaled to min(2^min(attempts, 5), 30) s;
// other errors wait 10 s on the first three failures and the longer of the draw and 10 s after.
std::chrono::milliseconds outboxBackoff(std::int64_t attempts, double unit, bool transportError);

// A draw in [0, 1) from 53 bits of the secure random source; never 1.
double secureUnitRandom();

class Outbox {
public:
    // The services the outbox is given besides the Part's own arguments.
    struct Services {
        SerialExecutor& executor;
        std::function<std::chrono::system_clock::time_point()> wallClock;
        std::function<std::chrono::milliseconds()> monotonicClock;
        std::function<std::string()> newId;  // a fresh lower-case UUID
        std::function<double()> random;      // a draw in [0, 1), never 1
        FileOps& files;
    };

    Outbox(std::filesystem::path journalURL, MutationTransport& transport, IntentClock& clock, std::string deviceId,
        std::function<bool()> isReady, std::function<void(const OutboxEvent&)> events, AsyncSleeper& sleeper,
        Services services);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    Task<void> loadAndDrain();
    Task<Mutation> enqueue(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intentTs = std::nullopt);
    Task<std::vector<Mutation>> enqueueAll(std::vector<std::pair<MutationVerb, JSONObject>> pairs);
    std::int64_t now();
    Task<void> registerLazy(std::string id, std::string title, std::string home);
    Task<void> unregisterLazy(std::string id);
    Task<bool> isCreatePending(std::string taskId);
    Task<bool> waitUntilCreated(std::string taskId, std::chrono::milliseconds timeout);
    Task<std::size_t> pendingCount();
    Task<void> discardAll();
    Task<void> confirmStops(std::set<std::string> ids);
    Task<void> triggerDrain(std::chrono::milliseconds after);

    // The read-through times of the taskRead mutations queued in a journal file, without an outbox.
    static std::map<std::string, std::int64_t, std::less<>> queuedReads(const std::filesystem::path& journalURL);

    // For tests and diagnostics: consecutive failed drain attempts.
    std::int64_t attempts() const noexcept { return attempts_; }

private:
    void load();
    void writeJournal();
    void writeDrainChanges();
    Task<void> storeGroup(std::uint64_t ticket);
    std::vector<std::pair<MutationVerb, JSONObject>> expand(std::vector<std::pair<MutationVerb, JSONObject>> pairs);
    Mutation makeMutation(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intentTs);
    bool hasCreate(const std::string& taskId) const;
    void scheduleDrain(std::chrono::milliseconds after);
    Task<void> delayedDrain(std::chrono::milliseconds after, std::weak_ptr<int> alive);
    Task<void> drain(std::weak_ptr<int> alive);
    std::vector<Mutation> nextBatch(const std::set<std::string>& sentThisPass) const;
    // These two, and emit, answer false when the listener destroyed the outbox: the caller then
    // touches nothing of it.
    [[nodiscard]] bool handleResults(const std::vector<Mutation>& batch, const std::vector<BatchResult>& results);
    void handleFailure(bool transportError);
    [[nodiscard]] bool emit(const OutboxEvent& event);

    std::filesystem::path journalURL_;
    MutationTransport& transport_;
    IntentClock& clock_;
    std::string deviceId_;
    std::function<bool()> isReady_;
    // Shared, so that a call still running when the listener destroys the outbox keeps its closure.
    std::shared_ptr<const std::function<void(const OutboxEvent&)>> events_;
    AsyncSleeper& sleeper_;
    Services services_;

    OutboxJournal journal_{};
    // A drain settles entries from the front of the journal batch after batch. They are left dead at
    // its front, behind this count, and removed in one pass before anything else reads the journal,
    // so a long queue does not move its whole tail for every batch.
    std::size_t dead_ = 0;
    void compact();
    bool loaded_ = false;
    std::map<std::string, JSONObject> lazy_;
    bool retired_ = false;
    std::int64_t attempts_ = 0;
    bool drainScheduled_ = false;
    bool draining_ = false;
    // Enqueues whose entries are in memory, counted; how many of them the last journal write held,
    // and how that write ended. An enqueue is answered once a write holding it has ended.
    std::uint64_t appended_ = 0;
    std::uint64_t writtenThrough_ = 0;
    std::exception_ptr lastWriteError_;
    // The drain changed the journal since it was last written; a pass writes it once, at its end.
    bool drainChanged_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quillmere::core
