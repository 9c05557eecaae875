/*
 * Holds two independent fitting rules. The first keeps a whole column if it fits, and otherwise
 * drops items until the remainder fits together with an overflow row. The second gives each axis
 * label an equal slot and chooses between whole labels, shortened labels and showing only every
 * nth one; `cut` shortens a label to such a limit.
 */
#include "core/tree/ColumnFit.h"

#include <algorithm>
#include <numeric>

#include "core/text/IcuText.h"
#include "core/tree/LayoutNumbers.h"

namespace quillmere::core {

namespace ColumnFit {

Result fit(const std::vector<Item>& items, double available, double spacing, double overflowHeight) {
    double all = 0;
    for (const auto& item : items) all += item.height;
    // The empty test matters because the size is unsigned, and 0 - 1 would wrap to a huge count of
    // gaps.
    if (!items.empty()) all += spacing * static_cast<double>(items.size() - 1);
    Result result;
    if (all <= available) {
        for (const auto& item : items) result.visible.push_back(item.id);
        return result;
    }
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Among equal priorities the later item goes first. Breaking ties by index also gives the
    // unstable sort a single possible result.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (items[a].priority != items[b].priority) return items[a].priority > items[b].priority;
        return a > b;
    });
    std::vector<bool> dropped(items.size(), false);
    double keptHeight = 0;
    for (const auto& item : items) keptHeight += item.height;
    std::size_t kept = items.size();
    for (std::size_t at : order) {
        dropped[at] = true;
        keptHeight -= items[at].height;
        --kept;
        // The kept items and the overflow row have `kept` gaps between them. Three items of 40
        // with spacing 10 need 140; with 120 available and a row of 20, dropping one gives 80 + 20
        // + 20 = 120, which fits. If nothing fits, the loop ends with all items dropped.
        if (keptHeight + overflowHeight + spacing * static_cast<double>(kept) <= available) break;
    }
    // Walks the items in their original order, so neither list shows the order of dropping.
    for (std::size_t i = 0; i < items.size(); ++i)
        (dropped[i] ? result.overflow : result.visible).push_back(items[i].id);
    return result;
}

}  // namespace ColumnFit

namespace CategoryAxis {

namespace {

Plan all(std::size_t n, std::int64_t maxChars) {
    Plan p;
    for (std::size_t i = 0; i < n; ++i) p.shown.push_back(static_cast<std::int64_t>(i));
    p.maxChars = maxChars;
    return p;
}

}  // namespace

Plan plan(const std::vector<std::string>& labels, double width, double charWidth) {
    using layoutnumbers::truncated;
    const std::size_t n = labels.size();
    if (n == 0 || width <= 0 || charWidth <= 0) return all(n, noLimit);
    std::int64_t longest = 0;
    for (const auto& label : labels) {
        longest = std::max(longest, static_cast<std::int64_t>(icutext::graphemeCount(icutext::fromUTF8(label))));
    }
    const double slot = width / static_cast<double>(n);
    // Characters per slot once 6 is taken off its width: 300 over 10 labels at 7 per character
    // gives (30 - 6) / 7, cut to 3.
    const std::int64_t k = truncated((slot - 6) / charWidth);
    if (k >= 0 && longest <= k) return all(n, noLimit);
    if (k >= 6) return all(n, k);
    if (k < 0 && longest < 1) return all(n, noLimit);
    // Thins labels until each shown one has room for the longest label or 8 characters, whichever
    // is less. With the numbers above and a longest label of 10, step 2 gives room for 7 and step
    // 3 for 12, so labels 0, 3, 6 and 9 are shown.
    const std::int64_t wanted = std::min<std::int64_t>(longest, 8);
    std::size_t step = 2;
    if (n >= 3) {
        while (step < n && truncated((slot * static_cast<double>(step) - 6) / charWidth) < wanted) ++step;
    }
    Plan p;
    // With one or two labels the step stays 2, so only the first is shown.
    for (std::size_t i = 0; i < n; i += step) p.shown.push_back(static_cast<std::int64_t>(i));
    p.maxChars = std::max<std::int64_t>(truncated((slot * static_cast<double>(step) - 6) / charWidth), 1);
    return p;
}

std::string cut(std::string_view label, std::int64_t limit) {
    const icu::UnicodeString text = icutext::fromUTF8(label);
    const auto length = static_cast<std::int64_t>(icutext::graphemeCount(text));
    if (limit >= length) return std::string(label);
    if (limit < 2) return "\u2026";
    const auto head = icutext::firstGraphemes(text, static_cast<std::size_t>(limit - 1));
    // Trimming can leave the result shorter than the limit, but no blank stands before the
    // ellipsis.
    return icutext::toUTF8(icutext::trimmedSpacesTabs(head)) + "\u2026";
}

}  // namespace CategoryAxis

}  // namespace quillmere::core
