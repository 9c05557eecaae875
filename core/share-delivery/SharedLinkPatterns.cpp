/*
 * Reads titles, site names and oEmbed links out of HTML with regular expressions instead of a
 * parser. Each pattern runs through firstGroup, which bounds the work and gives an empty result on
 * failure, so callers simply go on to their next source. Titles and site names then pass through
 * cleanTitle, while a link is only decoded and checked. isSiteNameOnly and oEmbedEndpoint also
 * look at the page's host.
 */
#include "core/share-delivery/SharedLink.h"

#include "core/share-delivery/internal/SharedLinkText.h"
#include "core/text/AsciiText.h"
#include "core/text/PercentCoding.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quillmere::core {

using namespace linktext;

namespace {

// The matcher's limit, in ICU's units of about ten thousand match steps: ample for any honest head,
// far below what a pattern that backtracks without end would need.
constexpr int32_t kStepLimit = 1000;

// Attributes come in either order, so there is one pattern for each. "[^>]" keeps a match inside
// one tag. The property goes into the pattern unescaped, so it must hold no characters special to
// a regular expression.
std::string metaPattern(bool nameFirst, std::string_view property) {
    if (nameFirst)
        return std::string(R"(<meta[^>]+(?:property|name)\s*=\s*["'])") + std::string(property) +
            R"(["'][^>]*content\s*=\s*["']([^"']*)["'])";
    return std::string(R"(<meta[^>]+content\s*=\s*["']([^"']*)["'][^>]*(?:property|name)\s*=\s*["'])") +
        std::string(property) + R"(["'])";
}

// The lazy group stops at the first closing tag, and "[\s\S]" lets a title run over several lines,
// which "." would not.
constexpr std::string_view kTitlePattern = R"(<title[^>]*>([\s\S]*?)</title>)";
constexpr std::string_view kOEmbedTypeFirst =
    R"(<link[^>]+type\s*=\s*["']application/json\+oembed["'][^>]*href\s*=\s*["']([^"']+)["'])";
constexpr std::string_view kOEmbedHrefFirst =
    R"(<link[^>]+href\s*=\s*["']([^"']+)["'][^>]*type\s*=\s*["']application/json\+oembed["'])";

// A blank content cleans to none, so the other attribute order still gets its turn.
std::optional<std::string> metaValue(std::string_view html, std::string_view property) {
    for (bool nameFirst : {true, false}) {
        auto cleaned = SharedLink::cleanTitle(SharedLink::firstGroup(metaPattern(nameFirst, property), html).value);
        if (cleaned) return cleaned;
    }
    return std::nullopt;
}

}  // namespace

namespace SharedLink {

// A bad pattern, a failed match and no match all leave value empty; only the step limit is
// reported apart.
PatternMatch firstGroup(std::string_view pattern, std::string_view text) {
    PatternMatch result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    icu::RegexMatcher matcher(source, input, UREGEX_CASE_INSENSITIVE, status);
    if (U_FAILURE(status)) return result;
    // The limit has to be set before find, which is where the backtracking happens.
    matcher.setTimeLimit(kStepLimit, status);
    if (U_FAILURE(status)) return result;
    const bool found = matcher.find(status);
    // This has to precede the general check: running out of steps is a failure code too, and the
    // flag would be lost there.
    if (status == U_REGEX_TIME_OUT) {
        result.hitStepLimit = true;
        return result;
    }
    if (U_FAILURE(status) || !found) return result;
    icu::UnicodeString group = matcher.group(1, status);
    if (U_FAILURE(status)) return result;
    std::string out;
    group.toUTF8String(out);
    result.value = std::move(out);
    return result;
}

// The title element wins, then "og:title", then "twitter:title"; a blank one is passed over.
std::optional<std::string> title(std::string_view html) {
    if (auto t = cleanTitle(firstGroup(kTitlePattern, html).value)) return t;
    for (std::string_view property : {"og:title", "twitter:title"})
        if (auto t = metaValue(html, property)) return t;
    return std::nullopt;
}

std::optional<std::string> siteName(std::string_view html) { return metaValue(html, "og:site_name"); }

bool isSiteNameOnly(std::string_view titleText, std::string_view url, std::string_view html) {
    const std::string t(text::trimmedSpacesTabs(unicodeLower(titleText)));
    for (bool nameFirst : {true, false}) {
        auto site = cleanTitle(firstGroup(metaPattern(nameFirst, "og:site_name"), html).value);
        if (!site) continue;
        if (unicodeLower(*site) == t) return true;
        // The first site name found settles this test; the other attribute order is tried only
        // when there was none.
        break;
    }
    auto parts = URLParts::parse(url);
    if (!parts || !parts->host) return false;
    const std::string host = unicodeLower(*parts->host);
    std::string b;
    for (char c : t)
        if (c != ' ') b += c;
    // Removes "the" inside words too, turning "weather" into "wear", which is why the labels are
    // compared with the untouched t as well.
    for (std::size_t at; (at = b.find("the")) != std::string::npos;) b.erase(at, 3);
    std::size_t start = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        if (dot == std::string::npos) dot = host.size();
        const std::string piece = host.substr(start, dot - start);
        // Labels under three bytes, such as "co" or "uk", are too short to tell a site's name.
        if (piece.size() >= 3 && (piece == t || piece == b)) return true;
        start = dot + 1;
    }
    return false;
}

// An endpoint the page announces comes before the built-in one for video hosts.
std::optional<std::string> oEmbedEndpoint(
    std::string_view url, const std::optional<std::string>& html, const SharedLinkSettings& settings) {
    if (html) {
        auto link = firstGroup(kOEmbedTypeFirst, *html).value;
        if (!link) link = firstGroup(kOEmbedHrefFirst, *html).value;
        if (link) {
            // The href is HTML text, so an "&amp;" between its parameters must become "&" before
            // the address is used.
            const std::string decoded = decodeEntities(*link);
            // A relative link has no host and is passed over, leaving the video hosts to be tried.
            auto parts = URLParts::parse(decoded);
            // Only a web address: "httpx:" and the like begin with "http" too.
            if (parts && parts->host && !parts->host->empty()) {
                const std::string scheme = text::lowerASCII(parts->scheme);
                if (scheme == "http" || scheme == "https") return decoded;
            }
        }
    }
    auto parts = URLParts::parse(url);
    std::string host = parts ? text::lowerASCII(parts->host.value_or("")) : std::string();
    // Drops one prefix only: "m.youtube.com" becomes "youtube.com", while "music.youtube.com"
    // stays whole and needs its own entry in the list.
    if (host.starts_with("www.") || host.starts_with("m.")) host.erase(0, host.find('.') + 1);
    // The page address travels as a parameter value and is percent-encoded for that, since a bare
    // "&" in it would end the value early.
    for (const auto& video : settings.videoHosts)
        if (host == text::lowerASCII(video))
            return settings.videoOEmbedEndpoint + "?format=json&url=" + text::percentEncoded(url, ":/?@!$'()*,;");
    return std::nullopt;
}

}  // namespace SharedLink

}  // namespace quillmere::core
