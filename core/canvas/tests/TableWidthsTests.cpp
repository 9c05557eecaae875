/*
 * Checks the arithmetic that turns table text into column widths. Text is measured in em from
 * per-character advances, the measures become a weight and a minimum width per column, and weights
 * convert to and from whole column widths. Exact cases pin the constants and the rounding, and
 * random tables check that the totals still come out. Weights are multiples of 0.0001 that sum to
 * 1, which is why sums are compared as whole units of 10000.
 */
#include "core/canvas/TableWidths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using namespace TableWidths;
using Rows = std::vector<std::vector<Cell>>;

Cell body(std::string t, std::int64_t span = 1) { return {std::move(t), span, false}; }
Cell head(std::string t, std::int64_t span = 1) { return {std::move(t), span, true}; }

// The size check must come first, since the loop indexes both vectors. A failed ASSERT leaves only
// this helper, so the calling test goes on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double eps, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], eps) << what << " at " << i;
}

TEST(TableWidths, BucketsCoverPrintableASCIIOnce) {
    std::multiset<char32_t> seen;
    for (const auto& b : advanceBuckets) seen.insert(b.chars.begin(), b.chars.end());
    // 0x20 to 0x7E is 95 characters. The total together with a count of one for each rules out
    // gaps, duplicates and characters outside the range.
    EXPECT_EQ(seen.size(), 95u);
    for (char32_t c = 0x20; c <= 0x7E; ++c) EXPECT_EQ(seen.count(c), 1u) << static_cast<int>(c);
}

