#pragma once
// Task documents by the few fields a board test cares about.
#include "core/documents/TaskDoc.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere::core::board_test {

inline TaskDoc task(std::string id, std::string position = "a0", std::optional<std::string> parent = std::nullopt) {
    TaskDoc t;
    t.id = std::move(id);
    t.position = std::move(position);
    t.parent_id = std::move(parent);
    return t;
}

// Of a vector of documents or a model's list of them.
template <class Tasks> std::vector<std::string> ids(const Tasks& tasks) {
    std::vector<std::string> out;
    for (const TaskDoc& t : tasks) out.push_back(t.id);
    return out;
}

}  // namespace quillmere::core::board_test
