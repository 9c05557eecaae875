/*
 * Finds web links in shared text, normalizes them, and works out a title for the page behind one.
 * URLParts::parse is the strict splitter that link checks, AMP detection and endpoint discovery
 * rest on. pageTitle drives the network side: it fetches the page head, reads its title by
 * pattern, and turns to an oEmbed reply when the fetch fails or the page yields no title beyond
 * its site name. Both requests carry the same address guard, which admits public addresses and
 * listed address and port pairs. Failures come back as an empty optional.
 */
#include "core/share-delivery/SharedLink.h"

#include "core/documents/JSONValue.h"
#include "core/documents/TaskShare.h"
#include "crypto/Utf8.h"
#include "core/text/AsciiText.h"
#include "core/text/PercentCoding.h"
#include "core/text/TextRules.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace quillmere::core {

namespace {

// The matcher's limit, in ICU's units of about ten thousand match steps: ample for any honest head,
// far below what a pattern that backtracks without end would need.
constexpr int32_t kStepLimit = 1000;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The root locale keeps the result independent of the machine's language settings; under a Turkish
// locale, for example, "I" would not lower to "i" and comparisons with ASCII names would fail.
std::string unicodeLower(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The code points of UTF-8 text; an ill-formed byte reads as U+FFFD.
template <class F> void eachCodePoint(std::string_view text, F&& f) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past the sequence it reads and gives a negative value for an ill-formed
        // one, so the loop advances on bad input too.
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, n, c);
        if (c < 0) c = 0xFFFD;
        if (!f(c, start, i)) return;
    }
}

bool hasWhitespace(std::string_view text) {
    bool found = false;
    eachCodePoint(text, [&](UChar32 c, int32_t, int32_t) {
        found = u_isUWhiteSpace(c);
        return !found;
    });
    return found;
}

std::string utf8Of(UChar32 c) {
    std::string out;
    icu::UnicodeString(c).toUTF8String(out);
    return out;
}

// Characters RFC 3986 never allows in a URL (besides "%", "[" and "]", checked where they stand).
bool forbidden(unsigned char c) { return c <= 0x20 || c == 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr; }

bool inV4(const unsigned char* a, unsigned char b0, unsigned char b1, int bits) {
    const std::uint32_t value =
        (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
    const std::uint32_t prefix = (std::uint32_t(b0) << 24) | (std::uint32_t(b1) << 16);
    // Shifting a 32-bit value by 32 is undefined in C++, so a length of 0 gets its mask directly.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (value & mask) == (prefix & mask);
}

// Expects four bytes in network order, as inet_pton writes them; isPublicV6 also passes in the
// four bytes embedded in an IPv6 address.
bool isPrivateV4(const unsigned char* a) {
    if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224)
        return true;  // this network, private, loopback, multicast and reserved
    if (inV4(a, 100, 64, 10) || inV4(a, 169, 254, 16) || inV4(a, 172, 16, 12) || inV4(a, 192, 168, 16) ||
        inV4(a, 198, 18, 15))
        return true;
    // 192.0.0.0/24 (protocol assignments), 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24 (documentation),
    // 192.88.99.0/24 (the old 6to4 relays).
    const bool c24 = (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2)) ||
        (a[0] == 198 && a[1] == 51 && a[2] == 100) || (a[0] == 203 && a[1] == 0 && a[2] == 113) ||
        (a[0] == 192 && a[1] == 88 && a[2] == 99);
    return c24;
}

