// The set of pictures made inside a task's chat: where in the chat they stand, one entry per
// picture (a null entry where there is no stored picture), which failed and which was picked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct ChatPictureDoc {
    // The chat item after which the pictures stand.
    struct Anchor {
        std::string run_id;
        std::int64_t seq = 0;

        bool operator==(const Anchor&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("run_id", &Anchor::run_id), required("seq", &Anchor::seq));
        }
    };

    std::string id;
    std::string made_task;
    std::optional<Anchor> after;
    std::vector<std::optional<std::string>> assets;  // null entries keep their place
    std::vector<bool> failed;
    std::optional<std::int64_t> picked;  // carried unchecked against assets
    std::int64_t at = 0;

    bool operator==(const ChatPictureDoc&) const = default;
    static auto wireFields() {
        using namespace wire;
        using D = ChatPictureDoc;
        return fields(required("id", &D::id), required("made_task", &D::made_task), optional("after", &D::after),
            required("assets", &D::assets), required("failed", &D::failed), optional("picked", &D::picked),
            required("at", &D::at));
    }
};

}  // namespace quillmere::core
