#pragma once
// A web address kept exactly as it was given: a small RFC 3986 reader that tells a URI reference's
// parts and refuses what is not RFC 3986 (spaces, raw non-ASCII, a broken percent escape) instead of
// rewriting it, so item keys built from an address never depend on a normaliser.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core {

struct WebAddress {
    // The whole text, unchanged.
    std::string text;
    // Without the ":"; none for a relative reference.
    std::optional<std::string> scheme;
    // Present when the reference has an authority ("//..."): the user information before "@" (none
    // without "@"), the host (possibly empty, brackets kept for an IP literal) and the port digits.
    std::optional<std::string> userinfo;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const WebAddress&) const = default;

    // None unless the whole text is one RFC 3986 URI reference.
    static std::optional<WebAddress> parse(std::string_view text);
};

}  // namespace quillmere::core
