#include "core/sync/Outbox.h"

#include "core/board/Unread.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/SecureRandom.h"
#include "core/documents/WireCoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quillmere::core {

using namespace std::chrono_literals;

namespace {

// The stored journal as read: entries kept as JSON so that one bad entry can be passed over.
struct StoredJournal {
    std::int64_t next_seq = 1;
    JSONArray entries{};
    std::optional<std::vector<std::string>> appliedStops{};

    static auto wireFields() {
        using namespace wire;
        return fields(required("next_seq", &StoredJournal::next_seq), required("entries", &StoredJournal::entries),
            optional("appliedStops", &StoredJournal::appliedStops));
    }
};

bool contains(const std::optional<std::vector<std::string>>& list, const std::string& id) {
    return list && std::find(list->begin(), list->end(), id) != list->end();
}

}  // namespace

std::chrono::milliseconds outboxBackoff(std::int64_t attempts, double unit, bool transportError) {
    const std::int64_t exponent = std::clamp<std::int64_t>(attempts, 0, 5);
    const double boundMs = std::min(static_cast<double>(std::int64_t{1} << exponent), 30.0) * 1000.0;
    const double u = std::isfinite(unit) ? std::clamp(unit, 0.0, std::nextafter(1.0, 0.0)) : 0.0;
    const auto drawn = std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(u * boundMs)));
    if (transportError) return drawn;
    if (attempts <= 3) return 10s;
    return std::max<std::chrono::milliseconds>(drawn, 10s);
}

double secureUnitRandom() {
    std::array<unsigned char, 8> bytes{};
    fillSecureRandom(bytes);
    std::uint64_t bits = 0;
    for (unsigned char b : bytes) bits = (bits << 8) | b;
    return static_cast<double>(bits >> 11) * 0x1p-53;
}

Outbox::Outbox(std::filesystem::path journalURL, MutationTransport& transport, IntentClock& clock, std::string deviceId,
    std::function<bool()> isReady, std::function<void(const OutboxEvent&)> events, AsyncSleeper& sleeper,
    Services services)
    : journalURL_(std::move(journalURL)), transport_(transport), clock_(clock), deviceId_(std::move(deviceId)),
      isReady_(std::move(isReady)),
      events_(events ? std::make_shared<const std::function<void(const OutboxEvent&)>>(std::move(events)) : nullptr),
      sleeper_(sleeper), services_(std::move(services)) { }

Outbox::~Outbox() = default;

// ---- the journal ------------------------------------------------------------------------------

std::optional<LoadedJournal> readOutboxJournal(std::string_view bytes) {
    StoredJournal stored;
    try {
        stored = wire::decode<StoredJournal>(bytes);
    } catch (const CoreError&) {
        return std::nullopt;
    }
    LoadedJournal out;
    out.journal.next_seq = stored.next_seq;
    out.journal.appliedStops = std::move(stored.appliedStops);
    out.journal.entries.reserve(stored.entries.size());
    for (auto& entry : stored.entries) {
        try {
            out.journal.entries.push_back(wire::fromJSON<Mutation>(entry));
        } catch (const CoreError&) {
            out.droppedEntries = true;
        }
        // Each entry's tree is let go once read, so its memory serves the entries still to come.
        entry = JSONValue();
    }
    auto& entries = out.journal.entries;
    // A journal this outbox wrote is already in order; only another writer's needs the sort.
    const auto bySeq = [](const Mutation& a, const Mutation& b) { return a.seq < b.seq; };
    if (!std::is_sorted(entries.begin(), entries.end(), bySeq)) std::stable_sort(entries.begin(), entries.end(), bySeq);
    if (!entries.empty() && entries.back().seq >= out.journal.next_seq) {
        const std::int64_t last = entries.back().seq;
        out.journal.next_seq = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
    }
    return out;
}

void Outbox::load() {
    if (loaded_) return;
    loaded_ = true;
    const auto bytes = readWholeFile(journalURL_);
    if (!bytes) return;
    auto loaded = readOutboxJournal(*bytes);
    if (!loaded) {
        // The queue starts empty, but what the file held is kept beside it for a person to look at.
        moveAside(journalURL_, services_.files);
        return;
    }
    if (loaded->droppedEntries) {
        try {
            writeFileDurably(journalURL_.parent_path() / (journalURL_.filename().string() + ".unreadable-entries"),
                *bytes, services_.files);
        } catch (const std::exception&) {
            // Keeping the copy is a courtesy; the queue goes on without it.
        }
    }
    journal_ = std::move(loaded->journal);
}