TEST(TableWidths, Measures) {
    // All three addresses are 60 characters long. The http one measures 33.52 em as text, but its
    // word is held to 12 and its appetite to 24, in capitals too. The ftp one is not held down.
    const std::string address = "https://" + std::string(52, 'a');
    const std::string upper = "HTTPS://" + std::string(52, 'A');
    const std::string ftp = "ftp://" + std::string(54, 'a');
    struct Case {
        std::string text;
        double text_, word, appetite;
    };
    // Advances add up per code point, so an e with a separate accent measures 1.16 and the single
    // accented letter 0.58. Blanks count in the text but end a word: "ab  cdef" is 3.70 em in all,
    // and its longest word is 2.02.
    const std::vector<Case> cases = {
        {"", 0, 0, 0},
        {"Wi", 1.14, 1.14, 1.14},
        {"\u00E9", 0.58, 0.58, 0.58},
        {"e\u0301", 1.16, 1.16, 1.16},
        {"\u4E2D", 1.0, 1.0, 1.0},
        {"\uAC00", 1.0, 1.0, 1.0},
        {"\U0001F600", 1.15, 1.15, 1.15},
        {"\uFF21", 1.0, 1.0, 1.0},
        {"\uFF61", 0.58, 0.58, 0.58},
        {"\t", 0.58, 0, 0.58},
        {"ab  cdef", 0.58 + 0.58 + 0.26 * 2 + 0.5 + 0.58 + 0.58 + 0.36, 0.5 + 0.58 + 0.58 + 0.36,
            0.58 + 0.58 + 0.26 * 2 + 0.5 + 0.58 + 0.58 + 0.36},
        {"   ", 0.78, 0, 0.78},
        {"a b", 1.42, 0.58, 1.42},
        {address, 0.58 * 2 + 0.5 + 0.36 * 4 + 0.26 + 52 * 0.58, 12, 24},
        {upper, 0.7 * 5 + 0.36 * 2 + 0.26 + 52 * 0.7, 12, 24},
        {ftp, 0.36 * 4 + 0.26 + 0.58 + 54 * 0.58, 0.36 * 4 + 0.26 + 0.58 + 54 * 0.58,
            0.36 * 4 + 0.26 + 0.58 + 54 * 0.58},
        {"see www.x.y", 1.66 + 0.26 + 0.88 * 3 + 0.26 + 0.5 + 0.26 + 0.5, 0.88 * 3 + 0.26 + 0.5 + 0.26 + 0.5,
            1.66 + 0.26 + 0.88 * 3 + 0.26 + 0.5 + 0.26 + 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(textEm(c.text), c.text_, 1e-9) << c.text;
        EXPECT_NEAR(longestWordEm(c.text), c.word, 1e-9) << c.text;
        EXPECT_NEAR(appetiteEm(c.text), c.appetite, 1e-9) << c.text;
    }
}

TEST(TableWidths, ColumnLayout) {
    EXPECT_EQ(columnLayout({}), Layout{});
    EXPECT_EQ(columnLayout({{}, {}}), Layout{});
    // A lone column takes the whole width and keeps the 5.5 em minimum, even for an unbroken word
    // of 500 letters.
    EXPECT_EQ(columnLayout({{body(std::string(500, 'W'))}}), (Layout{{1.0}, {5.5}}));

    const Layout named = columnLayout(
        {{head("Name"), head("Description")}, {body("a"), body("A much longer description of the item that wraps")}});
    expectNear(named.weights, {0.2566, 0.7434}, 1e-12, "weights");
    // "Description" is the longest word of its column at 5.26 em; with 1.06 slack and 1.7 padding
    // that makes 7.2756. The first column stays at the 5.5 floor.
    expectNear(named.minEm, {5.5, 5.26 * 1.06 + 1.7}, 1e-9, "minEm");
    EXPECT_NEAR(named.minEm[1], 7.2756, 1e-9);

    const Layout xy = columnLayout({{body("x"), body("y")}});
    expectNear(xy.weights, {0.5, 0.5}, 1e-12, "xy");
    expectNear(xy.minEm, {5.5, 5.5}, 1e-12, "xy");
    expectNear(columnLayout({{body("a"), body("a"), body("a")}}).weights, {0.3334, 0.3333, 0.3333}, 1e-12, "thirds");

    // A spanning header's measures are divided per column before slack and padding.
    const Layout spanned = columnLayout({{head("WonderfulnessW", 2)}, {body("a"), body("b")}});
    // Half of 7.80 is 3.90, which gives 5.834 for each column, just above the 5.5 floor.
    expectNear(spanned.minEm, {7.80 / 2 * 1.06 + 1.7, 7.80 / 2 * 1.06 + 1.7}, 1e-9, "spanned");

    // Past the column cap a span is cut to the columns left, and the rest of its row is ignored.
    const Rows cut = {{body("a", 999), body("x", 5), body("Supercalifragilisticexpialidocious")}};
    // The span of 5 starts at column 999 of 1000 and shrinks to 1, so both tables must lay out
    // alike.
    const Rows without = {{body("a", 999), body("x")}};
    EXPECT_EQ(columnCount(cut), 1000);
    EXPECT_EQ(columnLayout(cut), columnLayout(without));

    // The table's width in em sets the lower bounds: 5.5 em of 20 for the first column here.
    const Layout narrow = columnLayout({{body("a"), body(std::string(60, 'W'))}}, 20.0);
    expectNear(narrow.weights, {0.275, 0.725}, 1e-12, "narrow");
}

TEST(TableWidths, Shares) {
    EXPECT_DOUBLE_EQ(minShare(2), 0.07);
    // Twenty columns at 0.07 would need 1.4 of the width, so the minimum drops; at 0.0425 they
    // need 0.85.
    EXPECT_DOUBLE_EQ(minShare(20), 0.0425);
    EXPECT_DOUBLE_EQ(maxShare(2), 0.82);
    EXPECT_DOUBLE_EQ(maxShare(3), 0.6);
    EXPECT_DOUBLE_EQ(maxShare(4), 0.55);
    const std::vector<double> lo(3, 0.07), hi(3, 0.6);
    // The first share is pinned at 0.6, and the other two split the remaining 0.4 in their own
    // ratio of 2 to 1.
    expectNear(clampShares({0.7, 0.2, 0.1}, lo, hi), {0.6, 0.2667, 0.1333}, 1e-12, "one high");
    // The two small shares rise to 0.07 and the first takes the remaining 0.86, above its upper
    // bound of 0.6: summing to 1 comes before the bound.
    expectNear(clampShares({0.9, 0.05, 0.05}, lo, hi), {0.86, 0.07, 0.07}, 1e-12, "all pinned");
    EXPECT_TRUE(clampShares({}, {}, {}).empty());

    // The missing width counts as 150, the mean of the others. Of 450 the shares round to 0.4444,
    // 0.3333 and 0.2222, and the lost 0.0001 goes to the largest.
    expectNear(*weightsFromColwidth({200, std::nullopt, 100}), {0.4445, 0.3333, 0.2222}, 1e-12, "from widths");
    EXPECT_EQ(weightsFromColwidth({}), std::nullopt);
    EXPECT_EQ(weightsFromColwidth({0, std::nullopt, -5}), std::nullopt);

    EXPECT_EQ(colwidthFromWeights({0.4445, 0.3333, 0.2222}), (std::vector<std::int64_t>{445, 333, 222}));
    EXPECT_EQ(colwidthFromWeights({1.0 / 3, 1.0 / 3, 1.0 / 3}), (std::vector<std::int64_t>{334, 333, 333}));
    // Each column gets at least 1, taken here from the larger one.
    EXPECT_EQ(colwidthFromWeights({0, 1}), (std::vector<std::int64_t>{1, 999}));
    EXPECT_TRUE(colwidthFromWeights({}).empty());
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(colwidthFromWeights({nan, 0.5}), (std::vector<std::int64_t>{1, 999}));
    EXPECT_EQ(colwidthFromWeights({inf, 0}), (std::vector<std::int64_t>{999, 1}));
    // Weights this large are not brought back to a total of 1000.
    EXPECT_EQ(colwidthFromWeights({1e300, 1e300}), (std::vector<std::int64_t>{1, 1'000'000'000'000'000}));
    EXPECT_EQ(colwidthFromWeights({-inf}), (std::vector<std::int64_t>{1000}));
}

TEST(TableWidths, RoundingSurplusOfManyColumnsIsSpread) {
    // 724 equal shares round to 0.0014 each, 0.0136 more than 1 in all: more than the largest holds.
    const std::vector<double> shares =
        clampShares(std::vector<double>(724, 1.0 / 724), std::vector<double>(724, 0.0), std::vector<double>(724, 1.0));
    // 724 times 14 units is 10136. Lowering 136 shares by one unit each gives 136 times 13 plus
    // 588 times 14, which is 10000.
    std::int64_t units = 0;
    for (double s : shares) {
        ASSERT_GE(s, 0);
        units += std::llround(s * 10000);
    }
    EXPECT_EQ(units, 10000);
    EXPECT_DOUBLE_EQ(shares.front(), 0.0013);
    EXPECT_DOUBLE_EQ(shares.back(), 0.0014);
    // 667 shares of 0.0015 give whole widths of 2, 334 more than the budget.
    const std::vector<std::int64_t> widths = colwidthFromWeights(std::vector<double>(667, 0.0015));
    // 334 widths of 1 and 333 of 2 make 1000.
    std::int64_t sum = 0;
    for (std::int64_t w : widths) {
        ASSERT_GE(w, 1);
        sum += w;
    }
    EXPECT_EQ(sum, 1000);
    EXPECT_EQ(widths.front(), 1);
    EXPECT_EQ(widths.back(), 2);
}

TEST(TableWidths, HugeSpansSaturate) {
    EXPECT_EQ(columnCount({{body("a", 1'000'000'000)}}), kMaxColumns);
    // Adding 7 to the largest 64-bit value would overflow, so counting has to stop at the cap.
    EXPECT_EQ(columnCount({{body("a", std::numeric_limits<std::int64_t>::max()), body("b", 7)}}), kMaxColumns);
    const Layout l = columnLayout({{body("a", std::numeric_limits<std::int64_t>::max())}, {body("b")}});
    EXPECT_EQ(l.weights.size(), 1000u);
}

TEST(TableWidths, RandomTablesSumToTheirBudgets) {
    std::mt19937 rng(11);
    const std::vector<std::string> words = {"a", "Wide", "https://example.com/a/very/long/path/that/goes/on",
        "\u4E2D\u6587", "", "  ", "Supercalifragilistic", "x y z", "\U0001F600"};
    std::uniform_int_distribution<size_t> word(0, words.size() - 1);
    for (int round = 0; round < 60; ++round) {
        // The first round uses the full 1000 columns, the next four may be nearly as wide, and the
        // rest stay at 12 or fewer.
        const std::int64_t n =
            round == 0 ? 1000 : std::uniform_int_distribution<std::int64_t>(2, round < 5 ? 1000 : 12)(rng);
        Rows rows(std::uniform_int_distribution<int>(1, 4)(rng));
        for (auto& r : rows) {
            // The last span may run up to two columns past n, so the result is compared with
            // columnCount and not with n.
            for (std::int64_t c = 0; c < n;) {
                const std::int64_t span = std::uniform_int_distribution<std::int64_t>(1, 3)(rng);
                r.push_back({words[word(rng)], span, rng() % 3 == 0});
                c += span;
            }
        }
        const std::optional<double> em = rng() % 2 ? std::optional<double>(20 + rng() % 100) : std::nullopt;
        const Layout l = columnLayout(rows, em);
        ASSERT_EQ(static_cast<std::int64_t>(l.weights.size()), columnCount(rows));
        double sum = 0;
        for (double w : l.weights) {
            ASSERT_GE(w, 0) << round;
            sum += w;
        }
        EXPECT_EQ(std::llround(sum * 10000), 10000) << round;
        std::int64_t widths = 0;
        for (std::int64_t w : colwidthFromWeights(l.weights)) widths += w;
        // At 1000 columns the budget leaves exactly 1 for each.
        EXPECT_EQ(widths, colwidthBudget) << round;
    }
}

}  // namespace
}  // namespace quillmere::core
