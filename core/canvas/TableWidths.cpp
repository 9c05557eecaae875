/*
 * Column widths are estimated from text alone: characters become em advances, advances become runs
 * of blanks and words, and each cell's runs give a minimum width and an appetite for its column.
 * columnLayout folds those into one weight per column, normalises the weights to shares and passes
 * them to clampShares, which enforces the bounds and makes the rounded result sum to 1. The two
 * colwidth functions convert between shares and stored whole widths; the inbound one also ends in
 * clampShares, so both routes round alike. Both rounding steps fall back on spreadExcess when the
 * largest entry cannot absorb the surplus.
 */
#include "core/canvas/TableWidths.h"

#include "core/canvas/internal/MarkdownText.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quillmere::core {

namespace {

using icu::UnicodeString;

// Built on the first call and read-only afterwards. emplace keeps the first entry, so a character
// listed in two buckets would take the earlier width.
const std::unordered_map<char32_t, double>& bucketMap() {
    static const std::unordered_map<char32_t, double> map = [] {
        std::unordered_map<char32_t, double> m;
        for (const auto& b : TableWidths::advanceBuckets)
            for (char32_t c : b.chars) m.emplace(c, b.em);
        return m;
    }();
    return map;
}

// The same set that \s matches in JavaScript, so no-break space and U+FEFF are blank, while U+0085
// and U+200B count as text.
bool isTableWhiteSpace(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

double advance(UChar32 c) {
    // ASCII control characters are in no bucket, so they fall through to the default advance.
    if (c < 0x80) {
        const auto& m = bucketMap();
        if (auto it = m.find(static_cast<char32_t>(c)); it != m.end()) return it->second;
    }
    if (c >= 0x10000) return TableWidths::advanceAstral;
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60))
        return TableWidths::advanceWide;
    return TableWidths::advanceDefault;
}

// Offsets are UTF-16 units. Stepping by U16_LENGTH keeps a surrogate pair as one character, which
// is then charged once at the astral advance.
double em(const UnicodeString& s, int32_t from, int32_t to) {
    double sum = 0;
    for (int32_t i = from; i < to;) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        sum += advance(c);
    }
    return sum;
}

bool isAddressLike(const UnicodeString& s, int32_t from, int32_t to) {
    // Sixteen units are ample for the longest prefix tested, so a very long run is not copied
    // whole. The root locale keeps the lowercasing independent of the user's language; Turkish
    // rules would turn "I" into a dotless i.
    UnicodeString head(s, from, std::min(to - from, 16));
    head.toLower(icu::Locale::getRoot());
    return head.startsWith(u"http://") || head.startsWith(u"https://") || head.startsWith(u"www.");
}

struct RunEm {
    double em;
    bool blank;
    bool address;
};

// The maximal runs of all-blank or all-other characters, measured.
std::vector<RunEm> runs(std::string_view text) {
    // "ab cd" gives three runs: 1.16 em of text, 0.26 em of blank and 1.08 em of text. Runs
    // alternate between blank and text and together cover the whole string.
    std::vector<RunEm> out;
    if (text.empty()) return out;
    const UnicodeString s = UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::BreakIterator& it = markdown::characters();
    // The iterator refers to `s` rather than owning a copy, so `s` has to outlive the loop and
    // must not change during it.
    it.setText(s);
    int32_t runStart = 0;
    bool runBlank = false;
    int32_t prev = it.first();
    for (int32_t b = it.next(); b != icu::BreakIterator::DONE; prev = b, b = it.next()) {
        // A segment is blank only if every code point in it is. A space carrying a combining mark
        // therefore counts as text.
        bool blank = true;
        for (int32_t i = prev; i < b && blank;) {
            const UChar32 c = s.char32At(i);
            i += U16_LENGTH(c);
            blank = isTableWhiteSpace(c);
        }
        // The first segment only sets the kind of the opening run; there is no earlier run to
        // close yet.
        if (prev == 0) {
            runBlank = blank;
        } else if (blank != runBlank) {
            out.push_back({em(s, runStart, prev), runBlank, !runBlank && isAddressLike(s, runStart, prev)});
            runStart = prev;
            runBlank = blank;
        }
    }
    // The loop closes a run only when the kind changes, so the last one is still open here.
    out.push_back({em(s, runStart, s.length()), runBlank, !runBlank && isAddressLike(s, runStart, s.length())});
    return out;
}