bool isPublicV6(const unsigned char* b) {
    static const unsigned char zero[16] = {};
    // ::/96 (:: and ::1 among them, and the old IPv4-compatible form), ::ffff:0:0/96 (mapped) and
    // ::ffff:0:0:0/96 (translated): the address is the IPv4 one in the last four bytes.
    if (std::memcmp(b, zero, 12) == 0) return !isPrivateV4(b + 12);
    if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF) return !isPrivateV4(b + 12);
    if (std::memcmp(b, zero, 8) == 0 && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0)
        return !isPrivateV4(b + 12);
    // 64:ff9b::/96, the well-known NAT64 prefix, reaches the IPv4 address it carries.
    static const unsigned char nat64[12] = {0x00, 0x64, 0xFF, 0x9B};
    if (std::memcmp(b, nat64, 12) == 0) return !isPrivateV4(b + 12);
    // 6to4: 2002:AABB:CCDD::/48 reaches AA.BB.CC.DD.
    if (b[0] == 0x20 && b[1] == 0x02) return !isPrivateV4(b + 2);
    // Teredo (2001::/32) hides its IPv4 address; documentation (2001:db8::/32).
    if (b[0] == 0x20 && b[1] == 0x01 && ((b[2] == 0 && b[3] == 0) || (b[2] == 0x0D && b[3] == 0xB8))) return false;
    // Everything else outside global unicast 2000::/3 is local (fc00::/7, fe80::/10, fec0::/10),
    // multicast, NAT64 for local use (64:ff9b:1::/48), discard-only (100::/64) or not assigned.
    return (b[0] & 0xE0) == 0x20;
}

