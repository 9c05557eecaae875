// A window of sealed items (the rows a list shows) opened off the main thread: each pass opens only
// the entries that are new or named as changed and reuses the values opened before, as long as the
// window's generation stays the same. Passes run on the window's own OffMainOpener, one at a time,
// and a pass superseded by a newer one delivers nothing.
#pragma once

#include "work/OffMainOpener.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillmere::work {

template <class Value> class OpenedWindow {
public:
    struct Entry {
        std::string id;
        // Safe to call from any thread; none when the entry does not open.
        std::function<std::optional<Value>()> open;
    };

    OpenedWindow(const std::string& label, MainQueue& main)
        : cache_(std::make_shared<Cache>()), opener_(label, main) { }

    // `finish` turns the opened values into the result on the worker; `deliver` gets it on the main queue.
    template <class Finish, class Deliver>
    void submit(std::int64_t generation, std::vector<Entry> entries, std::unordered_set<std::string> changed,
        Finish finish, Deliver deliver) {
        opener_.run(
            true,
            [cache = cache_, generation, entries = std::move(entries), changed = std::move(changed),
                finish = std::move(finish)]() mutable { return finish(pass(*cache, generation, entries, changed)); },
            std::move(deliver));
    }

    template <class Deliver>
    void submit(
        std::int64_t generation, std::vector<Entry> entries, std::unordered_set<std::string> changed, Deliver deliver) {
        submit(
            generation, std::move(entries), std::move(changed), [](std::vector<Value> values) { return values; },
            std::move(deliver));
    }

    void stop() { opener_.stop(); }
    void drain() { opener_.drain(); }

private:
    // Touched only by passes, which all run on the opener's one worker.
    struct Cache {
        std::unordered_map<std::string, Value> opened;
        std::int64_t generation = INT64_MIN;
    };

    static std::vector<Value> pass(Cache& cache, std::int64_t generation, const std::vector<Entry>& entries,
        const std::unordered_set<std::string>& changed) {
        if (generation != cache.generation) {
            cache.opened.clear();
            cache.generation = generation;
        }
        std::unordered_map<std::string, Value> fresh;
        fresh.reserve(entries.size());
        std::vector<Value> values;
        values.reserve(entries.size());
        for (const Entry& entry : entries) {
            std::optional<Value> value;
            if (!changed.contains(entry.id)) {
                if (auto it = cache.opened.find(entry.id); it != cache.opened.end()) value = it->second;
            }
            if (!value && entry.open) value = entry.open();
            if (!value) continue;
            fresh.insert_or_assign(entry.id, *value);
            values.push_back(std::move(*value));
        }
        cache.opened = std::move(fresh);
        return values;
    }

    std::shared_ptr<Cache> cache_;
    OffMainOpener opener_;
};

}  // namespace quillmere::work
