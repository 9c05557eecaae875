// Heap accounting for a bench program: live bytes and their high-water mark, and how many
// allocations were made and how many bytes they took in all, counted by replacing
// the program's global operator new and delete. The replacements are defined here, so include this
// header from exactly one source file of a program.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace quillmere::bench {

inline std::atomic<std::int64_t> heapLive{0};
inline std::atomic<std::int64_t> heapPeak{0};
inline std::atomic<std::int64_t> heapAllocations{0};
inline std::atomic<std::int64_t> heapAllocated{0};

inline void* counted(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    heapAllocated.fetch_add(size, std::memory_order_relaxed);
    const auto live = heapLive.fetch_add(size, std::memory_order_relaxed) + size;
    auto peak = heapPeak.load(std::memory_order_relaxed);
    while (live > peak && !heapPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) { }
    return p;
}

inline void released(void* p) noexcept {
    if (!p) return;
    heapLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

// The heap one call's result keeps while it lives and the most the call needs above what was live
// before it, both per `unit` of `count`, as the counters kept_bytes_per_<unit> and
// peak_bytes_per_<unit>.
template <class F> void measureHeap(benchmark::State& state, const std::string& unit, double count, F&& make) {
    const auto before = heapLive.load();
    heapPeak.store(before);
    {
        auto result = make();
        benchmark::DoNotOptimize(result);
        state.counters["kept_bytes_per_" + unit] = static_cast<double>(heapLive.load() - before) / count;
    }
    state.counters["peak_bytes_per_" + unit] = static_cast<double>(heapPeak.load() - before) / count;
}

// The work one call does on the heap, per `unit` of `count`: the allocations it makes and the
// bytes they take, freed or not, as the counters allocations_per_<unit> and
// allocated_bytes_per_<unit>. A count that stays flat as `count` grows is work that grows linearly.
template <class F> void measureAllocations(benchmark::State& state, const std::string& unit, double count, F&& make) {
    const auto allocations = heapAllocations.load();
    const auto allocated = heapAllocated.load();
    {
        auto result = make();
        benchmark::DoNotOptimize(result);
        state.counters["allocations_per_" + unit] = static_cast<double>(heapAllocations.load() - allocations) / count;
        state.counters["allocated_bytes_per_" + unit] = static_cast<double>(heapAllocated.load() - allocated) / count;
    }
}

}  // namespace quillmere::bench

void* operator new(std::size_t n) { return quillmere::bench::counted(n); }
void* operator new[](std::size_t n) { return quillmere::bench::counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return quillmere::bench::counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return quillmere::bench::counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { quillmere::bench::released(p); }
void operator delete[](void* p) noexcept { quillmere::bench::released(p); }
void operator delete(void* p, std::size_t) noexcept { quillmere::bench::released(p); }
void operator delete[](void* p, std::size_t) noexcept { quillmere::bench::released(p); }
