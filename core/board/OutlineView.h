#pragma once
// The outline without the dragged subtree, as a view over the original rows: no copy is made until a
// target's rows are written out. Internal to the placement rules.
#include "core/board/OutlinePlacement.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::core::OutlinePlacement::detail {

struct RestView {
    const std::vector<OutlineRow>* rows = nullptr;
    std::int64_t origin = 0;    // index of the dragged row in rows
    std::int64_t blockLen = 0;  // rows of the dragged subtree

    std::int64_t size() const { return static_cast<std::int64_t>(rows->size()) - blockLen; }
    const OutlineRow& at(std::int64_t i) const {
        return (*rows)[static_cast<std::size_t>(i < origin ? i : i + blockLen)];
    }
    std::int64_t depth(std::int64_t i) const { return at(i).depth; }
    std::int64_t draggedDepth() const { return (*rows)[static_cast<std::size_t>(origin)].depth; }
};

std::optional<RestView> removed(const std::vector<OutlineRow>& rows, std::string_view draggedID);
// The subtree span of rest row i within the rest.
std::int64_t restSpan(const RestView& rest, std::int64_t i);
// outlineTargetAt over an already removed subtree; the region clamped to the rest.
std::optional<OutlineTarget> targetAt(
    const RestView& rest, std::int64_t index, std::int64_t depth, std::optional<IndexRange> region);

}  // namespace quillmere::core::OutlinePlacement::detail
