// Task search over a board of 1k, 10k and 100k tasks (and of 1k, 10k and 100k tasks with long notes that
// all match: once in the middle of each note, and many times over), with the board's folds kept between
// queries,
// against two baselines on the same docs and query: a scan for the query's words in the bodies already
// folded (the floor of any search that reads every body), and folding every title and body through the
// Unicode services and finding the words (what a query cost when it folded everything again).
#include "bench/RatioReporter.h"
#include "bench/SearchBoard.h"
#include "core/board/TaskSearch.h"

#include <benchmark/benchmark.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace quillmere::core;
using quillmere::bench::board;
using quillmere::bench::kQuery;
using quillmere::bench::kQueryWords;
using quillmere::bench::longBoard;
using quillmere::bench::manyBoard;

namespace {

std::vector<TaskSearch::Doc> docsOf(const std::vector<TaskSearch::Index::Entry>& entries) {
    std::vector<TaskSearch::Doc> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.doc);
    return out;
}

const icu::Normalizer2& nfkd() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    return *n;
}

// Compatibility decomposition and lower-casing of a whole text, as UTF-16.
std::u16string icuFold(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString folded = nfkd().normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))), status);
    folded.toLower();
    return std::u16string(
        reinterpret_cast<const char16_t*>(folded.getBuffer()), static_cast<std::size_t>(folded.length()));
}

// Docs that hold every query word, in the title or else in the body.
template <class Fields> std::size_t findAll(std::size_t count, Fields&& fields) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [title, body] = fields(i);
        bool all = true;
        for (const auto& w : kQueryWords)
            if (title.find(w) == std::u16string_view::npos && (!body || body->find(w) == std::u16string_view::npos)) {
                all = false;
                break;
            }
        found += all;
    }
    return found;
}

void indexSearch(benchmark::State& state, const std::vector<TaskSearch::Index::Entry>& entries) {
    TaskSearch::Index index;
    index.update(entries);
    std::size_t hits = 0;
    for (auto _ : state) {
        auto found = index.search(kQuery);
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void foldedScan(benchmark::State& state, const std::vector<TaskSearch::Index::Entry>& entries) {
    std::vector<std::u16string> titles;
    std::vector<std::optional<std::u16string>> bodies;
    for (const auto& e : entries) {
        titles.push_back(icuFold(e.doc.title));
        bodies.push_back(e.doc.text ? std::optional(icuFold(*e.doc.text)) : std::nullopt);
    }
    for (auto _ : state) {
        std::size_t found = findAll(titles.size(), [&](std::size_t i) {
            return std::pair{std::u16string_view(titles[i]), bodies[i] ? &*bodies[i] : nullptr};
        });
        benchmark::DoNotOptimize(found);
    }
}

void BM_IcuFoldAndFind(benchmark::State& state) {
    const auto& entries = board(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::u16string title;
        std::optional<std::u16string> body;
        std::size_t found = findAll(entries.size(), [&](std::size_t i) {
            title = icuFold(entries[i].doc.title);
            body = entries[i].doc.text ? std::optional(icuFold(*entries[i].doc.text)) : std::nullopt;
            return std::pair{std::u16string_view(title), body ? &*body : nullptr};
        });
        benchmark::DoNotOptimize(found);
    }
}

// The search that folds every doc on each call, as the free function does.
void BM_SearchFoldingEveryCall(benchmark::State& state) {
    const auto docs = docsOf(board(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(TaskSearch::search(kQuery, docs));
}

// Folding the whole board after a change that touched every task.
void BM_IndexUpdateAll(benchmark::State& state) {
    const auto& entries = board(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        TaskSearch::Index index;
        index.update(entries);
        benchmark::DoNotOptimize(index);
    }
}

std::size_t tasksOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }
void BM_IndexSearch(benchmark::State& state) { indexSearch(state, board(tasksOf(state))); }
void BM_FoldedScan(benchmark::State& state) { foldedScan(state, board(tasksOf(state))); }
// The same two on the board of long notes, where every task is a hit.
void BM_IndexSearchLong(benchmark::State& state) { indexSearch(state, longBoard(tasksOf(state))); }
void BM_FoldedScanLong(benchmark::State& state) { foldedScan(state, longBoard(tasksOf(state))); }
// And on the board whose notes hold the query's words many times.
void BM_IndexSearchMany(benchmark::State& state) { indexSearch(state, manyBoard(tasksOf(state))); }
void BM_FoldedScanMany(benchmark::State& state) { foldedScan(state, manyBoard(tasksOf(state))); }

BENCHMARK(BM_IndexSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSearchLong)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedScanLong)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSearchMany)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedScanMany)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedScan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuFoldAndFind)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFoldingEveryCall)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexUpdateAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        for (const char* n : {"1000", "10000", "100000"}) {
            const std::string ours = std::string("BM_IndexSearch/") + n;
            r.printRatio(ours, std::string("BM_FoldedScan/") + n);
            r.printRatio(ours, std::string("BM_IcuFoldAndFind/") + n);
        }
        for (const char* n : {"1000", "10000", "100000"}) {
            r.printRatio(std::string("BM_IndexSearchLong/") + n, std::string("BM_FoldedScanLong/") + n);
            r.printRatio(std::string("BM_IndexSearchMany/") + n, std::string("BM_FoldedScanMany/") + n);
        }
        for (const char* n : {"1000", "10000"})
            r.printRatio(std::string("BM_SearchFoldingEveryCall/") + n, std::string("BM_IcuFoldAndFind/") + n);
        if (const auto t = r.medianNanos("BM_IndexSearch/100000"))
            r.printFigureRatio("one query over 100,000 tasks",
                quillmere::bench::RatioReporter::timeText(*t, std::nullopt), "the expectation of 1 s", *t / 1e9);
    });
}