const psl_ctx_t* publicSuffixes() {
    // Loaded once, on first use, and kept for the life of the process. The built-in list stands in
    // when no newer one can be loaded; the result can still be null, which isBareHost checks.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// A host whose last label is a known top-level domain: "example.org", not "file.txt".
bool isBareHost(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels.size() < 2) return false;
    // Bytes with the high bit set are let through so that internationalized labels written in
    // UTF-8 count; empty labels, as in "a..org", do not.
    for (auto label : labels) {
        if (label.empty()) return false;
        for (char c : label)
            if (!isAlpha(c) && !isDigit(c) && c != '-' && !(static_cast<unsigned char>(c) & 0x80)) return false;
    }
    const std::string last = text::lowerASCII(labels.back());
    if (!std::all_of(last.begin(), last.end(), isAlpha) || last.size() < 2) return false;
    const psl_ctx_t* psl = publicSuffixes();
    // Without PSL_TYPE_NO_STAR_RULE the list's implicit "*" rule would accept an unknown last
    // label as a suffix, and "file.txt" would become a link.
    return psl && psl_is_public_suffix2(psl, last.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
}

// Strips sentence punctuation, and a closing bracket only while it outnumbers its opening one.
// "example.org/a_(b))." loses the full stop, then one ")" since there are two against one "(", and
// ends as "example.org/a_(b)" with the pair intact.
std::string trimTrailingPunctuation(std::string candidate) {
    while (!candidate.empty()) {
        const char c = candidate.back();
        if (std::strchr(".,;:!?'\"", c)) {
            candidate.pop_back();
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            const char open = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (std::count(candidate.begin(), candidate.end(), open) <
                std::count(candidate.begin(), candidate.end(), c)) {
                candidate.pop_back();
                continue;
            }
        }
        break;
    }
    return candidate;
}

// Web links in free text, in text order, with the absolute text each stands for.
std::vector<std::string> detectLinks(std::string_view text) {
    std::vector<std::string> links;
    std::vector<std::pair<int32_t, int32_t>> runs;
    int32_t runStart = -1;
    // Cuts the text into runs at whitespace, angle brackets and straight or curly double quotes;
    // runStart is -1 while between runs. The offsets are byte positions, so substr can use them
    // directly.
    eachCodePoint(text, [&](UChar32 c, int32_t start, int32_t end) {
        const bool breaks = u_isUWhiteSpace(c) || c == '<' || c == '>' || c == '"' || c == 0x201C || c == 0x201D;
        if (breaks) {
            if (runStart >= 0) runs.emplace_back(runStart, start);
            runStart = -1;
        } else if (runStart < 0) {
            runStart = start;
        }
        (void)end;
        return true;
    });
    // Text that ends without a separator leaves its last run open, so it is closed here.
    if (runStart >= 0) runs.emplace_back(runStart, static_cast<int32_t>(text.size()));
    for (auto [from, to] : runs) {
        std::string run(text.substr(from, to - from));
        std::size_t lead = 0;
        while (lead < run.size() && std::strchr("([{'", run[lead])) ++lead;
        // Leading brackets go first, so that in "(example.org)" the closing one is unbalanced and
        // gets trimmed as well.
        run = trimTrailingPunctuation(run.substr(lead));
        if (run.empty()) continue;
        const std::string lower = text::lowerASCII(run);
        if (lower.starts_with("http://") || lower.starts_with("https://")) {
            if (run.size() > lower.find("://") + 3) links.push_back(run);
            continue;
        }
        // Other schemes and mail addresses stop here; otherwise the host test below could take
        // part of them for a site name.
        if (run.find("://") != std::string::npos || run.find('@') != std::string::npos) continue;
        const std::string host = run.substr(0, run.find_first_of("/?#:"));
        if (lower.starts_with("www.") && host.size() > 4) {
            links.push_back("http://" + run);
            continue;
        }
        if (isBareHost(host)) links.push_back("http://" + run);
    }
    return links;
}

// Keys are lower case because decodeEntities lowers the name before looking it up. The table is
// built once, on first use.
const std::map<std::string, std::string, std::less<>>& namedEntities() {
    static const std::map<std::string, std::string, std::less<>> table = [] {
        const std::pair<const char*, UChar32> rows[] = {
            {"amp", 0x26},
            {"lt", 0x3C},
            {"gt", 0x3E},
            {"quot", 0x22},
            {"apos", 0x27},
            {"nbsp", 0xA0},
            {"middot", 0xB7},
            {"hellip", 0x2026},
            {"mdash", 0x2014},
            {"ndash", 0x2013},
            {"rsquo", 0x2019},
            {"lsquo", 0x2018},
            {"ldquo", 0x201C},
            {"rdquo", 0x201D},
            {"bull", 0x2022},
            {"trade", 0x2122},
            {"copy", 0xA9},
            {"reg", 0xAE},
            {"deg", 0xB0},
            {"eacute", 0xE9},
            {"egrave", 0xE8},
        };
        std::map<std::string, std::string, std::less<>> out;
        for (auto [name, c] : rows) out.emplace(name, utf8Of(c));
        return out;
    }();
    return table;
}

// HTML allows the attributes in either order, so there is a pattern for each; in both, group 1 is
// the content value, which is the group firstGroup returns. The property goes into the pattern
// unescaped, so it must hold no characters special to a regular expression.
std::string metaPattern(bool nameFirst, std::string_view property) {
    if (nameFirst)
        return std::string(R"(<meta[^>]+(?:property|name)\s*=\s*["'])") + std::string(property) +
            R"(["'][^>]*content\s*=\s*["']([^"']*)["'])";
    return std::string(R"(<meta[^>]+content\s*=\s*["']([^"']*)["'][^>]*(?:property|name)\s*=\s*["'])") +
        std::string(property) + R"(["'])";
}

// [\s\S] lets the title span lines, which "." would not, and the lazy "*?" stops at the first
// closing tag.
constexpr std::string_view kTitlePattern = R"(<title[^>]*>([\s\S]*?)</title>)";
constexpr std::string_view kOEmbedTypeFirst =
    R"(<link[^>]+type\s*=\s*["']application/json\+oembed["'][^>]*href\s*=\s*["']([^"']+)["'])";
constexpr std::string_view kOEmbedHrefFirst =
    R"(<link[^>]+href\s*=\s*["']([^"']+)["'][^>]*type\s*=\s*["']application/json\+oembed["'])";

// Tries the name-first order, then content-first. An empty or blank content value comes back from
// cleanTitle as no value, so the search goes on to the other order.
std::optional<std::string> metaValue(std::string_view html, std::string_view property) {
    for (bool nameFirst : {true, false}) {
        auto cleaned = SharedLink::cleanTitle(SharedLink::firstGroup(metaPattern(nameFirst, property), html).value);
        if (cleaned) return cleaned;
    }
    return std::nullopt;
}

