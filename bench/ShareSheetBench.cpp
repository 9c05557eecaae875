// The share sheet's text rules against an ASCII lower-case scan of the same text: task search over
// 500 titles and over 10,000 bodies of 2 KB, the destinations search of one keystroke over 500
// destinations (folding every title, and with the sheet's kept searcher), and the page-title patterns
// over hostile heads that make them backtrack until the matcher's step limit.
#include "bench/RatioReporter.h"
#include "core/board/TaskSearch.h"
#include "core/share-delivery/ShareDestinations.h"
#include "core/share-delivery/SharedLink.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

// A linear congruential step, whose multiplication and addition wrap at 64 bits by the rules of
// unsigned arithmetic. The low bits of such a state repeat with short periods, so the shift drops
// 33 of them and leaves a 31-bit number for the remainders taken in words(). The caller holds the
// state, so a fixed seed gives the same texts on every run.
std::uint64_t next(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

// Appends whole words until the text has at least the asked bytes, so it may run over: the longest
// word has 7 bytes, and a request for 40 gives 40 to 47.
std::string words(std::uint64_t& state, std::size_t bytes) {
    static const char* vocabulary[] = {"buy", "milk", "Caf\xC3\xA9", "report", "draft", "plan", "review", "tea",
        "garden", "invoice", "meeting", "\xEF\xAC\x81le", "notes", "deploy"};
    std::string out;
    while (out.size() < bytes) {
        // The remainder is 0 for about one draw in nine, which puts a line break there instead of
        // a space.
        if (!out.empty()) out += next(state) % 9 ? " " : "\n";
        out += vocabulary[next(state) % std::size(vocabulary)];
    }
    return out;
}

// These documents have a title and no text, so lowerScan reads one field for each.
const std::vector<TaskSearch::Doc>& titles() {
    static const auto docs = [] {
        std::uint64_t state = 7;
        std::vector<TaskSearch::Doc> out;
        for (int i = 0; i < 500; ++i) out.push_back({std::to_string(i), words(state, 40), std::nullopt});
        return out;
    }();
    return docs;
}

// Takes its ids and titles from titles(), so the scan of those titles can serve as the baseline
// for both destination searches.
const std::vector<ShareDestination>& destinations() {
    static const auto list = [] {
        std::vector<ShareDestination> out;
        for (const auto& d : titles()) {
            ShareDestination dest;
            dest.id = d.id;
            dest.title = d.title;
            out.push_back(std::move(dest));
        }
        return out;
    }();
    return list;
}

const std::vector<TaskSearch::Doc>& bodies() {
    static const auto docs = [] {
        std::uint64_t state = 11;
        std::vector<TaskSearch::Doc> out;
        // A braced list is evaluated left to right, so the title draws from the state before the
        // body and the texts do not depend on the compiler.
        for (int i = 0; i < 10000; ++i) out.push_back({std::to_string(i), words(state, 30), words(state, 2048)});
        return out;
    }();
    return docs;
}

// The first head never reaches the end of a tag and the second never has an end tag. The 18-byte
// piece goes in 3641 times for 65,538 bytes, the 7-byte one 9363 times for 65,541.
const std::vector<std::string>& hostileHeads() {
    static const auto heads = [] {
        std::string meta, title;
        while (meta.size() < 65536) meta += "<meta content=\"x\" ";
        while (title.size() < 65536) title += "<title>";
        return std::vector<std::string>{meta, title};
    }();
    return heads;
}

// The baseline: lower-case every byte of the same texts and look for the query.
std::size_t lowerScan(const std::vector<TaskSearch::Doc>& docs, std::string_view query) {
    std::size_t found = 0;
    std::string buffer;
    for (const auto& d : docs) {
        // A document without a text gives a null pointer here, which the loop skips.
        for (const std::string* field : {&d.title, d.text ? &*d.text : nullptr}) {
            if (!field) continue;
            // One buffer serves all fields, so its storage is reused instead of allocated for
            // each.
            buffer.assign(*field);
            for (char& c : buffer)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            // Counts fields, so a document that matches in both title and text adds 2. The query
            // is not folded and must come in lower case.
            found += buffer.find(query) != std::string::npos;
        }
    }
    return found;
}

void searchTitles(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TaskSearch::search("buy mlik", titles()));
}
// No vocabulary word contains "mlik", so this scan finds nothing and reads each title to its end.
void scanTitles(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lowerScan(titles(), "buy mlik"));
}
void searchDestinations(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ShareDestinations::search("buy mlik", destinations()));
}
void searcherDestinations(benchmark::State& state) {
    // Built before the loop, so the time covers the searches and not the preparation.
    const ShareDestinations::Searcher searcher(destinations());
    for (auto _ : state) benchmark::DoNotOptimize(searcher.search("buy mlik"));
}
void searchBodies(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TaskSearch::search("invoice draft", bodies()));
}
// The scan wants the two words joined by one space, so a pair split by a line break is not found.
void scanBodies(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lowerScan(bodies(), "invoice draft"));
}
void hostileTitle(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& head : hostileHeads()) benchmark::DoNotOptimize(SharedLink::title(head));
}
void scanHeads(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& head : hostileHeads()) {
            std::string lower = head;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            // Neither head holds this end tag, so the search runs through the whole text.
            benchmark::DoNotOptimize(lower.find("</title>"));
        }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("search_500_titles", searchTitles)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lower_scan_500_titles", scanTitles)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("destinations_search_500", searchDestinations)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("destinations_kept_searcher_500", searcherDestinations)->Unit(benchmark::kMillisecond);
    // A fixed iteration count becomes part of the benchmark's name, so the ratio below asks for it
    // with "/iterations:1" at the end.
    benchmark::RegisterBenchmark("search_10000_bodies", searchBodies)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("lower_scan_10000_bodies", scanBodies)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("title_of_hostile_heads", hostileTitle)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("lower_scan_hostile_heads", scanHeads)->Unit(benchmark::kMillisecond);
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("search_500_titles", "lower_scan_500_titles");
        r.printRatio("destinations_search_500", "lower_scan_500_titles");
        r.printRatio("destinations_kept_searcher_500", "lower_scan_500_titles");
        r.printRatio("destinations_kept_searcher_500", "destinations_search_500");
        r.printRatio("search_10000_bodies/iterations:1", "lower_scan_10000_bodies");
        r.printRatio("title_of_hostile_heads/iterations:1", "lower_scan_hostile_heads");
    });
}