void Outbox::compact() {
    if (dead_ == 0) return;
    auto& entries = journal_.entries;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(dead_));
    dead_ = 0;
}

void Outbox::writeJournal() {
    compact();
    const std::uint64_t covering = appended_;
    if (retired_) {
        writtenThrough_ = covering;
        lastWriteError_ = nullptr;
        return;
    }
    drainChanged_ = false;
    try {
        writeFileDurably(journalURL_, wire::encode(journal_), services_.files);
    } catch (...) {
        drainChanged_ = true;
        writtenThrough_ = covering;
        lastWriteError_ = std::current_exception();
        throw;
    }
    writtenThrough_ = covering;
    lastWriteError_ = nullptr;
}

void Outbox::writeDrainChanges() {
    if (!drainChanged_) return;
    try {
        writeJournal();
    } catch (const std::exception&) {
        // The in-memory journal stays the truth; the next successful write stores it.
    }
}

// The second half of an enqueue. The enqueues already waiting on the executor add their entries
// first, so one durable write stores them all; each is answered with how the latest write that
// held it ended. Throws when the outbox went away before its entries were stored.
Task<void> Outbox::storeGroup(std::uint64_t ticket) {
    std::weak_ptr<int> alive = alive_;
    // Taken before the wait: the outbox may be gone when it ends.
    SerialExecutor& executor = services_.executor;
    co_await on(executor);
    if (alive.expired()) throw std::runtime_error("the outbox closed before the mutation was stored");
    if (writtenThrough_ < ticket) {
        try {
            writeJournal();
        } catch (...) {
            // Reported below, to every enqueue the write held.
        }
    }
}

bool Outbox::emit(const OutboxEvent& event) {
    if (!events_) return true;
    const std::weak_ptr<int> alive = alive_;
    // The listener may destroy the outbox; its own copy keeps the closure alive until it returns.
    const auto listener = events_;
    (*listener)(event);
    return !alive.expired();
}

// ---- queueing ---------------------------------------------------------------------------------

Mutation Outbox::makeMutation(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intentTs) {
    Mutation m;
    m.id = services_.newId();
    m.verb = verb;
    m.args = std::move(args);
    m.intent_ts = intentTs ? *intentTs : now();
    m.device_id = deviceId_;
    m.seq = journal_.next_seq;
    if (journal_.next_seq < std::numeric_limits<std::int64_t>::max()) ++journal_.next_seq;
    return m;
}

std::vector<std::pair<MutationVerb, JSONObject>> Outbox::expand(
    std::vector<std::pair<MutationVerb, JSONObject>> pairs) {
    std::vector<std::pair<MutationVerb, JSONObject>> out;
    out.reserve(pairs.size());
    for (auto& [verb, args] : pairs) {
        if (!lazy_.empty() && verb != MutationVerb::taskCreate && !args.empty()) {
            if (const auto* taskId = stringMember(args, "task_id")) {
                if (auto it = lazy_.find(*taskId); it != lazy_.end()) {
                    out.emplace_back(MutationVerb::taskCreate, JSONObject{{"task", JSONValue(std::move(it->second))}});
                    lazy_.erase(it);
                }
            }
        }
        out.emplace_back(verb, std::move(args));
    }
    return out;
}

Task<Mutation> Outbox::enqueue(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intentTs) {
    co_await on(services_.executor);
    load();
    std::vector<std::pair<MutationVerb, JSONObject>> single;
    single.emplace_back(verb, std::move(args));
    auto pairs = expand(std::move(single));

    std::vector<Mutation> made;
    // A deferred create carries the caller's intent time too, so the create never looks later than
    // the change that needed it.
    const auto stamp = intentTs ? intentTs : std::optional<std::int64_t>(now());
    for (auto& [v, a] : pairs) made.push_back(makeMutation(v, std::move(a), stamp));
    journal_.entries.insert(journal_.entries.end(), made.begin(), made.end());

    co_await storeGroup(++appended_);
    const std::exception_ptr writeError = lastWriteError_;
    // The mutation lives in memory even when the write failed: the client hears of it, and a drain
    // sends it, so no verdict ever names a mutation the client never saw.
    const bool stays =
        made.size() == 1 ? emit(OutboxEvents::PendingAdded{made.front()}) : emit(OutboxEvents::PendingAddedAll{made});
    if (stays) scheduleDrain(0ms);
    if (writeError) std::rethrow_exception(writeError);
    co_return made.back();
}

