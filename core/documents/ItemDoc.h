// The items of a run's transcript: messages, thinking, tool calls, sub-agents, approvals, questions,
// compactions, notes, memory changes, receipts and drafts, one document each. The runner and the
// service write them; clients decode them, and may build one of their own from the five required
// values and set any other field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/HeapOptional.h"
#include "core/documents/RunDoc.h"
#include "core/documents/VoiceSessionSummary.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

// unknown has three uses: it is the fallback EnumTable names, the kind a default-built ItemDoc
// starts with, and a kind with a wire word of its own. The value alone does not tell which of them
// applied.
enum class ItemKind {
    message,
    thinking,
    tool_call,
    agent,
    approval,
    question,
    compaction,
    status,
    error,
    memory,
    receipt,
    draft,
    unknown,
};

namespace wire {
// Pairs each kind with its wire word. A kind added to the enum needs a row here too, or the table
// has no word for it.
template <> struct EnumTable<ItemKind> {
    using K = ItemKind;
    // The size is spelled out and has to match the rows. A 14th row with the size left at 13 does
    // not compile, but a size of 14 with 13 rows does, and the spare entry is then zero-filled:
    // message paired with an empty word.
    static constexpr std::array<std::pair<K, std::string_view>, 13> entries{{
        {K::message, "message"},
        {K::thinking, "thinking"},
        {K::tool_call, "tool_call"},
        {K::agent, "agent"},
        {K::approval, "approval"},
        {K::question, "question"},
        {K::compaction, "compaction"},
        {K::status, "status"},
        {K::error, "error"},
        {K::memory, "memory"},
        {K::receipt, "receipt"},
        {K::draft, "draft"},
        {K::unknown, "unknown"},
    }};
    static constexpr std::optional<K> fallback = K::unknown;
};
}  // namespace wire

// The optional texts and nested records are held in HeapOptional: they behave as optionals, and an
// item stays small in memory however many of them it lacks.
struct ItemDoc {
    // A point in time given as a moment, a calendar day, or both; {} is valid.
    struct WakeWhen {
        // Neither part is derived from the other: a value may hold a moment without a day or a day
        // without a moment, so a reader tests each one.
        std::optional<std::int64_t> at;
        std::optional<std::string> day;

        // Absence counts in the comparison: two values with the same at differ when just one of
        // them has a day.
        bool operator==(const WakeWhen&) const = default;
        // Ties each wire key to a member through a member pointer. A member missing from such a
        // list would still count in operator== but would have no wire key.
        static auto wireFields() {
            using namespace wire;
            return fields(optional("at", &WakeWhen::at), optional("day", &WakeWhen::day));
        }
    };

    // What an action on the task's wakes did.
    struct Receipt {
        // Only kind and task_id are required. kind is plain text and not an enum, so the type does
        // not limit it to known words and readers need a branch for the others.
        std::string kind;
        std::string task_id;
        std::optional<std::string> wake_id;
        // A present from or to may itself be {}, so testing for its presence does not prove that
        // it names a time.
        std::optional<WakeWhen> from;
        std::optional<WakeWhen> to;
        std::optional<std::string> day;
        std::optional<std::vector<std::string>> wake_ids;
        // Three states: absent is not the same as false, and operator== keeps them apart.
        std::optional<bool> was_snoozed;
        std::optional<bool> started;