// The text without table white space at either end.
std::string_view trimmedCell(std::string_view t) {
    // Decodes one character at `i` and returns the offset after it. Ill-formed bytes give a
    // negative `c`, which is not white space, so trimming stops there and keeps them.
    auto first = [&](size_t i, UChar32& c) {
        int32_t k = static_cast<int32_t>(i);
        U8_NEXT(t.data(), k, static_cast<int32_t>(t.size()), c);
        return static_cast<size_t>(k);
    };
    size_t start = 0;
    while (start < t.size()) {
        UChar32 c;
        const size_t next = first(start, c);
        if (!isTableWhiteSpace(c)) break;
        start = next;
    }
    size_t end = t.size();
    while (end > start) {
        int32_t k = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(t.data(), static_cast<int32_t>(start), k, c);
        if (!isTableWhiteSpace(c)) break;
        end = static_cast<size_t>(k);
    }
    // The result is a view into the caller's text and is valid only as long as that text.
    return t.substr(start, end - start);
}

double roundTo4(double x) { return std::round(x * 10000) / 10000; }

// Takes `excess` units off the entries, one at a time from the largest down (ties to the lowest
// position) and round again, keeping every entry at `floor` or above.
void spreadExcess(std::vector<std::int64_t>& units, std::int64_t excess, std::int64_t floor) {
    std::vector<size_t> order(units.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The order is fixed once and not re-sorted as entries shrink. With {5, 3, 3}, an excess of 4
    // and a floor of 0, the first round gives {4, 2, 2} and the second {3, 2, 2}.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return units[a] > units[b]; });
    bool moved = true;
    // A round that moves nothing means every entry is at the floor; without `moved` the loop would
    // then never end. Any excess left over is dropped.
    while (excess > 0 && moved) {
        moved = false;
        for (size_t i : order) {
            if (excess == 0) break;
            if (units[i] > floor) {
                --units[i];
                --excess;
                moved = true;
            }
        }
    }
}

}  // namespace

double TableWidths::textEm(std::string_view text) {
    double sum = 0;
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        // Ill-formed bytes are measured as U+FFFD, as they are in the run-based measures, where
        // the conversion to UTF-16 substitutes the same character.
        sum += advance(c < 0 ? 0xFFFD : c);
    }
    return sum;
}

// An address counts for at most urlStemEm, so one long link cannot force its column to the link's
// full width.
double TableWidths::longestWordEm(std::string_view text) {
    double best = 0;
    for (const auto& r : runs(text))
        if (!r.blank) best = std::max(best, r.address ? std::min(r.em, urlStemEm) : r.em);
    return best;
}

// Blank runs count here, unlike in longestWordEm, so without addresses this is the width of the
// text on one line.
double TableWidths::appetiteEm(std::string_view text) {
    double sum = 0;
    for (const auto& r : runs(text)) sum += r.address ? std::min(r.em, urlAppetiteEm) : r.em;
    return sum;
}

// The widest row decides. The sum is capped after each cell, so it never exceeds twice kMaxColumns
// even briefly, whatever the spans say.
std::int64_t TableWidths::columnCount(const std::vector<std::vector<Cell>>& rows) {
    std::int64_t best = 0;
    for (const auto& row : rows) {
        std::int64_t sum = 0;
        for (const auto& cell : row)
            sum = std::min(sum + std::clamp<std::int64_t>(cell.colspan, 1, kMaxColumns), kMaxColumns);
        best = std::max(best, sum);
    }
    return best;
}