std::chrono::milliseconds requestTimeout(std::chrono::duration<double> timeout) {
    const double ms = timeout.count() * 1000.0;
    // Written as a negated comparison so that NaN, like zero and negative values, ends up at 1 ms.
    if (!(ms >= 1.0)) return std::chrono::milliseconds(1);
    // Capping at one day before the cast matters, since converting a double too large for the
    // integer type is undefined.
    if (ms > 86400000.0) return std::chrono::milliseconds(86400000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

bool endsWithHeadClose(const std::string& buffer) {
    static constexpr std::string_view close = "</head>";
    if (buffer.size() < close.size()) return false;
    return text::lowerASCII(std::string_view(buffer).substr(buffer.size() - close.size())) == close;
}

// Latin-1 byte values equal their code points, so each byte from 0x80 up becomes two UTF-8 bytes:
// 0xE9 gives 0xC3 0xA9. That is also why twice the input size is always enough room.
std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

// Splits without decoding: the parts keep their percent escapes and letter case, so callers lower
// the scheme and host themselves. Text without a scheme or host is accepted as a relative
// reference, which means callers needing a web address must check both. Non-ASCII bytes pass.
std::optional<URLParts> URLParts::parse(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (forbidden(c)) return std::nullopt;
        // A "%" must be followed by two hex digits, so "%4" at the end of the text fails as "%zz"
        // does.
        if (c == '%' && (i + 2 >= text.size() || !text::isASCIIHexDigit(text[i + 1]) || !text::isASCIIHexDigit(text[i + 2]))) return std::nullopt;
    }
    URLParts parts;
    std::string_view rest = text;
    const auto colon = rest.find(':');
    const auto firstDelimiter = rest.find_first_of("/?#");
    // A colon marks a scheme only ahead of the first "/", "?" or "#"; in "/a:b" it is part of the
    // path.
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
        // An IPv6 literal has colons of its own, so its port is looked for only after the closing
        // bracket. The host keeps its brackets.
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
        // An empty port, as in "example.org:", passes and is stored as an empty string, distinct
        // from no port at all.
        if (port && !std::all_of(port->begin(), port->end(), isDigit)) return std::nullopt;
        parts.host = std::string(host);
        if (port) parts.port = std::string(*port);
    }
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    // The fragment comes off before the query because a "?" after "#" belongs to the fragment.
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

// Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or value.
// "a" gives a name with no value, while "a=" gives an empty value; only the first "=" separates,
// so "a=b=c" has the value "b=c".
std::vector<std::pair<std::string, std::optional<std::string>>> URLParts::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    if (!query) return items;
    std::size_t start = 0;
    // The "<=" keeps the empty piece after a trailing "&": "a=1&" yields "a" and then an item with
    // an empty name.
    while (start <= query->size()) {
        auto amp = query->find('&', start);
        if (amp == std::string::npos) amp = query->size();
        std::string_view piece = std::string_view(*query).substr(start, amp - start);
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            items.emplace_back(text::percentDecoded(piece), std::nullopt);
        else
            items.emplace_back(text::percentDecoded(piece.substr(0, eq)), text::percentDecoded(piece.substr(eq + 1)));
        start = amp + 1;
    }
    return items;
}

SharedLinkSettings SharedLinkSettings::standard() {
    SharedLinkSettings s;
    // The origin appears in the User-Agent that oEmbedTitle sends.
    s.webOrigin = std::string(Share::origin());
    return s;
}

void SharedLinkSettings::allowPrivateAddress(std::string address, int port) {
    privateAddressesAllowed.emplace_back(std::move(address), port);
}

bool SharedLinkSettings::allowsAddress(const std::string& address, int port) const {
    if (SharedLink::isPublicAddress(address)) return true;
    // The exception needs the same text and the same port; the address is not brought to a
    // canonical form, so another spelling of the same IPv6 address does not match.
    return std::ranges::find(privateAddressesAllowed, std::pair<std::string, int>(address, port)) !=
        privateAddressesAllowed.end();
}