        bool operator==(const Receipt&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("kind", &Receipt::kind), required("task_id", &Receipt::task_id),
                optional("wake_id", &Receipt::wake_id), optional("from", &Receipt::from), optional("to", &Receipt::to),
                optional("day", &Receipt::day), optional("wake_ids", &Receipt::wake_ids),
                optional("was_snoozed", &Receipt::was_snoozed), optional("started", &Receipt::started));
        }
    };

    // A draft meant for another channel.
    struct Draft {
        std::string channel;
        std::optional<std::int64_t> sent_at;

        bool operator==(const Draft&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("channel", &Draft::channel), optional("sent_at", &Draft::sent_at));
        }
    };

    // What a sub-agent used; obtained only by decoding.
    struct AgentStats {
        // Each figure may be missing by itself, so the stats can be present with nothing in them.
        // Code that adds them up has to test them one by one.
        std::optional<std::int64_t> tokens;
        std::optional<std::int64_t> tool_uses;
        std::optional<std::int64_t> duration_ms;

        bool operator==(const AgentStats&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(optional("tokens", &AgentStats::tokens), optional("tool_uses", &AgentStats::tool_uses),
                optional("duration_ms", &AgentStats::duration_ms));
        }

    private:
        // Private, so that the Coder friend alone can start from an empty value. Being
        // user-declared, it also stops the struct from being an aggregate, and AgentStats{} is
        // refused elsewhere. Copying and moving stay public, which HeapOptional needs to box a
        // value.
        AgentStats() = default;
        friend struct wire::Coder<AgentStats>;
    };

    // Leaves the numbers at 0, kind unknown and status empty. The five required fields have no
    // absent state, so these defaults look just like values that were set.
    ItemDoc() = default;
    // seq and turn are neighbours of the same type, so swapped arguments compile without an error.
    // Every field not named here starts absent.
    ItemDoc(std::int64_t seq, std::int64_t turn, ItemKind kind, std::string status, std::int64_t ts_start)
        : seq(seq), turn(turn), kind(kind), status(std::move(status)), ts_start(ts_start) { }

    std::int64_t seq = 0;
    std::int64_t turn = 0;
    ItemKind kind = ItemKind::unknown;
    std::string status;
    // Flags and numbers stay in std::optional: an optional bool is smaller than the pointer a
    // HeapOptional costs even when absent, and it needs no allocation.
    std::optional<bool> retracted;
    // Test a boxed field before using * or ->, which go through a null pointer when it is absent;
    // value() throws instead. Copying an item allocates a new box for each present field, while
    // moving it hands the boxes over and leaves them absent in the source.
    HeapOptional<std::string> role;
    HeapOptional<std::string> text;
    // An absent list and a present but empty one are different values and compare unequal.
    HeapOptional<std::vector<MsgImage>> images;
    HeapOptional<std::string> via;
    HeapOptional<std::string> via_app;
    HeapOptional<std::string> model;
    std::optional<std::int64_t> duration_ms;
    HeapOptional<VoiceSessionSummary> voice;
    HeapOptional<std::string> tool;
    HeapOptional<std::string> tool_subtype;
    HeapOptional<std::string> title;
    HeapOptional<std::string> input_preview;
    HeapOptional<ToolImage> tool_image;
    HeapOptional<std::string> takeaway;
    std::optional<bool> cut_short;
    HeapOptional<std::string> output;
    std::optional<bool> exit_error;
    HeapOptional<std::string> agent_desc;
    HeapOptional<AgentStats> agent_stats;
    std::optional<bool> agent_async;
    HeapOptional<std::string> agent_id;
    HeapOptional<std::string> agent_subtype;
    HeapOptional<std::string> agent_activity;
    HeapOptional<std::string> agent_result;
    HeapOptional<std::string> parent_tool_use_id;
    HeapOptional<std::string> approval_tool;
    HeapOptional<std::string> approval_input;
    HeapOptional<std::string> decision;
    HeapOptional<std::string> decision_reason;
    HeapOptional<std::string> decision_scope;
    HeapOptional<std::string> question;
    HeapOptional<std::string> answer;
    std::optional<std::int64_t> pre_tokens;
    std::optional<std::int64_t> post_tokens;
    std::optional<std::int64_t> expected_ms;
    std::optional<bool> between_turns;
    std::optional<bool> fold_cut;
    HeapOptional<std::string> memory_removed;
    HeapOptional<std::string> memory_before;
    std::optional<std::int64_t> memory_version;
    std::optional<std::int64_t> memory_undone_at;
    HeapOptional<Receipt> receipt;
    std::optional<std::int64_t> receipt_undone_at;
    HeapOptional<Draft> draft;
    // Required like the first four fields although it stands near the end, and it is the
    // constructor's last argument. ts_end is optional, so a length can be worked out only after
    // testing it.
    std::int64_t ts_start = 0;
    std::optional<std::int64_t> ts_end;

    // Compares member by member in declared order. The boxed fields compare by content and not by
    // address, so an item equals its copy.
    bool operator==(const ItemDoc&) const = default;

    static auto wireFields() {
        using namespace wire;
        using I = ItemDoc;
        // Five entries are required: seq, turn, kind, status and ts_start, the same values the
        // constructor takes. The keys equal the member names, and renaming a key changes the
        // document format while renaming a member does not.
        return fields(required("seq", &I::seq), required("turn", &I::turn), required("kind", &I::kind),
            required("status", &I::status), optional("retracted", &I::retracted), optional("role", &I::role),
            optional("text", &I::text), optional("images", &I::images), optional("via", &I::via),
            optional("via_app", &I::via_app), optional("model", &I::model), optional("duration_ms", &I::duration_ms),
            optional("voice", &I::voice), optional("tool", &I::tool), optional("tool_subtype", &I::tool_subtype),
            optional("title", &I::title), optional("input_preview", &I::input_preview),
            optional("tool_image", &I::tool_image), optional("takeaway", &I::takeaway),
            optional("cut_short", &I::cut_short), optional("output", &I::output),
            optional("exit_error", &I::exit_error), optional("agent_desc", &I::agent_desc),
            optional("agent_stats", &I::agent_stats), optional("agent_async", &I::agent_async),
            optional("agent_id", &I::agent_id), optional("agent_subtype", &I::agent_subtype),
            optional("agent_activity", &I::agent_activity), optional("agent_result", &I::agent_result),
            optional("parent_tool_use_id", &I::parent_tool_use_id), optional("approval_tool", &I::approval_tool),
            optional("approval_input", &I::approval_input), optional("decision", &I::decision),
            optional("decision_reason", &I::decision_reason), optional("decision_scope", &I::decision_scope),
            optional("question", &I::question), optional("answer", &I::answer), optional("pre_tokens", &I::pre_tokens),
            optional("post_tokens", &I::post_tokens), optional("expected_ms", &I::expected_ms),
            optional("between_turns", &I::between_turns), optional("fold_cut", &I::fold_cut),
            optional("memory_removed", &I::memory_removed), optional("memory_before", &I::memory_before),
            optional("memory_version", &I::memory_version), optional("memory_undone_at", &I::memory_undone_at),
            optional("receipt", &I::receipt), optional("receipt_undone_at", &I::receipt_undone_at),
            optional("draft", &I::draft), required("ts_start", &I::ts_start), optional("ts_end", &I::ts_end));
    }
};

}  // namespace quillmere::core
