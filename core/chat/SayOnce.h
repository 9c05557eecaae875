// Which error rows of a transcript to hide so that a notice says a thing once: a usage-limit error
// that the run's own "Paused: " status already tells, and an error repeated word for word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::SayOnce {

struct Row {
    std::string run;
    std::string kind;
    std::optional<std::string> text;
    bool operator==(const Row&) const = default;
};

bool isUsageLimit(std::string_view text);
// One flag per row, true for a row to hide.
std::vector<bool> hidden(const std::vector<Row>& rows);

}  // namespace quillmere::core::SayOnce
