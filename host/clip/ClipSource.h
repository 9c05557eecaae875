#pragma once
// Where a clip came from: the front application, its window, the page and selection, the document.
// Carried to the core inside the "clip" command as its map form.
#include "core/documents/JSONValue.h"

#include <optional>
#include <string>

namespace quillmere::host {

struct ClipSource {
    std::string app = {};
    std::optional<std::string> bundleId = std::nullopt;
    std::optional<std::string> windowTitle = std::nullopt;
    std::optional<std::string> url = std::nullopt;
    std::optional<std::string> pageTitle = std::nullopt;
    std::optional<std::string> selection = std::nullopt;
    std::optional<std::string> document = std::nullopt;
    std::string kind = {};

    // "app" and "kind" always; the optional fields when present; "selection" only when not empty.
    core::JSONObject dictionary() const;
    bool operator==(const ClipSource&) const = default;
};

}  // namespace quillmere::host
