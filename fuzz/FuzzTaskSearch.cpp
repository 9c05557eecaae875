// Task search over any UTF-16 (lone surrogates included): every range lies inside its text, ranges are
// merged and sorted, no range edge splits a surrogate pair, and hits come best first. The same docs as
// UTF-8 give the kept index (with its table whole or in turns, and after the board is reordered)
// exactly the answer of the search that folds every doc.
#include "core/board/TaskSearch.h"
#include "core/text/IcuText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

// ICU writes a lone surrogate half, which has no UTF-8 form, as U+FFFD.
std::string utf8(const std::u16string& units) {
    return icutext::toUTF8(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())));
}

void check(const TaskSearch::Spans& ranges, const std::u16string& text) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        if (r.start < 0 || r.start >= r.end || r.end > static_cast<std::int64_t>(text.size())) std::abort();
        if (i && r.start <= ranges[i - 1].end) std::abort();
        for (auto edge : {r.start, r.end})
            if (edge > 0 && edge < static_cast<std::int64_t>(text.size()) && text[edge - 1] >= 0xD800 &&
                text[edge - 1] <= 0xDBFF && text[edge] >= 0xDC00 && text[edge] <= 0xDFFF)
                std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Units in little-endian pairs; unit 0x0000 separates the query, then titles and bodies in turn.
    std::vector<std::u16string> parts(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            parts.emplace_back();
        else
            parts.back() += unit;
    }
    std::vector<TaskSearch::UnitDoc> docs;
    for (size_t i = 1; i < parts.size(); i += 2) {
        TaskSearch::UnitDoc doc{std::to_string(docs.size()), parts[i], std::nullopt};
        if (i + 1 < parts.size()) doc.text = parts[i + 1];
        docs.push_back(std::move(doc));
    }
    const auto hits = TaskSearch::searchUnits(parts[0], docs);
    for (size_t i = 0; i < hits.size(); ++i) {
        check(hits[i].titleRanges, docs[std::stoul(hits[i].id)].title);
        if (hits[i].snippetText) check(hits[i].snippetRanges, *hits[i].snippetText);
        if (i && hits[i - 1].score < hits[i].score) std::abort();
    }

    std::vector<TaskSearch::Doc> utf8Docs;
    std::vector<TaskSearch::Index::Entry> entries;
    for (const auto& d : docs) {
        TaskSearch::Doc doc{d.id, utf8(d.title), std::nullopt};
        if (d.text) doc.text = utf8(*d.text);
        utf8Docs.push_back(doc);
        entries.push_back({std::move(doc), 0});
    }
    const std::string query = utf8(parts[0]);
    TaskSearch::Index whole, inTurns(1);
    for (int pass = 0; pass < 2; ++pass) {
        whole.update(entries);
        inTurns.update(entries);
        const auto expected = TaskSearch::search(query, utf8Docs);
        if (whole.search(query) != expected || inTurns.search(query) != expected) std::abort();
        std::reverse(entries.begin(), entries.end());
        std::reverse(utf8Docs.begin(), utf8Docs.end());
    }
    return 0;
}
