#include "core/orvo/YouTube.h"

#include "core/text/AsciiText.h"
#include "core/text/PercentCoding.h"
#include "core/text/TextRules.h"
#include "core/orvo/WebAddress.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace quillmere::core {
namespace {

using text::lowerASCII;
using text::percentDecoded;

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

std::vector<QueryItem> queryItems(const std::optional<std::string>& query) {
    std::vector<QueryItem> items;
    if (!query) return items;
    std::string_view rest = *query;
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            items.push_back({percentDecoded(item), std::nullopt});
        else
            items.push_back({percentDecoded(item.substr(0, eq)), percentDecoded(item.substr(eq + 1))});
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

const QueryItem* firstNamed(const std::vector<QueryItem>& items, std::string_view name) {
    for (const auto& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(UChar32 c) { return u_isUWhiteSpace(c) && !isLineBreak(c); }

bool isNumeral(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// A run of numerals read as a non-negative decimal integer: only ASCII digits read, and a run past
// the 64-bit range gives none.
std::optional<std::int64_t> readDecimal(std::string_view run) {
    if (run.empty()) return std::nullopt;
    for (char c : run)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (error != std::errc() || end != run.data() + run.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> startFrom(const std::optional<std::string_view>& text) {
    const auto seconds = YouTube::parseTimecode(text);
    if (!seconds || *seconds < 1) return std::nullopt;
    return seconds;
}

}  // namespace

namespace YouTube {

bool isVideoId(std::string_view text) {
    return text.size() == 11 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<std::int64_t> parseTimecode(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    // Trim blanks at both ends, keeping line breaks.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    const auto length = static_cast<std::int32_t>(text->size());
    std::vector<std::pair<UChar32, std::string_view>> chars;  // code point and its bytes
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t from = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        chars.emplace_back(c, text->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
    std::size_t first = 0, last = chars.size();
    while (first < last && chars[first].first >= 0 && isBlank(chars[first].first)) ++first;
    while (last > first && chars[last - 1].first >= 0 && isBlank(chars[last - 1].first)) --last;
    if (first == last) return std::nullopt;

    std::string run;  // the bytes of the numerals since the last unit
    bool allNumerals = true;
    for (std::size_t k = first; k < last; ++k)
        if (chars[k].first < 0 || !isNumeral(chars[k].first)) allNumerals = false;
    if (allNumerals) {
        for (std::size_t k = first; k < last; ++k) run.append(chars[k].second);
        return readDecimal(run);
    }
    std::int64_t total = 0;
    for (std::size_t k = first; k < last; ++k) {
        const UChar32 c = chars[k].first < 0 ? 0xFFFD : u_tolower(chars[k].first);
        if (isNumeral(c)) {
            run.append(chars[k].second);
            continue;
        }
        std::int64_t unit = 0;
        if (c == 'h')
            unit = 3600;
        else if (c == 'm')
            unit = 60;
        else if (c == 's')
            unit = 1;
        else
            return std::nullopt;
        const auto count = readDecimal(run);
        if (!count) return std::nullopt;
        run.clear();
        std::int64_t part = 0;
        if (__builtin_mul_overflow(*count, unit, &part) || __builtin_add_overflow(total, part, &total))
            return std::nullopt;
    }
    if (!run.empty()) return std::nullopt;
    return total;
}

std::optional<YouTubeLink> parse(std::string_view text, const Hosts& hosts) {
    const std::string trimmed = text::trimmedWhitespace(text);
    const auto address = WebAddress::parse(trimmed);
    std::string scheme = address && address->scheme ? lowerASCII(*address->scheme) : std::string();
    if (address && (scheme == "https" || scheme == "http")) {
        if (!address->host) return std::nullopt;
        std::string host = lowerASCII(*address->host);
        if (host.starts_with("www.")) host.erase(0, 4);
        if (host.starts_with("m.")) host.erase(0, 2);
        std::vector<std::string> components;
        std::string_view path = address->path;
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            const std::string_view piece = path.substr(0, slash);
            if (!piece.empty()) components.push_back(percentDecoded(piece));
            if (slash == std::string_view::npos) break;
            path.remove_prefix(slash + 1);
        }
        const auto items = queryItems(address->query);
        std::optional<std::string> id;
        if (host == hosts.shortLink) {
            if (!components.empty()) id = components[0];
        } else if (host == hosts.main || host == hosts.noCookie || host == hosts.music) {
            if (!components.empty() && components[0] == "watch") {
                if (const QueryItem* v = firstNamed(items, "v"); v != nullptr && v->value) id = *v->value;
            } else if (components.size() >= 2) {
                const std::string& prefix = components[0];
                if (prefix == "shorts" || prefix == "embed" || prefix == "live" || prefix == "v") id = components[1];
            }
        }
        if (!id || !isVideoId(*id)) return std::nullopt;
        std::optional<std::string_view> code;
        const QueryItem* t = firstNamed(items, "t");
        const QueryItem* s = t != nullptr ? t : firstNamed(items, "start");
        if (s != nullptr) {
            if (s->value) code = *s->value;
        } else if (address->fragment && address->fragment->starts_with("t=")) {
            code = std::string_view(*address->fragment).substr(2);
        }
        return YouTubeLink{std::move(*id), startFrom(code)};
    }
    if (isVideoId(trimmed)) return YouTubeLink{trimmed, std::nullopt};
    return std::nullopt;
}

std::string embedURL(const YouTubeLink& link, bool autoplay, const Hosts& hosts) {
    std::string out = "https://www." + hosts.noCookie + "/embed/" + link.videoId + "?playsinline=1&rel=0";
    if (autoplay) out += "&autoplay=1";
    if (link.start && *link.start > 0) out += "&start=" + std::to_string(*link.start);
    return out;
}

std::string posterURL(std::string_view videoId, const Hosts& hosts) {
    return "https://" + hosts.poster + "/vi/" + std::string(videoId) + "/maxresdefault.jpg";
}

std::string posterFallbackURL(std::string_view videoId, const Hosts& hosts) {
    return "https://" + hosts.poster + "/vi/" + std::string(videoId) + "/hqdefault.jpg";
}

std::string watchURL(const YouTubeLink& link, const Hosts& hosts) {
    std::string out = "https://www." + hosts.main + "/watch?v=" + link.videoId;
    if (link.start && *link.start >= 1) out += "&t=" + std::to_string(*link.start);
    return out;
}

}  // namespace YouTube

namespace DiscoverBadge {

bool rowUnread(const Row& row, const UnreadTest& unread) {
    return std::any_of(row.begin(), row.end(), [&](const std::string& id) { return unread(id); });
}

std::int64_t count(const std::vector<Row>& rows, const UnreadTest& unread) {
    return std::count_if(rows.begin(), rows.end(), [&](const Row& row) { return rowUnread(row, unread); });
}

}  // namespace DiscoverBadge

}  // namespace quillmere::core
