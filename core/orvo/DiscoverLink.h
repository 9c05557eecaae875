#pragma once
// Links saved for Discover: the link check, the pending record whose item key already is the
// story's deterministic key (so every device derives the same story and task for the same link),
// the save operation that checks a link before the caller's store takes it, and the merge of the
// Discover library document with the one last stored.
#include "core/documents/JSONValue.h"
#include "core/documents/WireCoding.h"
#include "core/orvo/WebAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::core {

namespace DiscoverLink {

struct Pending {
    std::string itemKey;
    std::string url;
    std::optional<std::string> note;
    std::int64_t savedAt = 0;  // milliseconds since 1970
    bool pending = true;

    bool operator==(const Pending&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("itemKey", &Pending::itemKey), required("url", &Pending::url),
            optional("note", &Pending::note), required("savedAt", &Pending::savedAt),
            required("pending", &Pending::pending));
    }
};

// Throws CoreError(invalidURL) unless the scheme is http or https (any case), the host is present
// and not empty, and the address carries no user information.
void check(const WebAddress& link);

// The record of a link saved before its story exists; itemKey is
// "story:" + enc(uid) + ":link:" + enc(address). Throws CoreError(invalidURL), also for an empty uid.
Pending pending(std::string_view uid, const WebAddress& link, std::optional<std::string> note, std::int64_t savedAt);

// Checks the link, then hands it to the caller's store and answers what that answers (an
// asynchronous store's task is returned for the caller to await).
template <class Store> auto save(const WebAddress& link, Store&& into) -> decltype(std::forward<Store>(into)(link)) {
    check(link);
    return std::forward<Store>(into)(link);
}

}  // namespace DiscoverLink

namespace DiscoverLibraryMerge {

// Top-level keys and keys inside "prefs" that the encoding client owns.
inline constexpr std::array<std::string_view, 3> ownedTop{"prefs", "fingerprint", "refreshed"};
inline constexpr std::array<std::string_view, 6> ownedPrefs{
    "priorities", "read", "fold", "newest", "order", "priorityStatement"};

// The encoded document with the stored keys it does not own and does not write carried over, at the
// top and inside "prefs"; the stored "brief" always wins. Without a stored document, `encoded`.
JSONObject merged(const std::optional<JSONObject>& stored, const JSONObject& encoded);

}  // namespace DiscoverLibraryMerge

}  // namespace quillmere::core
