#pragma once
// The web addresses that arrive with a share: which texts are web addresses and in which form, the
// best of several, the first one inside free text, AMP copies, and a linked page's title from its HTML
// head or from an oEmbed endpoint. Everything but the fetches is pure; the fetches report every failure
// as an absent title.
#include "core/share-delivery/HTTPTransport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::core {

// The parts of a URL by RFC 3986. Parts keep their text as written (still percent-encoded).
struct URLParts {
    std::string scheme;
    std::optional<std::string> host;  // present when the URL has an authority (may be empty)
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Splits a URL or relative reference; none for text that does not parse.
    static std::optional<URLParts> parse(std::string_view text);
    // The query's items as (name, value), percent-decoded; a "+" stays "+".
    std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;

    bool operator==(const URLParts&) const = default;
};

// Outside parties the link rules name, and the guard of every fetch an outside page announces.
struct SharedLinkSettings {
    std::string webOrigin;  // the service's, named in the oEmbed user agent
    std::string ampCacheDomain = "cdn.ampproject.org";
    std::vector<std::string> videoHosts = {"youtube.com", "youtu.be", "music.youtube.com"};
    std::string videoOEmbedEndpoint = "https://www.youtube.com/oembed";
    // Every fetch, the shared page's first connection and each redirect hop included, reaches public
    // addresses only, unless a numeric address and port are named here. The programs name none; a
    // test names its own page server on this machine.
    std::vector<std::pair<std::string, int>> privateAddressesAllowed;

    void allowPrivateAddress(std::string address, int port);
    // The one address policy of the link fetches: public, or named above.
    bool allowsAddress(const std::string& address, int port) const;

    // The service's own origin and public addresses only.
    static SharedLinkSettings standard();
};

namespace SharedLink {

inline constexpr std::size_t maxOEmbedBytes = 65536;
inline constexpr int maxRedirects = 5;
inline constexpr std::string_view pageAccept = "text/html,application/xhtml+xml,*/*;q=0.8";
inline constexpr std::string_view pageUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";

std::optional<std::string> normalize(std::string_view text);
bool isBareURL(std::string_view text);
std::optional<std::string> best(const std::vector<std::string>& texts);
std::optional<std::string> firstURL(std::string_view text);
bool isAmp(std::string_view url, const SharedLinkSettings& settings = SharedLinkSettings::standard());

std::string decodeEntities(std::string_view text);
std::optional<std::string> cleanTitle(const std::optional<std::string>& text);
std::optional<std::string> title(std::string_view html);
std::optional<std::string> siteName(std::string_view html);
bool isSiteNameOnly(std::string_view title, std::string_view url, std::string_view html);
std::optional<std::string> oEmbedEndpoint(std::string_view url, const std::optional<std::string>& html,
    const SharedLinkSettings& settings = SharedLinkSettings::standard());

// The first match's group 1 of a case-insensitive pattern under the matcher's step limit.
struct PatternMatch {
    std::optional<std::string> value;
    bool hitStepLimit = false;
};
PatternMatch firstGroup(std::string_view pattern, std::string_view text);

// Whether a numeric IPv4 or IPv6 address is public: not loopback, private, link-local, shared,
// benchmarking, documentation, multicast, reserved or unspecified, and for the IPv6 forms that carry
// an IPv4 address (mapped, compatible, translated, NAT64, 6to4) not one whose IPv4 address is any of
// those. Anything that is not a numeric address is not public.
bool isPublicAddress(std::string_view address);

struct FetchedPage {
    std::string html;
    std::string finalURL;
};
std::optional<FetchedPage> fetchPage(std::string_view url, std::chrono::duration<double> timeout, std::int64_t maxBytes,
    HTTPTransport& transport, const SharedLinkSettings& settings = SharedLinkSettings::standard());
std::optional<std::string> oEmbedTitle(std::string_view url, const std::optional<std::string>& html,
    std::chrono::duration<double> timeout, HTTPTransport& transport,
    const SharedLinkSettings& settings = SharedLinkSettings::standard());
// The page's own title unless it is only the site's name, else the oEmbed title; each of the two
// requests has the time-out, the page is read at most `maxBytes` far.
std::optional<std::string> pageTitle(std::string_view url, std::chrono::duration<double> timeout, std::int64_t maxBytes,
    HTTPTransport& transport, const SharedLinkSettings& settings = SharedLinkSettings::standard());

}  // namespace SharedLink

}  // namespace quillmere::core