Task<std::vector<Mutation>> Outbox::enqueueAll(std::vector<std::pair<MutationVerb, JSONObject>> pairs) {
    co_await on(services_.executor);
    load();
    auto expanded = expand(std::move(pairs));
    std::vector<Mutation> made;
    made.reserve(expanded.size());
    for (auto& [v, a] : expanded) made.push_back(makeMutation(v, std::move(a), std::nullopt));
    journal_.entries.insert(journal_.entries.end(), made.begin(), made.end());
    co_await storeGroup(++appended_);
    const std::exception_ptr writeError = lastWriteError_;
    if (emit(OutboxEvents::PendingAddedAll{made})) scheduleDrain(0ms);
    if (writeError) std::rethrow_exception(writeError);
    co_return made;
}

std::int64_t Outbox::now() { return clock_.now(services_.wallClock()); }

Task<void> Outbox::registerLazy(std::string id, std::string title, std::string home) {
    co_await on(services_.executor);
    lazy_.insert_or_assign(id,
        JSONObject{{"id", JSONValue(id)}, {"title", JSONValue(std::move(title))}, {"parent_id", JSONValue::null()},
            {"home", JSONValue(std::move(home))}});
}

Task<void> Outbox::unregisterLazy(std::string id) {
    co_await on(services_.executor);
    lazy_.erase(id);
}

bool Outbox::hasCreate(const std::string& taskId) const {
    for (std::size_t i = dead_; i < journal_.entries.size(); ++i) {
        const Mutation& m = journal_.entries[i];
        if (m.verb != MutationVerb::taskCreate) continue;
        const auto it = m.args.find("task");
        if (it == m.args.end()) continue;
        const auto* task = it->second.objectValue();
        if (!task) continue;
        const auto id = task->find("id");
        if (id != task->end() && id->second.stringValue() && *id->second.stringValue() == taskId) return true;
    }
    return false;
}

Task<bool> Outbox::isCreatePending(std::string taskId) {
    co_await on(services_.executor);
    load();
    co_return hasCreate(taskId);
}

Task<bool> Outbox::waitUntilCreated(std::string taskId, std::chrono::milliseconds timeout) {
    co_await on(services_.executor);
    const auto start = services_.monotonicClock();
    const auto deadline =
        timeout > std::chrono::milliseconds::max() - start ? std::chrono::milliseconds::max() : start + timeout;
    std::weak_ptr<int> alive = alive_;
    // Taken before the first wait: the outbox may be gone when a wait ends.
    SerialExecutor& executor = services_.executor;
    for (;;) {
        load();
        if (!hasCreate(taskId)) co_return true;
        if (services_.monotonicClock() >= deadline) co_return false;
        scheduleDrain(0ms);
        co_await sleepFor(sleeper_, 100ms);
        co_await on(executor);
        if (alive.expired()) co_return false;
    }
}

Task<std::size_t> Outbox::pendingCount() {
    co_await on(services_.executor);
    load();
    co_return journal_.entries.size() - dead_;
}

Task<void> Outbox::discardAll() {
    co_await on(services_.executor);
    retired_ = true;
    loaded_ = true;
    journal_ = OutboxJournal{};
    dead_ = 0;
    // The journal holds mutation arguments (message texts, share keys): none of its copies, the
    // temporary ones of an interrupted write and the ones kept as unreadable included, stays.
    removeAllCopies(journalURL_, services_.files);
}

Task<void> Outbox::loadAndDrain() {
    co_await on(services_.executor);
    load();
    compact();
    // Indexed, not iterated: an event may end the outbox, and then nothing of it is read again.
    for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
        const Mutation& m = journal_.entries[i];
        if (!emit(OutboxEvents::PendingAdded{m})) co_return;
        if (contains(journal_.appliedStops, m.id) &&
            !emit(OutboxEvents::Acked{
                BatchResult{m.id, BatchItemStatus::applied, std::nullopt, std::nullopt, std::nullopt}}))
            co_return;
    }
    if (!journal_.entries.empty()) scheduleDrain(0ms);
}

