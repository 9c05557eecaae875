/*
 * Checks two ways of making content fit: which items of a column stay visible beside an overflow
 * control, and which labels of a category axis are shown and how far they are cut. The expected
 * values sit on or near the limits, where a wrong gap, reserve or character count would change the
 * result.
 */
#include <gtest/gtest.h>

#include "core/tree/ColumnFit.h"

using namespace quillmere::core;

TEST(ColumnFit, FitsOrDropsTheLeastImportantFirst) {
    using ColumnFit::Item;
    const std::vector<Item> three{{"a", 40, 0}, {"b", 40, 0}, {"c", 40, 0}};
    // 3 * 40 + 2 * 8 = 136 fits exactly; the 20 for the overflow control is not charged when
    // nothing is dropped.
    const auto exact = ColumnFit::fit(three, 136, 8, 20);
    EXPECT_EQ(exact.visible, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(exact.showsOverflow());

    // A higher number drops sooner. Without b, 40 + 40 + 20 and two gaps still need 116, so c goes
    // too, leaving 40 + 8 + 20 = 68.
    const auto dropped = ColumnFit::fit({{"a", 40, 0}, {"b", 40, 2}, {"c", 40, 1}}, 100, 8, 20);
    EXPECT_EQ(dropped.visible, (std::vector<std::string>{"a"}));
    EXPECT_EQ(dropped.overflow, (std::vector<std::string>{"b", "c"}));

    // Equal priorities drop from the bottom.
    const auto bottom = ColumnFit::fit(three, 120, 8, 20);
    // Two items, the control and two gaps take 116 of 120.
    EXPECT_EQ(bottom.visible, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(bottom.overflow, (std::vector<std::string>{"c"}));

    const auto none = ColumnFit::fit(three, 10, 8, 20);
    EXPECT_TRUE(none.visible.empty());
    EXPECT_EQ(none.overflow.size(), 3u);
    EXPECT_TRUE(ColumnFit::fit({}, 0, 8, 20).visible.empty());
}

TEST(CategoryAxis, PlansAndCuts) {
    const std::vector<std::string> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    EXPECT_EQ(
        CategoryAxis::plan(days, 600, 7), (CategoryAxis::Plan{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, CategoryAxis::noLimit}));

    const std::vector<std::string> thirty(30, "twelve chars");
    // Every seventh label gets 7 * 10 = 70 units, less than the 84 that twelve characters of 7
    // need, so the labels are thinned and also cut.
    EXPECT_EQ(CategoryAxis::plan(thirty, 300, 7), (CategoryAxis::Plan{{0, 7, 14, 21, 28}, 9}));

    // k at least 6 keeps every label, cut to k.
    const std::vector<std::string> longOnes(2, "a label far too long");
    EXPECT_EQ(CategoryAxis::plan(longOnes, 200, 10), (CategoryAxis::Plan{{0, 1}, 9}));
    // Two labels thin to a step of 2 without a test.
    EXPECT_EQ(CategoryAxis::plan(longOnes, 20, 10).shown, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(CategoryAxis::plan({}, 100, 7), (CategoryAxis::Plan{{}, CategoryAxis::noLimit}));
    // Zero width sets no limit instead of cutting everything away.
    EXPECT_EQ(CategoryAxis::plan(days, 0, 7).maxChars, CategoryAxis::noLimit);
    // A width past every integer saturates instead of overflowing.
    EXPECT_EQ(CategoryAxis::plan(days, 1e300, 1e-300).maxChars, CategoryAxis::noLimit);

    // The ellipsis counts towards the limit, and a space left before it is removed, as "New York"
    // shows.
    EXPECT_EQ(CategoryAxis::cut("Wednesday", 4), "Wed\u2026");
    EXPECT_EQ(CategoryAxis::cut("New York", 5), "New\u2026");
    EXPECT_EQ(CategoryAxis::cut("Wednesday", 1), "\u2026");
    EXPECT_EQ(CategoryAxis::cut("Wednesday", 9), "Wednesday");
    // A family emoji is one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(CategoryAxis::cut(family, 1), family);
    EXPECT_EQ(CategoryAxis::cut(family + "ab", 2), family + "\u2026");
    // One character of 7 fits into 20; counting the emoji's five code points would need 35 and
    // force a cut.
    EXPECT_EQ(CategoryAxis::plan({family}, 20, 7).maxChars, CategoryAxis::noLimit);
}
