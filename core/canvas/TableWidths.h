#pragma once
// Table column widths chosen from the cells' texts before any layout: text widths estimated in em from
// a fixed table of character advances, a share of the table's width and a minimum width per column,
// and the conversion between shares and whole widths that sum to 1000 per table. Pure functions only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::core {

namespace TableWidths {

struct Cell {
    std::string text;
    std::int64_t colspan = 1;  // below 1 counts as 1
    bool header = false;
    bool operator==(const Cell&) const = default;
};

struct Layout {
    std::vector<double> weights;  // one share per column, 4 decimals, summing to 1
    std::vector<double> minEm;    // one minimum width per column, em
    bool operator==(const Layout&) const = default;
};

struct Bucket {
    double em;
    std::u32string_view chars;
};

// Every printable ASCII character is in exactly one bucket.
inline constexpr Bucket advanceBuckets[] = {
    {0.26, U" '`,.:;!|iljI()[]{}"},
    {0.36, U"\"/\\ftr-^*"},
    {0.5, U"csvxyz?J_1"},
    {0.58, U"023456789abdeghknopqu+=<>~$#&"},
    {0.7, U"ABCDEFGHKLNOPQRSTUVXYZ%"},
    {0.88, U"mwMW@"},
};
inline constexpr double advanceDefault = 0.58;
inline constexpr double advanceWide = 1.0;
inline constexpr double advanceAstral = 1.15;
inline constexpr double urlStemEm = 12;
inline constexpr double urlAppetiteEm = 24;

inline constexpr double minColEm = 5.5;
inline constexpr double cellPadEm = 1.7;
inline constexpr double nowrapSlack = 1.06;
inline constexpr double headerNowrapCapEm = 13;
inline constexpr double cellNowrapCapEm = 10;
inline constexpr double cellCapEm = 240;
inline constexpr double meanWeight = 0.6;
inline constexpr double gamma = 0.75;
inline constexpr double defaultTableEm = 60;
inline constexpr std::int64_t colwidthBudget = 1000;

// Spans and column counts saturate here, so a hostile span cannot make a layout of a billion columns.
inline constexpr std::int64_t kMaxColumns = 1000;

// Measures of a UTF-8 text in em; all give 0 for an empty text.
double textEm(std::string_view text);
double longestWordEm(std::string_view text);
double appetiteEm(std::string_view text);

std::int64_t columnCount(const std::vector<std::vector<Cell>>& rows);
Layout columnLayout(const std::vector<std::vector<Cell>>& rows, std::optional<double> emWidth = std::nullopt);
double minShare(std::int64_t n);
double maxShare(std::int64_t n);
std::vector<double> clampShares(
    std::vector<double> shares, const std::vector<double>& lo, const std::vector<double>& hi);
std::optional<std::vector<double>> weightsFromColwidth(const std::vector<std::optional<std::int64_t>>& widths);
std::vector<std::int64_t> colwidthFromWeights(const std::vector<double>& weights);

}  // namespace TableWidths

}  // namespace quillmere::core
