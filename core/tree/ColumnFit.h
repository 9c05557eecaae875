// Two fitting rules of the clients' views: which items of a column fit the height (the rest go to an
// overflow row, least important first), and which labels of a category axis can be drawn and how many
// characters each keeps (thinning labels out rather than squeezing them). Lengths count grapheme clusters.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace ColumnFit {

struct Item {
    std::string id;
    double height = 0;
    std::int64_t priority = 0;  // a larger number is dropped earlier
    bool operator==(const Item&) const = default;
};

struct Result {
    std::vector<std::string> visible;
    std::vector<std::string> overflow;
    bool showsOverflow() const { return !overflow.empty(); }
    bool operator==(const Result&) const = default;
};

Result fit(const std::vector<Item>& items, double available, double spacing, double overflowHeight);

}  // namespace ColumnFit

namespace CategoryAxis {

inline constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

struct Plan {
    std::vector<std::int64_t> shown;
    std::int64_t maxChars = noLimit;
    bool operator==(const Plan&) const = default;
};

Plan plan(const std::vector<std::string>& labels, double width, double charWidth);
// The label shortened to `limit` characters, the last being "…".
std::string cut(std::string_view label, std::int64_t limit);

}  // namespace CategoryAxis

}  // namespace quillmere::core
