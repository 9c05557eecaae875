#pragma once
// Light Markdown: a text shown as one run of styled text, where only strong text between double stars
// and code between backticks are styled and every other character stays as written.
#include <string>
#include <vector>

namespace quillmere::core {

namespace MdLite {

// The inline presentation intents a run can carry, with their raw values.
enum class Intent { none = 0, stronglyEmphasized = 2, code = 4 };

struct Run {
    std::string text;
    Intent intent = Intent::none;
    bool operator==(const Run&) const = default;
};

// The runs of a UTF-8 text, markers removed. Plain runs are never empty; a styled run is empty when
// its markers enclose nothing ("****"). An empty text gives no runs.
std::vector<Run> attributed(const std::string& text);

}  // namespace MdLite

}  // namespace quillmere::core