std::map<std::string, std::int64_t, std::less<>> Outbox::queuedReads(const std::filesystem::path& journalURL) {
    const auto bytes = readWholeFile(journalURL);
    if (!bytes) return {};
    const auto loaded = readOutboxJournal(*bytes);
    if (!loaded) return {};
    return Unread::reads(loaded->journal.entries);
}

// ---- the drain --------------------------------------------------------------------------------

Task<void> Outbox::triggerDrain(std::chrono::milliseconds after) {
    co_await on(services_.executor);
    scheduleDrain(after);
}

void Outbox::scheduleDrain(std::chrono::milliseconds after) {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    spawn(delayedDrain(after, alive_));
}

Task<void> Outbox::delayedDrain(std::chrono::milliseconds after, std::weak_ptr<int> alive) {
    // Taken before the wait: the outbox may be gone when it ends.
    SerialExecutor& executor = services_.executor;
    if (after > 0ms) {
        try {
            co_await sleepFor(sleeper_, after);
        } catch (const SleepCancelled&) {
            co_return;
        }
    }
    co_await on(executor);
    if (alive.expired()) co_return;
    co_await drain(alive);
}

std::vector<Mutation> Outbox::nextBatch(const std::set<std::string>& sentThisPass) const {
    std::vector<Mutation> batch;
    for (std::size_t i = dead_; i < journal_.entries.size(); ++i) {
        const Mutation& m = journal_.entries[i];
        if (batch.size() == BATCH_MAX) break;
        if (contains(journal_.appliedStops, m.id) || sentThisPass.contains(m.id)) continue;
        batch.push_back(m);
    }
    return batch;
}

Task<void> Outbox::drain(std::weak_ptr<int> alive) {
    drainScheduled_ = false;
    if (draining_ || retired_ || (isReady_ && !isReady_())) co_return;
    draining_ = true;
    load();
    // Taken before the first send: the outbox may be gone when an answer comes.
    SerialExecutor& executor = services_.executor;
    // Within one pass a mutation goes out once: one the service leaves without a verdict waits for
    // the next pass instead of being sent again at once, without end.
    std::set<std::string> sent;
    for (;;) {
        // Nothing goes out before the journal holds it: the enqueues queued behind this pass (or
        // during its last send) are stored first, in one write, as their own shared write would
        // have stored them. A mutation the service applied that a crash then lost here would leave
        // its sequence number to be given again. A failed write is the enqueues' error, as theirs
        // would have been; the mutations still go, since they live in memory.
        if (writtenThrough_ < appended_) {
            try {
                writeJournal();
            } catch (...) { }
        }
        auto batch = nextBatch(sent);
        if (batch.empty()) {
            const bool unanswered =
                std::any_of(journal_.entries.begin() + static_cast<std::ptrdiff_t>(dead_), journal_.entries.end(),
                    [&](const Mutation& m) { return sent.contains(m.id) && !contains(journal_.appliedStops, m.id); });
            writeDrainChanges();
            if (unanswered) {
                ++attempts_;
                scheduleDrain(outboxBackoff(attempts_, services_.random(), true));
            } else {
                attempts_ = 0;
            }
            draining_ = false;
            co_return;
        }
        for (const auto& m : batch) sent.insert(m.id);

        std::vector<BatchResult> results;
        bool failed = false;
        bool transportError = false;
        try {
            results = co_await transport_.send(batch);
        } catch (const TransportError&) {
            failed = true;
            transportError = true;
        } catch (...) {
            failed = true;
        }
        co_await on(executor);
        if (alive.expired()) co_return;
        if (failed) {
            handleFailure(transportError);
            co_return;
        }
        // A listener that destroyed the outbox ends the pass here.
        if (!handleResults(batch, results)) co_return;
    }
}

void Outbox::handleFailure(bool transportError) {
    writeDrainChanges();
    // The pass is over before the listener hears of it, so a listener that destroys the outbox
    // leaves nothing half done.
    ++attempts_;
    draining_ = false;
    const auto wait = outboxBackoff(attempts_, services_.random(), transportError);
    if (transportError && !emit(OutboxEvents::TransportFailure{})) return;
    scheduleDrain(wait);
}

