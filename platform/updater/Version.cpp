/*
 * Turns version texts into release numbers and pre-release identifiers, and ranks two such
 * results. Parsing cuts the text from the right: the build goes first, then the pre-release, and
 * what is left is read as numbers. Comparison walks the release numbers, and the pre-release lists
 * decide only when those tie. Comparing two texts runs both stages and gives an order only if both
 * parse.
 */
#include "platform/updater/Version.h"

#include <algorithm>
#include <charconv>

namespace quillmere::platform {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

// Splits at `separator`; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

// Numeric identifiers of any length, by value: leading zeros dropped, then the longer is larger.
std::weak_ordering compareDigits(std::string_view a, std::string_view b) {
    // For "000" the search finds nothing and the minimum clamps the cut to the whole text, so it
    // becomes empty and ties with "0".
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths and no leading zeros, byte order is numeric order.
    return a.compare(b) <=> 0;
}

// An identifier counts as a number only if it is digits throughout: "rc10" is a word and ranks
// below "rc2" by its bytes, while "10" ranks above "2".
std::weak_ordering compareIdentifier(std::string_view a, std::string_view b) {
    const bool na = allDigits(a), nb = allDigits(b);
    if (na && nb) return compareDigits(a, b);
    if (na != nb) return na ? std::weak_ordering::less : std::weak_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    if (text.size() > maxLength) return std::nullopt;
    // The build must go before the dash is looked for, since it may hold dashes itself: "1.0+a-b"
    // has no pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        if (build.empty() || !std::all_of(build.begin(), build.end(),
                                 [](char c) { return isDigit(c) || isLetter(c) || c == '.' || c == '-'; }))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    // Only the first dash separates, so "1.0-rc-1" has the single identifier "rc-1".
    const auto dash = text.find('-');
    const bool hasPre = dash != std::string_view::npos;
    if (hasPre) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
    }
    Version out;
    for (const auto piece : split(text, '.')) {
        if (piece.empty()) continue;
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // from_chars stops quietly at the first non-digit, so "2x" would pass as 2 without the end
        // check; ec catches a number too large for the signed 64-bit value.
        if (!allDigits(piece) || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        out.release_.push_back(value);
    }
    // A pre-release or build of nothing is not a version.
    if ((hasPre || plus != std::string_view::npos) && out.release_.empty()) return std::nullopt;
    if (hasPre) {
        for (const auto identifier : split(pre, '.')) {
            if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(),
                                          [](char c) { return isDigit(c) || isLetter(c) || c == '-'; }))
                return std::nullopt;
            out.prerelease_.emplace_back(identifier);
        }
    }
    return out;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
    const auto n = std::max(a.release_.size(), b.release_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < a.release_.size() ? a.release_[i] : 0;
        const std::int64_t y = i < b.release_.size() ? b.release_[i] : 0;
        if (x != y) return x <=> y;
    }
    // A release ranks above every pre-release of itself.
    if (a.prerelease_.empty() || b.prerelease_.empty())
        return a.prerelease_.empty() <=> b.prerelease_.empty();
    // Both lists hold something here. For "rc.2" and "rc.10" the first pair ties and the second
    // decides, 2 below 10.
    const auto m = std::min(a.prerelease_.size(), b.prerelease_.size());
    for (std::size_t i = 0; i < m; ++i)
        if (const auto c = compareIdentifier(a.prerelease_[i], b.prerelease_[i]); c != 0) return c;
    // All shared identifiers tie, so the longer list wins: "rc" ranks below "rc.1".
    return a.prerelease_.size() <=> b.prerelease_.size();
}

std::optional<std::weak_ordering> compareVersionTexts(std::string_view a, std::string_view b) {
    const auto va = Version::parse(a), vb = Version::parse(b);
    if (!va || !vb) return std::nullopt;
    return *va <=> *vb;
}

}  // namespace quillmere::platform
