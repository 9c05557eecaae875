// The canvas split into sections at its own heading pattern, the outline of a canvas, and the one
// sentence that says what changed between two canvases.
#include <algorithm>
#include <map>
#include <set>

#include <unicode/uchar.h>

#include "core/text/IcuText.h"
#include "core/text/TextRules.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core::DeviceDeskText {

namespace {

using icu::UnicodeString;
using icutext::fromUTF8;
using icutext::toUTF8;

// ICU's \s is Unicode White_Space.
bool isRegexSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// The line without the trailing run of white space that the pattern "\\s+$" removes.
std::string withoutTrailingSpace(std::string_view line) {
    // Works backwards by whole characters, so a line of only white space comes back empty and a
    // surrogate pair is not split.
    if (line.empty()) return {};
    const unsigned char last = static_cast<unsigned char>(line.back());
    // A plain ASCII last byte that is not white space proves there is nothing to cut and skips the
    // conversion. A byte of 0x80 or more may end a wider space such as U+00A0, so those lines go
    // through ICU.
    if (last < 0x80 && last != ' ' && !(last >= '\t' && last <= '\r')) return std::string(line);
    const UnicodeString u = fromUTF8(line);
    int32_t cut = u.length();
    while (cut > 0) {
        const int32_t previous = u.moveIndex32(cut, -1);
        if (!isRegexSpace(u.char32At(previous))) break;
        cut = previous;
    }
    return toUTF8(icutext::substring(u, 0, cut));
}

// Counts runs of characters between white space in the body lines, not in the heading. List marks
// count too: "- buy milk" gives 3.
std::int64_t wordCount(const CanvasSection& section) {
    std::int64_t count = 0;
    for (const std::string& line : section.lines) {
        const UnicodeString u = fromUTF8(line);
        bool inWord = false;
        for (int32_t i = 0; i < u.length();) {
            const UChar32 c = u.char32At(i);
            i += U16_LENGTH(c);
            if (isRegexSpace(c))
                inWord = false;
            else if (!inWord) {
                inWord = true;
                ++count;
            }
        }
    }
    return count;
}

std::string joinedWords(std::string_view text) {
    std::string out;
    for (const std::string& w : canvasWords(text)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The key that matches a section of the old canvas with one of the new. A section without a
// heading is keyed as "Opening", the name outlineOf prints for it.
std::string sectionKey(const CanvasSection& section) {
    return joinedWords(section.heading.empty() ? std::string_view("Opening") : std::string_view(section.heading));
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// The first three lines, trimmed, without list marks and final points, joined with "; ", cut to 160.
std::string gist(const std::vector<std::string>& lines) {
    // Strips a dash or a number with its point, then an optional check box: "- [x] Call the bank."
    // becomes "Call the bank" once finalPoints has run.
    static const icutext::Pattern listMark(u"^(-|\\d+\\.)\\s+(\\[[ x]\\]\\s+)?");
    static const icutext::Pattern finalPoints(u"[.;:]+$");
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
        UnicodeString line = fromUTF8(text::trimmedWhitespace(lines[i]));
        line = listMark.replaceFirst(line, u"");
        line = finalPoints.replaceAll(line, u"");
        if (i > 0) out += "; ";
        out += toUTF8(line);
    }
    return slice(out, 160);
}

// Items past the third are dropped without a mark, which keeps the change sentence short enough to
// be spoken.
std::string joinFirstThree(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

// Walks the text line by line and drops blank lines. Text before the first heading forms a section
// of level 0 with an empty heading. "#tag", a bare "##" or seven marks fail the pattern and stay
// ordinary lines.
std::vector<CanvasSection> canvasSections(std::string_view text) {
    static const icutext::Pattern heading(u"^(#{1,6})\\s+(.*)$");
    std::vector<CanvasSection> out;
    CanvasSection current;
    auto close = [&] {
        // A text that starts with a heading leaves nothing collected before it, so no empty
        // opening section is stored. A heading with no lines under it is still kept.
        if (!current.heading.empty() || !current.lines.empty()) out.push_back(std::move(current));
        current = CanvasSection{};
    };
    std::size_t start = 0;
    // The bound includes text.size() so that the piece after a last newline is read. An empty text
    // takes one pass over an empty line and yields no sections.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        const std::string trimmed = text::trimmedWhitespace(raw);
        if (trimmed.empty()) continue;
        if (trimmed.front() == '#') {
            const UnicodeString t = fromUTF8(trimmed);
            auto m = heading.matcher(t);
            UErrorCode status = U_ZERO_ERROR;
            if (m && m->matches(status) && U_SUCCESS(status)) {
                close();
                current.level = m->end(1, status) - m->start(1, status);
                current.heading = text::trimmedWhitespace(toUTF8(m->group(2, status)));
                continue;
            }
        }
        // Indentation stays because it can carry meaning in lists. Trailing space goes, so editing
        // only that does not show up as a change in canvasChangeLine.
        current.lines.push_back(withoutTrailingSpace(raw));
    }
    close();
    return out;
}

std::string outlineOf(std::string_view text) {
    const std::vector<CanvasSection> sections = canvasSections(text);
    // The indent is relative to the shallowest heading. Level 0 is counted as 7, one past the
    // deepest heading, so the opening text does not lower the base: levels 0, 2 and 3 give base 2
    // and indents of 0, 0 and 2 spaces.
    std::int64_t base = 7;
    for (const CanvasSection& s : sections) base = std::min(base, s.level == 0 ? std::int64_t{7} : s.level);
    std::string out;
    for (std::size_t i = 0; i < sections.size() && i < 40; ++i) {
        const CanvasSection& s = sections[i];
        std::string line;
        for (std::int64_t k = 0; k < s.level - base; ++k) line += "  ";
        line += s.heading.empty() ? "Opening" : s.heading;
        const std::int64_t words = wordCount(s);
        if (words >= 1) line += " (" + std::to_string(words) + (words == 1 ? " word)" : " words)");
        if (!s.lines.empty()) line += ": " + slice(text::trimmedWhitespace(s.lines.front()), 100);
        if (i > 0) out += '\n';
        out += line;
    }
    // With 43 sections the outline prints 40 and ends with "and 3 more sections".
    if (sections.size() > 40) out += "\nand " + std::to_string(sections.size() - 40) + " more sections";
    return out;
}

// Pairs sections by key, not by place, so moving a section or changing only its level reports
// nothing. A renamed heading reads as one section added and one removed. The result is empty when
// nothing differs.
std::string canvasChangeLine(std::string_view before, std::string_view after) {
    std::vector<std::string> oldKeys;
    std::map<std::string, CanvasSection> oldTable;
    for (CanvasSection& s : canvasSections(before)) {
        std::string key = sectionKey(s);
        // The map sorts by key, so oldKeys keeps the order in which the sections stood, for the
        // list of removed ones.
        if (!oldTable.contains(key)) oldKeys.push_back(key);
        oldTable[key] = std::move(s);
    }
    const std::vector<CanvasSection> newSections = canvasSections(after);
    std::set<std::string> newKeys;
    std::vector<std::string> added, updated, removed;
    auto label = [](const CanvasSection& s, const char* untitled) {
        return s.heading.empty() ? std::string(untitled) : "the section " + s.heading;
    };
    for (const CanvasSection& s : newSections) {
        const std::string key = sectionKey(s);
        newKeys.insert(key);
        const auto it = oldTable.find(key);
        if (it != oldTable.end()) {
            if (joinLines(it->second.lines) == joinLines(s.lines)) continue;
            // Collects the lines the old section did not have. When lines were only deleted or
            // reordered this stays empty, and the item names the section without a "now" part.
            std::vector<std::string> fresh;
            for (const std::string& line : s.lines)
                if (std::find(it->second.lines.begin(), it->second.lines.end(), line) == it->second.lines.end())
                    fresh.push_back(line);
            std::string item = label(s, "the text at the top");
            if (!fresh.empty()) item += " (now: " + gist(fresh) + ")";
            updated.push_back(std::move(item));
        } else {
            std::string item = label(s, "text at the top");
            if (!s.lines.empty()) item += " (" + gist(s.lines) + ")";
            added.push_back(std::move(item));
        }
    }
    for (const std::string& key : oldKeys)
        if (!newKeys.contains(key)) removed.push_back(label(oldTable[key], "the text at the top"));

    std::vector<std::string> parts;
    if (!added.empty()) parts.push_back("added " + joinFirstThree(added));
    if (!updated.empty()) parts.push_back("updated " + joinFirstThree(updated));
    if (!removed.empty()) parts.push_back("removed " + joinFirstThree(removed));
    if (parts.empty()) return {};
    std::string sentence = "What changed on the canvas: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) sentence += "; ";
        sentence += parts[i];
    }
    // The cut comes after the final point is added, so a sentence that reaches the limit can lose
    // its point.
    return slice(sentence + ".", 600);
}

}  // namespace quillmere::core::DeviceDeskText
