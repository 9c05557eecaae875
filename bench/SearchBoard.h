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

// A board of `tasks` tasks, made once per size: task i is `doc(i, state)`, drawing its words from
// `state`, which starts at `seed` plus the size.
template <class MakeDoc>
const std::vector<Index::Entry>& cachedBoard(
    std::map<std::size_t, std::vector<Index::Entry>>& boards, std::size_t tasks, std::uint64_t seed, MakeDoc&& doc) {
    auto& entries = boards[tasks];
    if (entries.empty()) {
        std::uint64_t state = seed + tasks;
        entries.reserve(tasks);
        for (std::size_t i = 0; i < tasks; ++i) entries.push_back({doc(i, state), static_cast<std::int64_t>(i)});
    }
    return entries;
}

inline const std::vector<Index::Entry>& board(std::size_t tasks) {
    static std::map<std::size_t, std::vector<Index::Entry>> boards;
    return cachedBoard(boards, tasks, 11, [](std::size_t i, std::uint64_t& state) {
        Doc doc{std::to_string(i), words(state, 30), std::nullopt};
        if (i % 4) doc.text = words(state, 240);  // a quarter of the tasks have no notes
        return doc;
    });
}

// Tasks whose notes are long (about 4 KB each) and all match the query: the search reads and
// excerpts every one of them.
inline const std::vector<Index::Entry>& longBoard(std::size_t tasks) {
    static std::map<std::size_t, std::vector<Index::Entry>> boards;
    return cachedBoard(boards, tasks, 29, [](std::size_t i, std::uint64_t& state) {
        return Doc{
            std::to_string(i), words(state, 30), words(state, 2000) + " invoices and a draft " + words(state, 2000)};
    });
}

// Tasks whose 2 KB notes are drawn from a vocabulary of ten words that holds both query words, so each
// occurs about thirty times in every note and every task is a hit: a scan finds each word within a
// few words of a note's start, while the search has to weigh every word of it.
inline const std::vector<Index::Entry>& manyBoard(std::size_t tasks) {
    static std::map<std::size_t, std::vector<Index::Entry>> boards;
    return cachedBoard(boards, tasks, 47, [](std::size_t i, std::uint64_t& state) {
        static const char* few[] = {
            "invoice", "draft", "Invoices", "the", "drafts", "plan", "caf\xC3\xA9", "and", "review", "send"};
        std::string text;
        while (text.size() < 2000) {
            if (!text.empty()) text += next(state) % 9 ? " " : "\n";
            text += few[next(state) % std::size(few)];
        }
        // The draw leaves a word out of a note about once in 10^10: then it ends the note.
        for (const char* word : {"invoice", "draft"})
            if (text.find(word) == std::string::npos) text = text + " " + word;
        return Doc{std::to_string(i), words(state, 30), std::move(text)};
    });
}

}  // namespace quillmere::bench