namespace SharedLink {

std::optional<std::string> normalize(std::string_view text) {
    const std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty() || hasWhitespace(trimmed)) return std::nullopt;
    std::optional<std::string> scheme;
    const auto colon = trimmed.find(':');
    if (colon != std::string::npos && colon > 0) {
        bool valid = true;
        bool first = true;
        eachCodePoint(std::string_view(trimmed).substr(0, colon), [&](UChar32 c, int32_t, int32_t) {
            // "example.org:8080" also looks like a scheme followed by a colon, so this result is
            // provisional until the text after the colon is examined. Unicode letters count, which
            // lets an internationalized host with a port take the same route.
            valid = first ? u_isalpha(c) : (u_isalpha(c) || u_isdigit(c) || c == '+' || c == '.' || c == '-');
            first = false;
            return valid;
        });
        if (valid) scheme = unicodeLower(std::string_view(trimmed).substr(0, colon));
    }
    std::string candidate;
    bool added = false;
    if (scheme && std::string_view(trimmed).substr(colon).starts_with("://")) {
        if (*scheme != "http" && *scheme != "https") return std::nullopt;
        candidate = trimmed;
    } else if (scheme) {
        bool digit = false;
        eachCodePoint(std::string_view(trimmed).substr(colon + 1), [&](UChar32 c, int32_t, int32_t) {
            digit = u_isdigit(c);
            return false;
        });
        if (!digit) return std::nullopt;
        candidate = "https://" + trimmed;
        added = true;
    } else {
        candidate = "https://" + trimmed;
        added = true;
    }
    auto parts = URLParts::parse(candidate);
    if (!parts) return std::nullopt;
    const std::string parsedScheme = text::lowerASCII(parts->scheme);
    if (parsedScheme != "http" && parsedScheme != "https") return std::nullopt;
    if (!parts->host || parts->host->empty()) return std::nullopt;
    if (added && parts->host->find('.') == std::string::npos && *parts->host != "localhost") return std::nullopt;
    return candidate;
}

bool isBareURL(std::string_view text) {
    const std::string trimmed = text::trimmedWhitespace(text);
    return !trimmed.empty() && !hasWhitespace(trimmed) && normalize(trimmed).has_value();
}

bool isAmp(std::string_view url, const SharedLinkSettings& settings) {
    auto parts = URLParts::parse(url);
    if (!parts) return false;
    const std::string host = text::lowerASCII(parts->host.value_or(""));
    if (host.starts_with("amp.")) return true;
    // The leading dot limits the match to subdomains of the cache domain, not names that merely
    // end in the same letters.
    if (host.ends_with("." + text::lowerASCII(settings.ampCacheDomain))) return true;
    const std::string path = text::lowerASCII(parts->path);
    // The slash before "amp" and the end or slash after it make it a whole path segment, so
    // "/ampersand" does not count.
    if (path == "/amp" || path.ends_with("/amp") || path.ends_with("/amp/") || path.find("/amp/") != std::string::npos)
        return true;
    for (const auto& [name, value] : parts->queryItems()) {
        const std::string lower = unicodeLower(name);
        if (lower == "hs_amp" || lower == "amp") return true;
        if (lower == "outputtype" && value && unicodeLower(*value) == "amp") return true;
    }
    return false;
}

// Duplicates are dropped by normalized form and input order is kept. The first link that is not
// AMP wins; if all are AMP, the first of them is returned.
std::optional<std::string> best(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const auto& t : texts) {
        auto n = normalize(t);
        if (n && std::find(kept.begin(), kept.end(), *n) == kept.end()) kept.push_back(*n);
    }
    for (const auto& k : kept)
        if (!isAmp(k)) return k;
    if (!kept.empty()) return kept.front();
    return std::nullopt;
}