// `n` must be at least 1. The 0.07 limit applies up to 12 columns; from 13 on the floors sum to
// 0.85, leaving room to differ.
double TableWidths::minShare(std::int64_t n) { return std::min(0.85 / static_cast<double>(n), 0.07); }

// Gives 0.82 for 2 columns, 0.6 for 3 and 0.55 from 4 on, so from 2 columns up the cap stays above
// an equal share.
double TableWidths::maxShare(std::int64_t n) { return std::min(std::max(1.8 / static_cast<double>(n), 0.55), 0.82); }

TableWidths::Layout TableWidths::columnLayout(
    const std::vector<std::vector<Cell>>& rows, std::optional<double> emWidth) {
    const std::int64_t n = columnCount(rows);
    if (n <= 0) return {};
    if (n == 1) return {{1.0}, {minColEm}};
    const size_t cols = static_cast<size_t>(n);
    std::vector<double> minEm(cols, minColEm), bodySum(cols, 0), bodyCount(cols, 0), bodyMax(cols, 0),
        headerMax(cols, 0);
    for (const auto& row : rows) {
        std::int64_t c = 0;
        for (const auto& cell : row) {
            if (c >= n) break;
            // The span is cut at the last column, which keeps the `j` loop inside the vectors even
            // when a row's spans add up past `n`.
            const std::int64_t span = std::max<std::int64_t>(std::min(cell.colspan, n - c), 1);
            const std::string_view t = trimmedCell(cell.text);
            const double s = static_cast<double>(span);
            // A spanning cell spreads its need evenly over its columns, and each of them still
            // gets the full padding.
            const double w = longestWordEm(t) / s * nowrapSlack + cellPadEm;
            const double a = std::min(appetiteEm(t), cellCapEm) / s;
            const double nw = textEm(t) / s * nowrapSlack + cellPadEm;
            for (std::int64_t j = c; j < c + span; ++j) {
                if (cell.header) {
                    // A header asks to stay on one line, but for no more than headerNowrapCapEm:
                    // 12 em of text needs 14.42 and is held to 13. Its longest word may still ask
                    // for more.
                    minEm[j] = std::max({minEm[j], w, std::min(nw, headerNowrapCapEm)});
                    headerMax[j] = std::max(headerMax[j], a);
                } else {
                    // A body cell is kept on one line only if it fits the cap whole. 7 em of text
                    // needs 9.12 and raises the minimum to that; 8 em needs 10.18, so only its
                    // longest word counts.
                    minEm[j] = std::max({minEm[j], w, nw <= cellNowrapCapEm ? nw : 0.0});
                    bodySum[j] += a;
                    bodyCount[j] += 1;
                    bodyMax[j] = std::max(bodyMax[j], a);
                }
            }
            c += span;
        }
    }
    std::vector<double> weights(cols);
    double total = 0;
    for (size_t j = 0; j < cols; ++j) {
        // Body appetites of 10 and 30 give 20 * 0.6 + 30 * 0.4 = 24. Headers set the weight only
        // in a column without body cells.
        const double raw =
            bodyCount[j] > 0 ? (bodySum[j] / bodyCount[j]) * meanWeight + bodyMax[j] * (1 - meanWeight) : headerMax[j];
        // The exponent below 1 narrows the contrast: a column 16 times as hungry gets 8 times the
        // weight. The minimum width is the least a column can weigh in with, so the total is
        // positive.
        weights[j] = std::pow(std::max({raw, minEm[j], 1.0}), gamma);
        total += weights[j];
    }
    std::vector<double> shares(cols);
    for (size_t j = 0; j < cols; ++j) shares[j] = total > 0 ? weights[j] / total : 1.0 / static_cast<double>(n);
    const double e = emWidth && *emWidth > 0 ? *emWidth : defaultTableEm;
    std::vector<double> lo(cols), hi(cols, maxShare(n));
    // Minimum widths in em become shares of the table. At 60 em, 11 columns of 5.5 em ask for
    // about 0.0917 each, 1.008 together, and clampShares then lowers the floors to 1/11.
    for (size_t j = 0; j < cols; ++j) lo[j] = std::max(minEm[j] / e, minShare(n));
    return {clampShares(std::move(shares), lo, hi), std::move(minEm)};
}

