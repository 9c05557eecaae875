/*
 * Measures the two agent texts and turns the results into refusals, counters and near-limit flags.
 * About you is measured in UTF-16 units, the memory in both UTF-8 bytes and lines. The error,
 * count and near-cap functions share these measures and the header's limits, so a counter and a
 * refusal for the same text agree.
 */
#include "core/documents/AgentCaps.h"

#include <charconv>
#include <limits>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include "core/text/TextRules.h"

namespace quillmere::core::AgentCaps {

namespace {

// Counts saturate rather than wrap for texts beyond the int range; every limit is far below it.
int clampedCount(std::size_t count) {
    // The comparison is made in size_t before the cast, because a count above the int range would
    // not survive the conversion.
    return count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                             : static_cast<int>(count);
}

int utf16Count(std::string_view text) { return clampedCount(text::utf16Units(text)); }

}  // namespace

int utf8Bytes(std::string_view text) { return clampedCount(text.size()); }

int lines(std::string_view text) {
    if (text.empty()) return 0;
    // Drops one final line feed, so "a\nb\n" counts 2 lines, not 3. A lone "\n" becomes empty here
    // but still counts 1, because pieces starts at 1.
    if (text.back() == '\n' && !(text.size() >= 2 && text[text.size() - 2] == '\r')) text.remove_suffix(1);
    std::size_t pieces = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) ++pieces;
    }
    return clampedCount(pieces);
}

std::string grouped(long long value) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale("en", "US"))
                               .grouping(UNUM_GROUPING_AUTO)
                               .formatInt(static_cast<int64_t>(value), status);
    std::string out;
    if (U_SUCCESS(status)) out = formatted.toString(status).toUTF8String(out);
    // Any ICU failure falls back to plain digits, so the caller gets "2000" instead of "2,000"
    // rather than an empty string.
    if (U_FAILURE(status) || out.empty()) return std::to_string(value);
    return out;
}

std::optional<std::string> aboutMeError(std::string_view text) {
    const int n = utf16Count(text);
    if (n <= aboutMeChars) return std::nullopt;
    return "About you is limited to " + grouped(aboutMeChars) + " characters. This is " + grouped(n) + ".";
}

std::optional<std::string> memoryError(std::string_view text) {
    const int b = utf8Bytes(text);
    // Bytes are tested before lines, so a text over both limits is refused for its size. Exactly
    // 25600 bytes still passes.
    if (b > memoryBytes) {
        return "Memory is limited to 25 KB (" + grouped(memoryBytes) + " bytes). This would be " + grouped(b) + ".";
    }
    const int l = lines(text);
    if (l <= memoryLines) return std::nullopt;
    return "Memory is limited to " + std::to_string(memoryLines) + " lines. This would be " + std::to_string(l) + ".";
}

std::string aboutMeCount(std::string_view text) { return grouped(utf16Count(text)) + " of " + grouped(aboutMeChars); }

std::string memoryCount(std::string_view text) {
    // One digit after a full stop, correctly rounded, independent of the C locale.
    char kilobytes[64];
    // to_chars writes no terminating zero, so the string below is cut at result.ptr; 1536 bytes
    // give "1.5".
    const auto result = std::to_chars(kilobytes, kilobytes + sizeof kilobytes,
        static_cast<double>(utf8Bytes(text)) / 1024.0, std::chars_format::fixed, 1);
    return std::to_string(lines(text)) + " of " + std::to_string(memoryLines) + " lines, " +
        std::string(kilobytes, result.ptr) + " of 25 KB";
}

// Whole-number products avoid rounding, and 10LL keeps a saturated count from overflowing int. The
// flag turns on at 1800 units, where both sides are 18000.
bool aboutMeNearCap(std::string_view text) { return 10LL * utf16Count(text) >= 9LL * aboutMeChars; }

bool memoryNearCap(std::string_view text) {
    // Either measure is enough: 23040 bytes or 180 lines.
    if (10LL * utf8Bytes(text) >= 9LL * memoryBytes) return true;
    return 10LL * lines(text) >= 9LL * memoryLines;
}

}  // namespace quillmere::core::AgentCaps
