// The short card the tree shows for a task whose agent waits on the user: a headline, one summary
// sentence and, for a decision, up to four answers. A loosely proposed brief is checked against the
// message it was made from, keeping only what that text bears out. Text is counted in grapheme
// clusters; casing is root-locale.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct TreeBrief {
    enum class Needs { decision, input, nothing };

    struct Option {
        std::string label;
        std::string reply;
        bool operator==(const Option&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("label", &Option::label), required("reply", &Option::reply));
        }
    };

    Needs needs = Needs::nothing;
    std::string summary;
    std::vector<Option> options;

    bool operator==(const TreeBrief&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("needs", &TreeBrief::needs), required("summary", &TreeBrief::summary),
            required("options", &TreeBrief::options));
    }

    std::optional<std::string> headline() const;

    // The brief the source text bears out, or none when its summary would be empty.
    static std::optional<TreeBrief> checked(Needs needs, std::string_view report, std::string_view ask,
        const std::vector<std::string>& options, std::string_view source, bool asked);
    static bool asksSomething(std::string_view text);
    static std::string excerpt(std::string_view text, std::int64_t limit);
    static std::string key(std::string_view taskId, std::string_view text);
};

namespace wire {
template <> struct EnumTable<TreeBrief::Needs> {
    using N = TreeBrief::Needs;
    static constexpr std::array<std::pair<N, std::string_view>, 3> entries{
        {{N::decision, "decision"}, {N::input, "input"}, {N::nothing, "nothing"}}};
    static constexpr std::optional<N> fallback = std::nullopt;
};
}  // namespace wire

}  // namespace quillmere::core