std::optional<std::string> firstURL(std::string_view text) {
    for (const auto& link : detectLinks(text))
        if (auto n = normalize(link)) return n;
    return std::nullopt;
}

// Works in a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
// Unknown names and invalid numbers are copied through unchanged.
std::string decodeEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (true) {
        const auto amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, amp - i);
        const auto semicolon = text.find(';', amp + 1);
        if (semicolon == std::string_view::npos) {
            out += '&';
            i = amp + 1;
            continue;
        }
        const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        std::size_t characters = 0;
        // Counting stops at the ninth character, so a stray "&" far from the next ";" costs
        // little. In "Tom & Jerry &amp; co" the first name would be " Jerry &amp", 11 characters,
        // so only the "&" is copied and the scan resumes just after it, where it still finds the
        // real entity.
        eachCodePoint(name, [&](UChar32, int32_t, int32_t) { return ++characters <= 8; });
        if (characters > 8) {
            out += '&';
            i = amp + 1;
            continue;
        }
        if (name.starts_with("#")) {
            std::string_view digits = name.substr(1);
            int base = 10;
            if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
                base = 16;
                digits.remove_prefix(1);
            }
            std::optional<std::uint32_t> value;
            if (!digits.empty()) {
                std::uint64_t v = 0;
                bool ok = true;
                for (char c : digits) {
                    const bool digit = base == 16 ? text::isASCIIHexDigit(c) : isDigit(c);
                    if (!digit) {
                        ok = false;
                        break;
                    }
                    v = v * base + static_cast<std::uint64_t>(base == 16 ? text::hexDigitValue(c) : c - '0');
                    if (v > 0xFFFFFFFFull) {
                        ok = false;
                        break;
                    }
                }
                if (ok) value = static_cast<std::uint32_t>(v);
            }
            // Surrogates and values past 0x10FFFF are not characters and have no valid UTF-8 form,
            // so the reference stays as written.
            if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
                out += '&';
                out += name;
                out += ';';
            } else {
                out += utf8Of(static_cast<UChar32>(*value));
            }
        } else {
            const auto& table = namedEntities();
            if (auto it = table.find(unicodeLower(name)); it != table.end()) {
                out += it->second;
            } else {
                out += '&';
                out += name;
                out += ';';
            }
        }
        i = semicolon + 1;
    }
    return out;
}