// Bounds yield to the sum: the shares are made to total 1 even if a cap or floor must give way.
// Bounds shorter than the shares are not applied, and the input comes back as it was.
std::vector<double> TableWidths::clampShares(
    std::vector<double> s, const std::vector<double>& loIn, const std::vector<double>& hiIn) {
    const size_t n = s.size();
    if (n == 0 || loIn.size() < n || hiIn.size() < n) return n == 0 ? std::vector<double>{} : s;
    const double u = 1.0 / static_cast<double>(n);
    std::vector<double> lo(loIn.begin(), loIn.begin() + static_cast<std::ptrdiff_t>(n));
    double loSum = 0;
    for (double l : lo) loSum += l;
    // Floors that cannot all be met are held to an equal share, after which they sum to 1 at most.
    if (loSum > 1.000000001)
        for (double& l : lo) l = std::min(l, u);
    enum Pin { free, low, high };
    std::vector<Pin> pin(n, free);
    for (int pass = 0; pass < 8; ++pass) {
        double excess = 0;
        for (size_t j = 0; j < n; ++j) {
            if (pin[j] != free) continue;
            // A cap below an equal share is raised to it, since caps summing to less than 1 could
            // not be kept.
            const double cap = std::max(hiIn[j], u);
            // A pinned column is never freed again. For {0.7, 0.2, 0.1} with floor 0.15 and cap
            // 0.6, the ends are pinned, the excess is -0.05, and the middle column grows to 0.25.
            if (s[j] < lo[j]) {
                excess += lo[j] - s[j];
                s[j] = lo[j];
                pin[j] = low;
            } else if (s[j] > cap) {
                excess += cap - s[j];
                s[j] = cap;
                pin[j] = high;
            }
        }
        double freeSum = 0;
        for (size_t j = 0; j < n; ++j)
            if (pin[j] == free) freeSum += s[j];
        if (std::abs(excess) < 1e-9 || freeSum <= 1e-9) break;
        // The free columns pay or receive in proportion to their size, which can push them over a
        // bound in turn; hence the further passes.
        for (size_t j = 0; j < n; ++j)
            if (pin[j] == free) s[j] -= excess * s[j] / freeSum;
    }
    double sum = 0, highSum = 0;
    for (size_t j = 0; j < n; ++j) {
        sum += s[j];
        if (pin[j] == high) highSum += s[j];
    }
    const double b = 1 - sum;
    if (std::abs(b) >= 1e-9) {
        if (b > 0) {
            // With every column pinned, the remainder goes to the capped ones, past their caps.
            // {0.9, 0.05, 0.05} with floor 0.1 and cap 0.6 pins to {0.6, 0.1, 0.1} and ends at 0.8
            // for the first.
            if (highSum > 1e-9) {
                for (size_t j = 0; j < n; ++j)
                    if (pin[j] == high) s[j] += b * s[j] / highSum;
            } else if (sum > 1e-9) {
                for (double& x : s) x += b * x / sum;
            }
        } else {
            std::vector<double> room(n);
            double r = 0;
            for (size_t j = 0; j < n; ++j) r += room[j] = std::max(s[j] - lo[j], 0.0);
            // Taking from each column in proportion to its room above the floor leaves none below
            // it. If the room is too small, all shares are scaled down instead.
            if (r >= -b && r > 1e-9) {
                for (size_t j = 0; j < n; ++j) s[j] += b * room[j] / r;
            } else if (sum > 1e-9) {
                for (double& x : s) x /= sum;
            }
        }
    }
    double rounded = 0;
    size_t largest = 0;
    for (size_t j = 0; j < n; ++j) {
        s[j] = roundTo4(s[j]);
        if (s[j] < 0) s[j] = 0;
        rounded += s[j];
        if (s[j] > s[largest]) largest = j;
    }
    // The largest share absorbs the rounding error, where it shows least: three thirds round to
    // 0.3333 each, and the first becomes 0.3334.
    const double adjusted = roundTo4(1 - rounded + s[largest]);
    if (adjusted >= 0) {
        s[largest] = adjusted;
        return s;
    }
    // With many columns the roundings can add up to more than the largest share holds; the surplus is
    // then taken from the largest shares in turn, so no share goes below 0 and the sum stays 1.
    std::vector<std::int64_t> units(n);
    std::int64_t total = 0;
    // Whole ten-thousandths make the remaining arithmetic exact, so the total can be brought to
    // precisely 10000.
    for (size_t j = 0; j < n; ++j) total += units[j] = std::llround(s[j] * 10000);
    spreadExcess(units, total - 10000, 0);
    for (size_t j = 0; j < n; ++j) s[j] = static_cast<double>(units[j]) / 10000;
    return s;
}

