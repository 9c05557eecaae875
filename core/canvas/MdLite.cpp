#include "core/canvas/MdLite.h"

#include <string_view>

namespace quillmere::core {

namespace {

// A pair of markers (the first occurrence at or after a start, and the next one after its end),
// remembered across steps: the remaining text only shrinks from the front, so a pair found once stays
// the answer until the front passes its opening, and the text is searched once overall.
class PairFinder {
public:
    PairFinder(std::string_view text, std::string_view marker) : text_(text), marker_(marker) { }

    // The opening and closing positions of the first pair at or after `from`, or npos for none.
    std::pair<size_t, size_t> at(size_t from) {
        if (!done_ && (!found_ || open_ < from)) {
            open_ = text_.find(marker_, from);
            close_ = open_ == std::string_view::npos ? open_ : text_.find(marker_, open_ + marker_.size());
            found_ = true;
            if (close_ == std::string_view::npos) done_ = true;  // no later opening can close either
        }
        if (done_) return {std::string_view::npos, std::string_view::npos};
        return {open_, close_};
    }

private:
    std::string_view text_, marker_;
    size_t open_ = 0, close_ = 0;
    bool found_ = false, done_ = false;
};

}  // namespace

std::vector<MdLite::Run> MdLite::attributed(const std::string& text) {
    std::vector<Run> runs;
    PairFinder strong(text, "**"), code(text, "`");
    size_t r = 0;
    while (r < text.size()) {
        const auto [so, sc] = strong.at(r);
        const auto [co, cc] = code.at(r);
        const bool hasStrong = so != std::string::npos, hasCode = co != std::string::npos;
        if (!hasStrong && !hasCode) break;
        const bool isCode = hasCode && (!hasStrong || co < so);
        const size_t open = isCode ? co : so, close = isCode ? cc : sc, width = isCode ? 1 : 2;
        if (open > r) runs.push_back({text.substr(r, open - r), Intent::none});
        runs.push_back(
            {text.substr(open + width, close - open - width), isCode ? Intent::code : Intent::stronglyEmphasized});
        r = close + width;
    }
    if (r < text.size()) runs.push_back({text.substr(r), Intent::none});
    return runs;
}

}  // namespace quillmere::core