// Decodes entities first, so that spaces written as "&nbsp;" are collapsed along with the literal
// ones. Blank text gives no value rather than an empty string, which lets callers fall through to
// their next source.
std::optional<std::string> cleanTitle(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string decoded = decodeEntities(*text);
    std::string joined;
    std::string piece;
    eachCodePoint(decoded, [&](UChar32 c, int32_t start, int32_t end) {
        if (u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029) {
            if (!piece.empty()) {
                if (!joined.empty()) joined += ' ';
                joined += piece;
                piece.clear();
            }
        } else {
            piece.append(decoded, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        }
        return true;
    });
    // The loop adds a word only when whitespace follows it, so the last one is added here.
    if (!piece.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    if (joined.empty()) return std::nullopt;
    return text::firstCharacters(joined, 200);
}

// Runs a case-insensitive search and returns group 1 of the first match; a pattern without a group
// gives no value. hitStepLimit tells a search that was abandoned from one that found nothing.
PatternMatch firstGroup(std::string_view pattern, std::string_view text) {
    PatternMatch result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    // The matcher refers to the input string without copying it, so input must be a named variable
    // that outlives the matcher.
    icu::RegexMatcher matcher(source, input, UREGEX_CASE_INSENSITIVE, status);
    if (U_FAILURE(status)) return result;
    matcher.setTimeLimit(kStepLimit, status);
    if (U_FAILURE(status)) return result;
    const bool found = matcher.find(status);
    // A timeout is also a failure code, so it has to be tested before the general check.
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

std::optional<std::string> title(std::string_view html) {
    if (auto t = cleanTitle(firstGroup(kTitlePattern, html).value)) return t;
    for (std::string_view property : {"og:title", "twitter:title"})
        if (auto t = metaValue(html, property)) return t;
    return std::nullopt;
}

std::optional<std::string> siteName(std::string_view html) { return metaValue(html, "og:site_name"); }

bool isSiteNameOnly(std::string_view titleText, std::string_view url, std::string_view html) {
    std::string t = unicodeLower(titleText);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    // The second attribute order is tried only when the first yields no name; the break ends the
    // search after one comparison.
    for (bool nameFirst : {true, false}) {
        auto site = cleanTitle(firstGroup(metaPattern(nameFirst, "og:site_name"), html).value);
        if (!site) continue;
        if (unicodeLower(*site) == t) return true;
        break;
    }
    auto parts = URLParts::parse(url);
    if (!parts || !parts->host) return false;
    const std::string host = unicodeLower(*parts->host);
    std::string b;
    for (char c : t)
        if (c != ' ') b += c;
    for (std::size_t at; (at = b.find("the")) != std::string::npos;) b.erase(at, 3);
    std::size_t start = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        if (dot == std::string::npos) dot = host.size();
        const std::string piece = host.substr(start, dot - start);
        // Labels under three characters, such as "m" or "uk", are too short to identify a site.
        if (piece.size() >= 3 && (piece == t || piece == b)) return true;
        start = dot + 1;
    }
    return false;
}

// An endpoint announced by the page comes first, provided it is an absolute web address; a
// relative or otherwise unusable one falls through to the configured video hosts. With no html,
// only those hosts can give an endpoint.
std::optional<std::string> oEmbedEndpoint(
    std::string_view url, const std::optional<std::string>& html, const SharedLinkSettings& settings) {
    if (html) {
        auto link = firstGroup(kOEmbedTypeFirst, *html).value;
        if (!link) link = firstGroup(kOEmbedHrefFirst, *html).value;
        if (link) {
            const std::string decoded = decodeEntities(*link);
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
    // Drops everything through the first dot, so "m.video.example" is compared as "video.example".
    if (host.starts_with("www.") || host.starts_with("m.")) host.erase(0, host.find('.') + 1);
    for (const auto& video : settings.videoHosts)
        if (host == text::lowerASCII(video))
            return settings.videoOEmbedEndpoint + "?format=json&url=" + text::percentEncoded(url, ":/?@!$'()*,;");
    return std::nullopt;
}

// Accepts numeric addresses only. Whatever inet_pton cannot read, host names included, counts as
// not public, so doubt ends in refusal.
bool isPublicAddress(std::string_view address) {
    const std::string text(address);
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return !isPrivateV4(bytes);
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
    return isPublicV6(bytes);
}

namespace {

// Asked by the transport before every connection, the first included: a shared page is outside
// input as much as an announced endpoint or a redirect.
std::function<bool(const std::string&, int)> addressGuard(const SharedLinkSettings& settings) {
    // The list is captured by value, so the guard does not depend on the lifetime of settings. The
    // policy rebuilt inside needs nothing else, since allowsAddress reads only that list.
    return [allowed = settings.privateAddressesAllowed](const std::string& address, int port) {
        SharedLinkSettings policy;
        policy.privateAddressesAllowed = allowed;
        return policy.allowsAddress(address, port);
    };
}

}  // namespace

std::optional<FetchedPage> fetchPage(std::string_view url, std::chrono::duration<double> timeout, std::int64_t maxBytes,
    HTTPTransport& transport, const SharedLinkSettings& settings) {
    HTTPRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers = {{"Accept", std::string(pageAccept)}, {"User-Agent", std::string(pageUserAgent)}};
    request.timeout = requestTimeout(timeout);
    request.maxRedirects = maxRedirects;
    request.allowAddress = addressGuard(settings);
    // The first Content-Type header decides; an answer without one is let through.
    request.acceptAnswer = [](int status, const std::vector<std::pair<std::string, std::string>>& headers) {
        if (!isSuccess(status)) return false;
        for (const auto& [name, value] : headers)
            if (text::lowerASCII(name) == "content-type") {
                const std::string type = text::lowerASCII(value);
                return type.find("html") != std::string::npos || type.find("xml") != std::string::npos;
            }
        return true;
    };
    // A negative limit would turn into a huge unsigned number, so it is raised to 0 first.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0));
    std::string buffer;
    buffer.reserve(std::min<std::size_t>(limit, 65536));
    // Reads byte by byte to stop right at "</head>", even when the tag is split between chunks, or
    // at the limit. The lambda writes to locals by reference, so it may run only during the send
    // call.
    request.bodyChunk = [&](std::string_view piece) {
        for (char byte : piece) {
            buffer += byte;
            if (byte == '>' && endsWithHeadClose(buffer)) return false;
            if (buffer.size() >= limit) return false;
        }
        return true;
    };
    // This cap lies 65536 bytes above the limit, leaving the chunk callback to end the body at its
    // own, tighter point.
    request.maxBodyBytes = limit + 65536;
    auto answer = transport.send(request);
    if (!answer || !request.acceptAnswer(answer->status, answer->headers)) return std::nullopt;
    FetchedPage page;
    // Bytes that are not valid UTF-8 are read as Latin-1, a conversion that cannot fail, so the
    // patterns always get UTF-8.
    page.html = crypto::isValidUtf8(buffer) ? buffer : latin1ToUTF8(buffer);
    page.finalURL = answer->finalURL.empty() ? std::string(url) : answer->finalURL;
    return page;
}

std::optional<std::string> oEmbedTitle(std::string_view url, const std::optional<std::string>& html,
    std::chrono::duration<double> timeout, HTTPTransport& transport, const SharedLinkSettings& settings) {
    auto endpoint = oEmbedEndpoint(url, html, settings);
    if (!endpoint) return std::nullopt;
    HTTPRequest request;
    request.method = "GET";
    request.url = *endpoint;
    request.headers = {
        {"Accept", "application/json"}, {"User-Agent", "QuillmereBot/1.0 (+" + settings.webOrigin + ")"}};
    request.timeout = requestTimeout(timeout);
    request.maxRedirects = maxRedirects;
    request.allowAddress = addressGuard(settings);
    request.acceptAnswer = [](int status, const auto&) { return isSuccess(status); };
    // One byte beyond the allowed size makes an oversized reply recognizable; it is then rejected
    // whole, as cut JSON would be of no use.
    request.maxBodyBytes = maxOEmbedBytes + 1;
    auto answer = transport.send(request);
    if (!answer || !isSuccess(answer->status) || answer->bodyCut || answer->body.size() > maxOEmbedBytes)
        return std::nullopt;
    try {
        const JSONValue reply = readWireJSON(answer->body);
        const JSONValue* t = reply.find("title");
        if (!t || !t->stringValue()) return std::nullopt;
        return cleanTitle(*t->stringValue());
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// Order of preference: the page's own title, then the oEmbed title, then the own title even if it
// only names the site. When the page cannot be fetched, oEmbed is tried on the original address
// alone. The timeout applies to each request, so two requests may take up to twice as long.
std::optional<std::string> pageTitle(std::string_view url, std::chrono::duration<double> timeout, std::int64_t maxBytes,
    HTTPTransport& transport, const SharedLinkSettings& settings) {
    auto page = fetchPage(url, timeout, maxBytes, transport, settings);
    if (!page) return oEmbedTitle(url, std::nullopt, timeout, transport, settings);
    auto own = title(page->html);
    // Uses the address after redirects, so the title is compared with the host that actually
    // answered.
    if (own && !isSiteNameOnly(*own, page->finalURL, page->html)) return own;
    if (auto embedded = oEmbedTitle(page->finalURL, page->html, timeout, transport, settings)) return embedded;
    return own;
}

}  // namespace SharedLink

}  // namespace quillmere::core
