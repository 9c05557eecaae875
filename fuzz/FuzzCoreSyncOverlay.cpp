// The overlay over a random forest and a random pending list, both read from the bytes: the forest
// may loop, parent itself or run deep, and the arguments may be of any type. The projection must
// return with every task under its own id, and retirement must keep every mutation without a verdict.
#include "core/documents/WireCoding.h"
#include "core/sync/Overlay.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

// Verbs are picked by a byte modulo the table's size, so adding or reordering entries changes what
// saved inputs mean.
constexpr MutationVerb kVerbs[] = {MutationVerb::taskCreate, MutationVerb::taskPatch, MutationVerb::taskDelete,
    MutationVerb::taskMove, MutationVerb::taskComplete, MutationVerb::taskReopen, MutationVerb::taskPin,
    MutationVerb::agentStart, MutationVerb::agentStop, MutationVerb::taskRead, MutationVerb::wakeAdd,
    MutationVerb::wakeRemove, MutationVerb::taskMode, MutationVerb::taskSnooze, MutationVerb::taskWakeUp,
    MutationVerb::shareEnable, MutationVerb::linkAdd, MutationVerb::attachmentRemove};

// Hands out the input front to back. Past the end byte() gives 0, so a half-built task or mutation
// can still be completed and the same input builds the same case. It keeps only a pointer, so the
// data must outlive it.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) { }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }
    // Gives t0 to t15, while the server holds at most t0 to t14, so a reference may name a task
    // that does not exist.
    std::string id() { return "t" + std::to_string(byte() % 16); }
    JSONValue value() {
        switch (byte() % 8) {
        case 0: return JSONValue(id());
        // The signed byte is scaled to at most about 1.3e301 in size: still finite, but far
        // outside any 64-bit integer, which tests number conversion in the arguments.
        case 1: return JSONValue(static_cast<double>(static_cast<int8_t>(byte())) * 1e299);
        case 2: return JSONValue(static_cast<double>(byte()));
        case 3: return JSONValue(byte() % 2 == 0);
        case 4: return JSONValue(nullptr);
        case 5: return JSONValue(JSONArray{JSONValue(id())});
        case 6: return JSONValue(JSONObject{{"id", JSONValue(id())}, {"title", JSONValue("x")}});
        default: return JSONValue("true");
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Overlay::TaskMap server;
    const int tasks = in.byte() % 16;
    for (int i = 0; i < tasks; ++i) {
        TaskDoc doc;
        doc.id = "t" + std::to_string(i);
        doc.title = "t";
        // Each bit switches one trait on. For example 41 is 32 + 8 + 1: a parent, mode "done" and
        // an agent intent whose flag is false.
        const uint8_t shape = in.byte();
        if (shape & 1) doc.parent_id = in.id();
        doc.completed = shape & 2;
        if (shape & 4) doc.deleted_at = in.byte();
        if (shape & 8) doc.mode = (shape & 16) ? "snoozed" : "done";
        if (shape & 32) doc.agent_intent = AgentIntent{"r", in.byte(), (shape & 64) != 0, std::nullopt};
        if (shape & 128) doc.wakes = std::vector<TaskWake>{TaskWake{}};
        doc.position = "a" + std::to_string(in.byte() % 10);
        server.emplace(doc.id, doc);
    }
    static const char* kKeys[] = {"task_id", "task", "fields", "parent_id", "after_id", "before_id", "pinned",
        "through", "wake", "all", "mode", "day", "token", "link", "tz", "cancel_wakes"};
    std::vector<PendingMutation> pending;
    // Stops at 32 mutations or when the bytes run out; a mutation begun on the last byte is filled
    // up with zeros.
    while (!in.done() && pending.size() < 32) {
        PendingMutation p;
        p.mutation.id = "m" + std::to_string(pending.size());
        p.mutation.verb = kVerbs[in.byte() % std::size(kVerbs)];
        p.mutation.intent_ts = static_cast<int8_t>(in.byte()) * 1000;
        p.mutation.args["task_id"] = JSONValue(in.id());
        const int n = in.byte() % 4;
        // The keys include "task_id", so this can replace the valid id set above with a value of
        // another type. The right side of an assignment is evaluated first, so the value's bytes
        // are read before the key's.
        for (int i = 0; i < n; ++i) p.mutation.args[kKeys[in.byte() % std::size(kKeys)]] = in.value();
        if (in.byte() % 2) {
            p.acked = static_cast<BatchItemStatus>(in.byte() % 4);
            p.ackAt = static_cast<int8_t>(in.byte());
        }
        pending.push_back(std::move(p));
    }
    // The clock is a constant, so a failing input gives the same projection on every run.
    const auto shown = Overlay::project(server, pending, {"t1", "t2"}, {{"t1", 5}}, {{"t3", 7}}, {{"t4", 9}},
        [] { return std::int64_t{1'700'000'000'000}; });
    for (const auto& [key, doc] : shown)
        if (key != doc.id) std::abort();
    for (const auto& [key, doc] : server)
        if (!shown.contains(key)) std::abort();
    const auto kept = Overlay::retire(pending, 100, server);
    // Matches kept against pending in order, which works because the ids m0, m1 and so on are
    // unique. If m0, m1, m2 become m0, m2, then m1 finds no match and must have an ack. Two
    // swapped mutations without acks would fail as well.
    size_t next = 0;
    for (const auto& p : pending) {
        const bool stays = next < kept.size() && kept[next].id() == p.id();
        if (stays) ++next;
        if (!stays && !p.acked) std::abort();
    }
    return 0;
}
