/*
 * Turns text taken from HTML or from an oEmbed reply into a plain title. cleanTitle first has
 * decodeEntities resolve the character references, then joins the words with single spaces and
 * cuts the length. Decoding has to come first, so that a space written as a reference is treated
 * like any other. The entity table is built at first use and only read afterwards.
 */
#include "core/share-delivery/SharedLink.h"

#include "core/share-delivery/internal/SharedLinkText.h"
#include "core/text/AsciiText.h"
#include "core/text/TextRules.h"

#include <unicode/uchar.h>

#include <map>

namespace quillmere::core {

using namespace linktext;

namespace {

// Keys must be lower case, because decodeEntities lowers the name before it looks it up.
const std::map<std::string, std::string, std::less<>>& namedEntities() {
    static const std::map<std::string, std::string, std::less<>> table = [] {
        const std::pair<const char*, UChar32> rows[] = {
            {"amp", 0x26},
            {"lt", 0x3C},
            {"gt", 0x3E},
            {"quot", 0x22},
            {"apos", 0x27},
            {"nbsp", 0xA0},
            {"middot", 0xB7},
            {"hellip", 0x2026},
            {"mdash", 0x2014},
            {"ndash", 0x2013},
            {"rsquo", 0x2019},
            {"lsquo", 0x2018},
            {"ldquo", 0x201C},
            {"rdquo", 0x201D},
            {"bull", 0x2022},
            {"trade", 0x2122},
            {"copy", 0xA9},
            {"reg", 0xAE},
            {"deg", 0xB0},
            {"eacute", 0xE9},
            {"egrave", 0xE8},
        };
        std::map<std::string, std::string, std::less<>> out;
        for (auto [name, c] : rows) out.emplace(name, utf8Of(c));
        return out;
    }();
    return table;
}

}  // namespace

namespace SharedLink {

// Works in one pass and never reads its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". What it does not recognise stays as written.
std::string decodeEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (true) {
        const auto amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, amp - i);
        const auto semicolon = text.find(';', amp + 1);
        // With no semicolon left the "&" is plain text, and the scan goes on right behind it.
        if (semicolon == std::string_view::npos) {
            out += '&';
            i = amp + 1;
            continue;
        }
        const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        // A semicolon more than 8 characters away is taken to belong to the sentence. In "R&D
        // costs &lt; 5" the first name would be "D costs &lt", so only its "&" is copied, and the
        // later "&lt;" is still found and decoded.
        std::size_t characters = 0;
        eachCodePoint(name, [&](UChar32, int32_t, int32_t) { return ++characters <= 8; });
        if (characters > 8) {
            out += '&';
            i = amp + 1;
            continue;
        }
        if (name.starts_with("#")) {
            // "&#233;" and "&#xE9;" both give 233: the second is 14 * 16 + 9.
            std::string_view digits = name.substr(1);
            int base = 10;
            if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
                base = 16;
                digits.remove_prefix(1);
            }
            std::optional<std::uint32_t> value;
            if (!digits.empty()) {
                std::uint64_t v = 0;
                bool ok = true;
                for (char c : digits) {
                    const bool digit = base == 16 ? text::isASCIIHexDigit(c) : isDigit(c);
                    if (!digit) {
                        ok = false;
                        break;
                    }
                    // The 64-bit sum cannot wrap before the check below, as v is at most
                    // 0xFFFFFFFF when it is multiplied.
                    v = v * base + static_cast<std::uint64_t>(base == 16 ? text::hexDigitValue(c) : c - '0');
                    if (v > 0xFFFFFFFFull) {
                        ok = false;
                        break;
                    }
                }
                if (ok) value = static_cast<std::uint32_t>(v);
            }
            // Surrogates and values past 0x10FFFF are not characters that UTF-8 can carry, so such
            // a reference is put back as written, as is one without valid digits.
            if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
                out += '&';
                out += name;
                out += ';';
            } else {
                out += utf8Of(static_cast<UChar32>(*value));
            }
        } else {
            const auto& table = namedEntities();
            if (auto it = table.find(unicodeLower(name)); it != table.end()) {
                out += it->second;
            } else {
                out += '&';
                out += name;
                out += ';';
            }
        }
        i = semicolon + 1;
    }
    return out;
}

// An absent, empty or blank text gives none, which callers take as the sign to try their next
// source.
std::optional<std::string> cleanTitle(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string decoded = decodeEntities(*text);
    std::string joined;
    std::string piece;
    eachCodePoint(decoded, [&](UChar32 c, int32_t start, int32_t end) {
        // A word is passed on only if it has text, so a run of whitespace leaves one space and the
        // ends leave none: " A &nbsp; B " becomes "A B".
        if (u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029) {
            if (!piece.empty()) {
                if (!joined.empty()) joined += ' ';
                joined += piece;
                piece.clear();
            }
        } else {
            piece.append(decoded, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        }
        return true;
    });
    // The last word has no whitespace behind it to pass it on.
    if (!piece.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    if (joined.empty()) return std::nullopt;
    // The cut comes after the joining, so dropped whitespace does not use up the 200 characters.
    return text::firstCharacters(joined, 200);
}

}  // namespace SharedLink

}  // namespace quillmere::core
