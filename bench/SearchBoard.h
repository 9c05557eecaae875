// The board the task search benches read: titles and notes drawn from a small vocabulary in which
// about one word in eight holds a character beyond ASCII, as notes in most languages do, and a
// query whose two words match about 40 % of the tasks.
#pragma once

#include "core/board/TaskSearch.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quillmere::bench {

using quillmere::core::TaskSearch::Doc;
using quillmere::core::TaskSearch::Index;

inline const char* const kQuery = "invoice draft";
inline const std::vector<std::u16string> kQueryWords = {u"invoice", u"draft"};

inline std::uint64_t next(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

inline std::string words(std::uint64_t& state, std::size_t bytes) {
    static const char* vocabulary[] = {"buy", "milk", "Caf\xC3\xA9", "report", "draft", "plan", "review", "tea",
        "garden", "meeting", "\xEF\xAC\x81le", "notes", "deploy", "the", "with", "before", "Friday", "call", "budget",
        "na\xC3\xAFve", "team", "update", "invoices", "send", "check", "list",
        "\xE2\x80\x9C"
        "done\xE2\x80\x9D",
        "and", "for", "review", "design", "numbers", "client", "slides"};
    std::string out;
    while (out.size() < bytes) {
        if (!out.empty()) out += next(state) % 9 ? " " : "\n";
        out += vocabulary[next(state) % std::size(vocabulary)];
    }
    return out;
}

inline const std::vector<Index::Entry>& board(std::size_t tasks) {
    static std::map<std::size_t, std::vector<Index::Entry>> boards;
    auto& entries = boards[tasks];
    if (entries.empty()) {
        std::uint64_t state = 11 + tasks;
        entries.reserve(tasks);
        for (std::size_t i = 0; i < tasks; ++i) {
            Doc doc{std::to_string(i), words(state, 30), std::nullopt};
            if (i % 4) doc.text = words(state, 240);  // a quarter of the tasks have no notes
            entries.push_back({std::move(doc), static_cast<std::int64_t>(i)});
        }
    }
    return entries;
}

// Tasks whose notes are long (about 4 KB each) and all match the query: the search reads and
// excerpts every one of them.
inline const std::vector<Index::Entry>& longBoard(std::size_t tasks) {
    static std::map<std::size_t, std::vector<Index::Entry>> boards;
    auto& entries = boards[tasks];
    if (entries.empty()) {
        std::uint64_t state = 29 + tasks;
        entries.reserve(tasks);
        for (std::size_t i = 0; i < tasks; ++i) {
            Doc doc{std::to_string(i), words(state, 30),
                words(state, 2000) + " invoices and a draft " + words(state, 2000)};
            entries.push_back({std::move(doc), static_cast<std::int64_t>(i)});
        }
    }
    return entries;
}

}  // namespace quillmere::bench
