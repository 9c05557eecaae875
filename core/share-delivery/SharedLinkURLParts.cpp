/*
 * Splits a URL or a relative reference into its raw parts and reads a query string as name and
 * value pairs. Parsing eats a view from the left: scheme, authority, then fragment, query and, as
 * what is left, the path. The parts stay percent-encoded; decoding waits until the query items are
 * asked for. Text that breaks a rule gives nullopt as a whole, not a partial result.
 */
#include "core/share-delivery/SharedLink.h"

#include "core/share-delivery/internal/SharedLinkText.h"
#include "core/text/AsciiText.h"
#include "core/text/PercentCoding.h"

#include <algorithm>
#include <cstring>

namespace quillmere::core {

using namespace linktext;

namespace {

// Characters RFC 3986 never allows in a URL (besides "%", "[" and "]", checked where they stand).
bool forbidden(unsigned char c) { return c <= 0x20 || c == 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr; }

}  // namespace

std::optional<URLParts> URLParts::parse(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (forbidden(c)) return std::nullopt;
        // A "%" needs two hex digits after it, so "%4" at the end of the text is refused. Checking
        // here covers all the parts cut out below.
        if (c == '%' &&
            (i + 2 >= text.size() || !text::isASCIIHexDigit(text[i + 1]) || !text::isASCIIHexDigit(text[i + 2])))
            return std::nullopt;
    }
    URLParts parts;
    std::string_view rest = text;
    // A colon ends a scheme only if it stands before the first "/", "?" or "#": "mailto:x" has a
    // scheme, "a/b:c" is all path.
    const auto colon = rest.find(':');
    const auto firstDelimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 &&
        (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
        std::string_view scheme = rest.substr(0, colon);
        const bool valid = isAlpha(scheme[0]) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        });
        if (!valid) return std::nullopt;
        parts.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        std::optional<std::string_view> port;
        // An IPv6 host has colons of its own, so its port is looked for only after the "]". The
        // brackets stay in the host.
        if (authority.starts_with("[")) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
        }
        if (host.find_first_of("[]@") != std::string_view::npos && !host.starts_with("[")) return std::nullopt;
        if (port && !std::all_of(port->begin(), port->end(), isDigit)) return std::nullopt;
        parts.host = std::string(host);
        if (port) parts.port = std::string(*port);
    }
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    // The fragment is cut off before the query, because a "?" after "#" belongs to the fragment:
    // "p#a?b" has no query.
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        if (parts.fragment->find('#') != std::string::npos) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    parts.path = std::string(rest);
    return parts;
}

std::vector<std::pair<std::string, std::optional<std::string>>> URLParts::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    if (!query) return items;
    std::size_t start = 0;
    // The bound is <= so that an empty last piece counts: "a=1&" gives "a" with "1", then an empty
    // name with no value.
    while (start <= query->size()) {
        auto amp = query->find('&', start);
        if (amp == std::string::npos) amp = query->size();
        std::string_view piece = std::string_view(*query).substr(start, amp - start);
        // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its name or
        // value.
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            items.emplace_back(text::percentDecoded(piece), std::nullopt);
        else
            items.emplace_back(text::percentDecoded(piece.substr(0, eq)), text::percentDecoded(piece.substr(eq + 1)));
        start = amp + 1;
    }
    return items;
}

}  // namespace quillmere::core