bool Outbox::handleResults(const std::vector<Mutation>& batch, const std::vector<BatchResult>& results) {
    if (!emit(OutboxEvents::TransportSuccess{})) return false;
    std::set<std::string> answered;
    for (const auto& r : results) answered.insert(r.mutation_id);

    for (const auto& r : results) {
        if (!r.detail) continue;
        const auto it = r.detail->find("intent_ts");
        if (it == r.detail->end()) continue;
        const auto number = it->second.doubleValue();
        if (!number) continue;
        // A time that is not a finite number in the 64-bit range is no time; the stop keeps its own.
        const auto whole = toInt64(*number, IntRounding::towardZero);
        if (!whole) continue;
        auto entry = std::find_if(journal_.entries.begin() + static_cast<std::ptrdiff_t>(dead_), journal_.entries.end(),
            [&](const Mutation& m) { return m.id == r.mutation_id && m.verb == MutationVerb::agentStop; });
        if (entry != journal_.entries.end()) entry->intent_ts = *whole;
    }

    std::set<std::string> appliedStops;
    for (const auto& m : batch) {
        if (m.verb != MutationVerb::agentStop) continue;
        const bool taken = std::any_of(results.begin(), results.end(),
            [&](const BatchResult& r) { return r.mutation_id == m.id && r.status != BatchItemStatus::invalid; });
        if (taken) appliedStops.insert(m.id);
    }
    if (!appliedStops.empty() || journal_.appliedStops) {
        auto& stored = journal_.appliedStops ? *journal_.appliedStops : journal_.appliedStops.emplace();
        for (const auto& id : appliedStops)
            if (std::find(stored.begin(), stored.end(), id) == stored.end()) stored.push_back(id);
    }

    const auto settled = [&](const Mutation& m) { return answered.contains(m.id) && !appliedStops.contains(m.id); };
    std::set<std::string> inBatch;
    for (const auto& m : batch) inBatch.insert(m.id);
    auto& entries = journal_.entries;
    if (std::all_of(answered.begin(), answered.end(), [&](const std::string& id) { return inBatch.contains(id); })) {
        // The batch came from the front of the journal, so only the live entries up to its last one
        // are looked at; those still waiting move, in order, to the end of that stretch and the
        // settled ones stay dead before them. A long queue costs each batch its own size.
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(dead_);
        auto end = first;
        for (std::size_t seen = 0; end != entries.end() && seen < inBatch.size(); ++end)
            if (inBatch.contains(end->id)) ++seen;
        auto kept = end;
        for (auto it = end; it != first;) {
            --it;
            if (settled(*it)) continue;
            --kept;
            if (kept != it) *kept = std::move(*it);
        }
        dead_ = static_cast<std::size_t>(kept - entries.begin());
    } else {
        compact();
        std::erase_if(entries, settled);
    }
    // Stored once at the end of the pass: a kill before that sends these again, and their ids make
    // the service take each once.
    drainChanged_ = true;

    for (const auto& r : results) {
        if (appliedStops.contains(r.mutation_id) && r.status == BatchItemStatus::superseded) {
            BatchResult copy = r;
            copy.status = BatchItemStatus::applied;
            copy.reason.reset();
            copy.toast.reset();
            if (!emit(OutboxEvents::Acked{copy})) return false;
        } else if (!emit(OutboxEvents::Acked{r})) {
            return false;
        }
    }
    return true;
}

Task<void> Outbox::confirmStops(std::set<std::string> ids) {
    co_await on(services_.executor);
    load();
    std::set<std::string> confirmed;
    if (journal_.appliedStops)
        for (const auto& id : *journal_.appliedStops)
            if (ids.contains(id)) confirmed.insert(id);
    if (confirmed.empty()) co_return;
    compact();
    std::erase_if(journal_.entries, [&](const Mutation& m) { return confirmed.contains(m.id); });
    std::erase_if(*journal_.appliedStops, [&](const std::string& id) { return confirmed.contains(id); });
    try {
        writeJournal();
    } catch (const std::exception&) {
        // The in-memory journal stays the truth; the next successful write stores it.
    }
}

}  // namespace quillmere::core
