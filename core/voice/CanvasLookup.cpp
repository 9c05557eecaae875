// The read tools' lookups on the canvas: the section a name designates, that section read in
// parts of bounded size, and the lines that best match a query.
#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/text/TextRules.h"
#include "core/documents/WorkSteps.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core::DeviceDeskText {

namespace {

// Both limits bound the work per canvas line: the bytes cap the splitting into words, the stems
// cap the comparisons.
constexpr std::size_t kMaxQueryStems = 50;
constexpr std::size_t kMaxQueryBytes = 4000;

// The query's first kMaxQueryBytes bytes, cut at a character boundary.
std::string_view boundedQuery(std::string_view query) {
    if (query.size() <= kMaxQueryBytes) return query;
    // query[cut] is the first byte left out. If it continues a UTF-8 character, the cut moves back
    // to that character's start: one occupying bytes 3999 to 4001 is dropped whole and the cut
    // lands on 3999.
    std::size_t cut = kMaxQueryBytes;
    while (cut > 0 && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80) --cut;
    return query.substr(0, cut);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Text without a heading gets a name, so it can be asked for and reported like any other section.
std::string titleOf(const CanvasSection& s) { return s.heading.empty() ? "Opening" : s.heading; }

// A word longer than 4 loses the ending "ing", "ed", "es" or "s" that starts earliest.
std::string stem(const std::string& word) {
    // The length is in bytes and short words stay whole, so "used" is not cut down to "us".
    if (word.size() <= 4) return word;
    for (std::string_view ending : {"ing", "ed", "es", "s"})
        if (word.ends_with(ending)) {
            // "ing" starts earliest; "ed" and "es" start at the same place and cannot both match.
            return word.substr(0, word.size() - ending.size());
        }
    return word;
}

bool isBlank(std::string_view text) { return text::trimmedWhitespace(text).empty(); }

}  // namespace

// Tries three ever looser matches: equal words, one name inside the other, then shared words.
// Returns -1 when the name has no words or nothing comes close enough.
std::int64_t sectionIndex(const std::vector<CanvasSection>& sections, std::string_view name) {
    const std::vector<std::string> nameWords = canvasWords(name);
    const std::string key = joined(nameWords);
    if (key.empty()) return -1;
    std::vector<std::vector<std::string>> sectionWords;
    std::vector<std::string> keys;
    for (const CanvasSection& s : sections) {
        sectionWords.push_back(canvasWords(titleOf(s)));
        keys.push_back(joined(sectionWords.back()));
    }
    // Runs over all sections before any looser test, so an exact heading further down beats a
    // partial match above it.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return static_cast<std::int64_t>(i);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!keys[i].empty() && (keys[i].find(key) != std::string::npos || key.find(keys[i]) != std::string::npos))
            return static_cast<std::int64_t>(i);
    const std::set<std::string> wanted(nameWords.begin(), nameWords.end());
    std::int64_t best = -1;
    double bestRatio = 0;
    for (std::size_t i = 0; i < sectionWords.size(); ++i) {
        const auto hits = std::count_if(
            sectionWords[i].begin(), sectionWords[i].end(), [&](const std::string& w) { return wanted.contains(w); });
        // The share is taken of the distinct words asked for: two of three found gives 0.67 and
        // passes, one of three gives 0.33 and does not. The divisor is not zero, since an empty
        // key has already returned.
        const double ratio = static_cast<double>(hits) / static_cast<double>(wanted.size());
        // Strictly greater, so the earliest section wins a tie.
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = static_cast<std::int64_t>(i);
        }
    }
    return bestRatio >= 0.5 ? best : -1;
}

// Gathers the section with its subsections, packs the lines into parts of at most sectionChars
// units and returns the one asked for. Returns nullopt only when no section matches the name.
std::optional<SectionRead> sectionOf(std::string_view text, std::string_view name, double part) {
    const std::vector<CanvasSection> sections = canvasSections(text);
    const std::int64_t index = sectionIndex(sections, name);
    if (index < 0) return std::nullopt;
    const CanvasSection& chosen = sections[static_cast<std::size_t>(index)];
    std::vector<std::string> gathered = chosen.lines;
    if (chosen.level >= 1) {
        for (std::size_t i = static_cast<std::size_t>(index) + 1; i < sections.size(); ++i) {
            // A heading of the same or a higher rank ends the section: for level 2, levels 3 and 4
            // are taken in and the next 1 or 2 stops the loop.
            if (sections[i].level <= chosen.level) break;
            gathered.push_back(sections[i].heading);
            gathered.insert(gathered.end(), sections[i].lines.begin(), sections[i].lines.end());
        }
    }
    std::vector<std::string> parts;
    std::string current;
    std::int64_t currentUnits = 0;
    // Tells "no line yet" apart from a part whose text is still empty, so blank lines at the start
    // are kept.
    bool open = false;
    for (const std::string& raw : gathered) {
        // Cutting each line to the limit ensures that a line always fits in a part of its own.
        const std::string line = slice(raw, sectionChars);
        const auto units = static_cast<std::int64_t>(text::utf16Units(line));
        if (open && currentUnits + 1 + units <= sectionChars) {
            current += '\n';
            current += line;
            currentUnits += 1 + units;
            continue;
        }
        if (open) parts.push_back(std::move(current));
        current = line;
        currentUnits = units;
        open = true;
    }
    // Pushed even when nothing was gathered, so there is at least one part and the index number -
    // 1 below is valid.
    parts.push_back(std::move(current));

    const auto count = static_cast<std::int64_t>(parts.size());
    // Compared as doubles before any conversion, so no value is cast out of range.
    std::int64_t number = 1;
    // With three parts, 2.9 reads part 2 and 7 reads part 3. Zero, negative numbers, NaN and
    // infinity all read part 1.
    if (std::isfinite(part)) {
        const double floor = std::floor(part);
        if (floor >= static_cast<double>(count))
            number = count;
        else if (floor > 1)
            number = static_cast<std::int64_t>(floor);
    }
    return SectionRead{titleOf(chosen), parts[static_cast<std::size_t>(number - 1)], number, count};
}

