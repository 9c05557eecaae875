// Decoding a long transcript (20,000 run items) into records, against nlohmann's parse of the same
// bytes. Prints the ratio of the median times (ours / baseline) and the peak heap each decode needs
// per item.
#include "bench/HeapCount.h"
#include "bench/RatioReporter.h"
#include "core/documents/ItemDoc.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

// Sizes the transcript and also serves as the expected decode count and the divisor for the
// per-item figures, so those follow when it changes.
constexpr int kItems = 20000;

// A deterministic transcript shaped like a long agent run: messages, thinking, tool calls with
// output, sub-agents, approvals, receipts and the occasional voice summary.
const std::string& transcript() {
    static const std::string bytes = [] {
        std::uint64_t state = 0x2545F4914F6CDD1Dull;
        auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        auto words = [&](std::size_t count) {
            // The modulus 12 below must equal the number of entries here. Some entries hold
            // quotes, a line feed or a non-ASCII letter, so strings need escape and UTF-8 handling
            // when decoded.
            static const char* vocabulary[] = {"the", "build", "passes", "now", "caf\xC3\xA9", "read", "file",
                "tests/\"x\"", "line\n", "agent", "memory", "check"};
            std::string out;
            for (std::size_t i = 0; i < count; ++i) {
                if (i) out += ' ';
                out += vocabulary[next() % 12];
            }
            return out;
        };
        std::vector<ItemDoc> items;
        items.reserve(kItems);
        const std::int64_t start = 1700000000000;
        for (int seq = 0; seq < kItems; ++seq) {
            // Eight consecutive items form a turn, and the position within it picks the kind: item
            // 17 is in turn 2 at position 1, a thinking item. That makes 2,500 turns, each with
            // three tool calls and one item of each other kind.
            const int turn = seq / 8;
            const std::int64_t at = start + seq * 1500;
            ItemDoc item;
            switch (seq % 8) {
            case 0:
                item = ItemDoc(seq, turn, ItemKind::message, "done", at);
                item.role = "user";
                item.text = words(20 + next() % 40);
                item.via = "app";
                item.via_app = "Notes";
                // 400 is a multiple of 8, so each such item does reach this case. With 20,000
                // items, 50 carry a voice summary.
                if (seq % 400 == 0) {
                    item.voice = wire::decode<VoiceSessionSummary>(
                        R"({"session_id":"vs","seconds":41.5,"handoffs":1,"transcript":[)"
                        R"({"role":"user","text":"hello there","start_ms":0,"end_ms":1200},)"
                        R"({"role":"assistant","text":"hi, on it","start_ms":1300,"end_ms":2500}]})");
                }
                break;
            case 1:
                item = ItemDoc(seq, turn, ItemKind::thinking, "done", at);
                item.text = words(30 + next() % 60);
                item.duration_ms = static_cast<std::int64_t>(next() % 9000);
                break;
            case 2:
            case 3:
            case 4:
                item = ItemDoc(seq, turn, ItemKind::tool_call, "done", at);
                item.tool = "Bash";
                item.title = words(4);
                item.input_preview = words(8);
                item.output = words(40 + next() % 120);
                item.exit_error = next() % 10 == 0;
                item.duration_ms = static_cast<std::int64_t>(next() % 20000);
                item.parent_tool_use_id = "toolu_" + std::to_string(next());
                break;
            case 5:
                item = ItemDoc(seq, turn, ItemKind::agent, "done", at);
                item.agent_desc = words(6);
                item.agent_id = "ag-" + std::to_string(next());
                item.agent_subtype = "explorer";
                item.agent_result = words(30);
                item.agent_stats =
                    wire::decode<ItemDoc::AgentStats>(R"({"tokens":52000,"tool_uses":14,"duration_ms":61000})");
                break;
            case 6:
                item = ItemDoc(seq, turn, ItemKind::approval, "done", at);
                item.approval_tool = "Write";
                item.approval_input = words(12);
                item.decision = "approve";
                item.decision_scope = "task";
                break;
            default:
                item = ItemDoc(seq, turn, ItemKind::receipt, "done", at);
                // Positional initialisation, so the order must follow the struct's fields. The two
                // times are an hour apart, and only the second has a date string, so both forms of
                // WakeWhen occur.
                item.receipt = ItemDoc::Receipt{"snooze", "task-1", "w1", ItemDoc::WakeWhen{at, std::nullopt},
                    ItemDoc::WakeWhen{at + 3600000, "2026-03-09"}, std::nullopt, std::nullopt, false, std::nullopt};
                break;
            }
            // Set after the switch because each case assigns a whole new ItemDoc, which would
            // overwrite anything stored earlier. Items start 1,500 ms apart and end after 1,000
            // ms, so they do not overlap.
            item.model = "opus";
            item.ts_end = at + 1000;
            items.push_back(std::move(item));
        }
        return JSONEncoder::wire().encode(items);
    }();
    return bytes;
}

void BM_DecodeTranscript(benchmark::State& state) {
    const std::string& bytes = transcript();
    // The check, the timed loop and the heap measurement share this one lambda, so all three
    // exercise the same decode.
    auto decode = [&] { return JSONDecoder::wire().decode<std::vector<ItemDoc>>(bytes); };
    // An untimed decode first, so that a short or empty result is reported as an error instead of
    // passing for a fast run. After SkipWithError the timed loop runs no iterations.
    if (decode().size() != static_cast<std::size_t>(kItems)) state.SkipWithError("transcript did not decode");
    for (auto _ : state) {
        auto items = decode();
        benchmark::DoNotOptimize(items);
    }
    // Kept after the loop so that measuring the heap does not slow the timed decodes. The label
    // "item" belongs to the counter name peak_bytes_per_item that main looks up, so the two must
    // agree.
    quillmere::bench::measureHeap(state, "item", kItems, decode);
    state.counters["input_bytes_per_item"] = static_cast<double>(bytes.size()) / kItems;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DecodeTranscript)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseTranscript(benchmark::State& state) {
    const std::string& bytes = transcript();
    // No count check is needed here: by default nlohmann's parse throws on malformed input instead
    // of returning a partial document.
    auto parse = [&] { return nlohmann::json::parse(bytes); };
    for (auto _ : state) {
        auto document = parse();
        benchmark::DoNotOptimize(document);
    }
    // Uses the same label and item count as the decode above, which makes the two heap figures
    // directly comparable.
    quillmere::bench::measureHeap(state, "item", kItems, parse);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_NlohmannParseTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        const std::string ours = "BM_DecodeTranscript", baseline = "BM_NlohmannParseTranscript";
        r.printRatio(ours, baseline);
        const auto a = r.medianCounter(ours, "peak_bytes_per_item"),
                   b = r.medianCounter(baseline, "peak_bytes_per_item");
        // Either counter can be absent, and a zero baseline would make the division meaningless;
        // in those cases the heap line is left out while the time ratio above still prints.
        if (a && b && *b > 0) {
            // The cast drops the fraction for display, so 1234.9 shows as "1234 B/item". The ratio
            // is taken from the unrounded values and can differ slightly from one worked out from
            // the printed figures.
            const auto bytes = [](double n) { return std::to_string(static_cast<long>(n)) + " B/item"; };
            r.printFigureRatio(ours + " peak heap", bytes(*a), baseline + " " + bytes(*b), *a / *b);
        }
    });
}
