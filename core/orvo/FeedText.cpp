/*
 * Replaces HTML character references with the characters they stand for, in one left-to-right
 * pass. decode() looks for each "&", measures the candidate reference after it, and copies the
 * plain text between references in bulk. Numeric references go through scalar() and
 * appendScalar(), names through the sorted table. Text already written is not scanned again, so
 * "&amp;lt;" becomes "&lt;" and not "<".
 */
#include "core/orvo/FeedText.h"

#include "crypto/Utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace quillmere::core::FeedText {
namespace {

// Sorted by name for a binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kNamed{{
    {"amp", "&"},
    {"apos", "'"},
    {"bull", "\u2022"},
    {"copy", "\u00A9"},
    {"eacute", "\u00E9"},
    {"euro", "\u20AC"},
    {"gt", ">"},
    {"hellip", "\u2026"},
    {"ldquo", "\u201C"},
    {"lsquo", "\u2018"},
    {"lt", "<"},
    {"mdash", "\u2014"},
    {"middot", "\u00B7"},
    {"nbsp", " "},
    {"ndash", "\u2013"},
    {"pound", "\u00A3"},
    {"quot", "\""},
    {"rdquo", "\u201D"},
    {"reg", "\u00AE"},
    {"rsquo", "\u2019"},
    {"trade", "\u2122"},
}};

// The table must stay in byte order of its names, or the binary search can miss entries that are
// there.
std::optional<std::string_view> named(std::string_view name) {
    const auto it = std::lower_bound(
        kNamed.begin(), kNamed.end(), name, [](const auto& entry, std::string_view key) { return entry.first < key; });
    // lower_bound gives the first name not less than the key, so "am" lands on "amp" and must be
    // refused here.
    if (it == kNamed.end() || it->first != name) return std::nullopt;
    return it->second;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Expects a character isHex() accepts. Setting bit 0x20 folds upper case to lower: "B" (0x42)
// becomes "b" (0x62), giving 11.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The end of the run of `accept` characters from `at`.
template <class Accept> std::size_t runEnd(std::string_view text, std::size_t at, Accept&& accept) {
    while (at < text.size() && accept(text[at])) ++at;
    // This may be text.size(), so callers test for that before reading the character there.
    return at;
}

// The scalar of a numeric reference's digits, none when it is 0, past U+10FFFF, a surrogate or
// past 32 bits.
std::optional<std::uint32_t> scalar(std::string_view digits, bool hex) {
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(hex ? hexValue(c) : c - '0');
        // Testing inside the loop keeps any number of digits from overflowing: the value is at
        // most 32 bits before each step, so 16 times it plus 15 fits in 64.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The macro checks neither the buffer nor the value. Four bytes hold the longest UTF-8 form, and
// scalar() has already refused surrogates and values past U+10FFFF.
void appendScalar(std::string& out, std::uint32_t c) {
    char buffer[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
    out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string decode(std::string_view text) {
    if (text.find('&') == std::string_view::npos || !crypto::isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    // Everything before `copied` is already in `out`. A rejected "&" leaves it alone, so its
    // characters go out with the next bulk copy.
    std::size_t copied = 0;
    std::size_t at = text.find('&');
    while (at != std::string_view::npos) {
        // The reference's name runs from `at` + 1 to `end`, which must hold ";".
        const std::size_t name = at + 1;
        std::size_t end = name;
        bool numeric = false, hex = false;
        if (name < text.size() && text[name] == '#') {
            // Only a lower-case "x" starts a hexadecimal reference; "&#X41;" falls to the decimal
            // branch, finds no digit and stays as it is.
            if (name + 1 < text.size() && text[name + 1] == 'x') {
                end = runEnd(text, name + 2, isHex);
                if (end > name + 2 && end < text.size() && text[end] == ';') numeric = hex = true;
            }
            if (!numeric) {
                end = runEnd(text, name + 1, isDigit);
                if (end > name + 1 && end < text.size() && text[end] == ';') numeric = true;
            }
            if (!numeric) {
                at = text.find('&', at + 1);
                continue;
            }
        } else if (name < text.size() && isLetter(text[name])) {
            end = runEnd(text, name + 1, [](char c) { return isLetter(c) || isDigit(c); });
            if (end >= text.size() || text[end] != ';') {
                // The search resumes right after this "&", so in "&a&amp;" the second reference is
                // still found.
                at = text.find('&', at + 1);
                continue;
            }
        } else {
            at = text.find('&', at + 1);
            continue;
        }
        out.append(text.substr(copied, at - copied));
        const std::string_view reference = text.substr(name, end - name);
        bool replaced = false;
        if (numeric) {
            // The prefix is "#" or "#x": "#8217" passes on "8217", which is U+2019.
            if (const auto c = scalar(reference.substr(hex ? 2 : 1), hex)) {
                appendScalar(out, *c);
                replaced = true;
            }
        } else {
            // The exact spelling is tried first, then its lower-case form, so "&AMP;" is found on
            // the second try.
            auto replacement = named(reference);
            if (!replacement) {
                std::string lower(reference);
                for (char& c : lower)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                replacement = named(lower);
            }
            if (replacement) {
                out.append(*replacement);
                replaced = true;
            }
        }
        // A well-formed but unknown reference is copied whole, from "&" through ";", because
        // `copied` moves past it either way.
        if (!replaced) out.append(text.substr(at, end + 1 - at));
        copied = end + 1;
        at = text.find('&', copied);
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quillmere::core::FeedText