// Scores each line by how many different query stems it contains, keeps the best findHits lines
// and returns them in canvas order.
std::vector<CanvasHit> findInCanvas(std::string_view text, std::string_view query) {
    // The query comes from the voice model: its first kMaxQueryStems stems are looked for, the rest
    // ignored, so every line is scored against a bounded list.
    std::vector<std::string> stems;
    std::unordered_set<std::string> seen;
    for (const std::string& word : canvasWords(boundedQuery(query))) {
        if (stems.size() >= kMaxQueryStems) break;
        // Stop words are dropped before stemming and do not use up the stem limit. Single-byte
        // stems are dropped too unless they are digits, so "step 2" can still be searched by its
        // number.
        if (stopWords().contains(word)) continue;
        std::string s = stem(word);
        if (s.size() == 1 && !(s[0] >= '0' && s[0] <= '9')) continue;
        // A repeated stem would otherwise count twice in every line's score.
        if (!seen.insert(s).second) continue;
        stems.push_back(std::move(s));
    }
    if (stems.empty()) return {};

    struct Hit {
        // The line's position in the canvas, used to break ties and to restore the order at the
        // end.
        std::size_t number;
        std::size_t score;
        CanvasHit hit;
    };
    std::vector<Hit> hits;
    std::size_t number = 0;
    auto look = [&](const std::string& line, const std::string& section) {
        const std::size_t n = number++;
        if (line.empty()) return;
        std::vector<std::string> lineStems;
        for (const std::string& w : canvasWords(line)) lineStems.push_back(stem(w));
        std::size_t score = 0;
        // Records the largest number of comparisons this line can take, before they are made.
        WorkSteps::add(stems.size() * lineStems.size());
        for (const std::string& q : stems) {
            // Longer stems also match as a prefix: "plan" finds "planner". Stems of up to three
            // bytes must match whole, so "cat" does not find "category".
            const bool match = std::any_of(lineStems.begin(), lineStems.end(),
                [&](const std::string& s) { return s == q || (q.size() > 3 && s.starts_with(q)); });
            if (match) ++score;
        }
        if (score >= 1) hits.push_back({n, score, {section, slice(text::trimmedWhitespace(line), 300)}});
    };
    for (const CanvasSection& s : canvasSections(text)) {
        const std::string title = titleOf(s);
        look(s.heading, title);
        for (const std::string& line : s.lines) look(line, title);
    }
    // Sorted twice: by score to choose which lines survive the cut, then by position for the
    // answer. With room for two, scores 1, 3, 2 in canvas order keep the second and third lines,
    // in that order.
    std::stable_sort(hits.begin(), hits.end(),
        [](const Hit& a, const Hit& b) { return a.score != b.score ? a.score > b.score : a.number < b.number; });
    if (hits.size() > static_cast<std::size_t>(findHits)) hits.resize(static_cast<std::size_t>(findHits));
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.number < b.number; });
    std::vector<CanvasHit> out;
    for (Hit& h : hits) out.push_back(std::move(h.hit));
    return out;
}

// Section and find are answered independently, so the result may hold both, one or neither. A
// blank value counts as not given, and a missing part means the first.
JSONObject canvasReadFields(std::string_view text, const std::optional<std::string>& section,
    const std::optional<std::string>& find, const std::optional<double>& part) {
    JSONObject out;
    if (section && !isBlank(*section)) {
        if (auto read = sectionOf(text, *section, part.value_or(1))) {
            out["section_heading"] = read->heading;
            // An empty section gets words of its own, so it cannot be mistaken for a failed
            // lookup.
            out["section"] = read->text.empty() ? std::string("(empty section)") : read->text;
            // The position is given only when there is more than one part. Part 2 of 3 reads "part
            // 2 of 3; pass part 3 to read on", which tells the caller what to ask for next.
            if (read->parts >= 2) {
                const std::string where = "part " + std::to_string(read->part) + " of " + std::to_string(read->parts);
                out["section_part"] = read->part < read->parts
                    ? where + "; pass part " + std::to_string(read->part + 1) + " to read on"
                    : where + ", the last";
            }
        } else {
            out["section"] = "(no section by that name; see canvas_outline, or pass find)";
        }
    }
    if (find && !isBlank(*find)) {
        const std::vector<CanvasHit> hits = findInCanvas(text, *find);
        if (hits.empty()) {
            // With no hits, "found" holds a sentence instead of an array.
            out["found"] = "Nothing on the canvas mentions that.";
        } else {
            JSONArray list;
            for (const CanvasHit& h : hits) list.push_back(JSONObject{{"section", h.section}, {"text", h.text}});
            out["found"] = std::move(list);
        }
    }
    return out;
}

}  // namespace quillmere::core::DeviceDeskText