std::optional<std::vector<double>> TableWidths::weightsFromColwidth(
    const std::vector<std::optional<std::int64_t>>& widths) {
    if (widths.empty()) return std::nullopt;
    std::vector<double> v;
    v.reserve(widths.size());
    double sum = 0;
    size_t known = 0;
    for (const auto& w : widths) {
        // Zero and negative widths count as missing, which leaves 0 free as the mark for an
        // unknown column below.
        const double x = w && *w > 0 ? static_cast<double>(*w) : 0.0;
        v.push_back(x);
        sum += x;
        if (x > 0) ++known;
    }
    if (known == 0) return std::nullopt;
    const double mean = sum / static_cast<double>(known);
    double total = 0;
    for (double& x : v) {
        // Unknown columns take the mean of the known ones: {200, none, 100} is treated as {200,
        // 150, 100}.
        if (x == 0) x = mean;
        total += x;
    }
    for (double& x : v) x /= total;
    // Bounds of 0 and 1 restrict nothing here; the call is for its rounding to 4 decimals that sum
    // to 1.
    return clampShares(std::move(v), std::vector<double>(widths.size(), 0.0), std::vector<double>(widths.size(), 1.0));
}

std::vector<std::int64_t> TableWidths::colwidthFromWeights(const std::vector<double>& weights) {
    // A share that is not a number counts as none, and one too large for a whole width counts as the
    // whole table many times over; either way the sum below cannot overflow.
    constexpr double limit = 1e15;
    std::vector<std::int64_t> out;
    out.reserve(weights.size());
    __int128 sum = 0;
    size_t largest = 0;
    for (size_t j = 0; j < weights.size(); ++j) {
        double x = std::isnan(weights[j]) ? 0.0 : std::round(std::clamp(weights[j] * 1000, -limit, limit));
        // Every column gets a width of at least 1, so a zero or negative share does not read back
        // as missing in weightsFromColwidth.
        const std::int64_t w = std::max<std::int64_t>(static_cast<std::int64_t>(x), 1);
        out.push_back(w);
        sum += w;
        if (w > out[largest]) largest = j;
    }
    if (out.empty()) return out;
    const __int128 adjusted = static_cast<__int128>(out[largest]) + (colwidthBudget - sum);
    // Past this test the sum is at most twice the budget, so spreadExcess takes off 1000 units at
    // most. 600 equal shares round to 2 each, 1200 in all, and the first 200 drop to 1.
    if (adjusted >= 1 || sum > static_cast<__int128>(colwidthBudget) * 2) {
        out[largest] = adjusted < 1 ? 1 : static_cast<std::int64_t>(adjusted);
        return out;
    }
    // Many small shares can round up past the budget by more than the largest width holds; the surplus
    // is then taken from the largest widths in turn, so the sum is the budget whenever there are no more
    // columns than units.
    spreadExcess(out, static_cast<std::int64_t>(sum - colwidthBudget), 1);
    return out;
}

}  // namespace quillmere::core
