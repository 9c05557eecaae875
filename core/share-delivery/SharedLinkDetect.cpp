/*
 * Decides which texts count as web addresses and chooses among several. normalize is the gate:
 * isBareURL asks whether it yields a value, best runs it over each candidate and then prefers one
 * that isAmp turns down, and firstURL hands it the links that detectLinks cuts out of free text.
 * No call changes anything a later one sees, apart from the public suffix list, which is loaded at
 * first use and then kept. Nothing here opens a connection.
 */
#include "core/share-delivery/SharedLink.h"

#include "core/share-delivery/internal/SharedLinkText.h"
#include "core/text/AsciiText.h"
#include "core/text/TextRules.h"

#include <libpsl.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

namespace quillmere::core {

using namespace linktext;

namespace {

// The static is initialised once even when several threads arrive first, and the list is never
// freed, so the pointer stays valid. It can be null when neither source gives a list; isBareHost
// then accepts no host.
const psl_ctx_t* publicSuffixes() {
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
    // Empty labels are kept in the split, so "a..b" gives "a", "" and "b" and is refused below.
    while (true) {
        auto dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels.size() < 2) return false;
    for (auto label : labels) {
        if (label.empty()) return false;
        // Bytes above 0x7F pass, which lets "bücher.de" through; only the last label has to be
        // plain ASCII letters.
        for (char c : label)
            if (!isAlpha(c) && !isDigit(c) && c != '-' && !(static_cast<unsigned char>(c) & 0x80)) return false;
    }
    const std::string last = text::lowerASCII(labels.back());
    if (!std::all_of(last.begin(), last.end(), isAlpha) || last.size() < 2) return false;
    const psl_ctx_t* psl = publicSuffixes();
    // Without the no-star flag the list's default rule would make any single label a public
    // suffix, and "file.txt" would pass as a host.
    return psl && psl_is_public_suffix2(psl, last.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
}

// Sentence punctuation goes first, and a closing bracket goes only while it outnumbers its opening
// partner. "a.org/x_(y)" keeps its bracket, while "a.org/x)." loses the full stop and then the
// bracket.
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
    // Half-open byte ranges into the text; a runStart of -1 means that no run is open.
    std::vector<std::pair<int32_t, int32_t>> runs;
    int32_t runStart = -1;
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
    // The last run has no break after it to close it.
    if (runStart >= 0) runs.emplace_back(runStart, static_cast<int32_t>(text.size()));
    for (auto [from, to] : runs) {
        std::string run(text.substr(from, to - from));
        // Opening brackets must go before the end is trimmed: "(example.org)" becomes
        // "example.org)", whose bracket is then unmatched and falls too.
        std::size_t lead = 0;
        while (lead < run.size() && std::strchr("([{'", run[lead])) ++lead;
        run = trimTrailingPunctuation(run.substr(lead));
        if (run.empty()) continue;
        const std::string lower = text::lowerASCII(run);
        if (lower.starts_with("http://") || lower.starts_with("https://")) {
            if (run.size() > lower.find("://") + 3) links.push_back(run);
            continue;
        }
        if (run.find("://") != std::string::npos || run.find('@') != std::string::npos) continue;
        // Only the host is tested, so "example.org:8080/x" is judged as "example.org" but kept
        // whole.
        const std::string host = run.substr(0, run.find_first_of("/?#:"));
        if (lower.starts_with("www.") && host.size() > 4) {
            links.push_back("http://" + run);
            continue;
        }
        if (isBareHost(host)) links.push_back("http://" + run);
    }
    return links;
}

}  // namespace

namespace SharedLink {

std::optional<std::string> normalize(std::string_view text) {
    const std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty() || hasWhitespace(trimmed)) return std::nullopt;
    std::optional<std::string> scheme;
    const auto colon = trimmed.find(':');
    if (colon != std::string::npos && colon > 0) {
        bool valid = true;
        bool first = true;
        // The walk stops at the first character a scheme may not hold, which leaves valid false.
        // The first character must be a letter.
        eachCodePoint(std::string_view(trimmed).substr(0, colon), [&](UChar32 c, int32_t, int32_t) {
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

// The address must be the whole text: "see example.org" is refused here, though firstURL would
// find the link in it.
bool isBareURL(std::string_view text) {
    const std::string trimmed = text::trimmedWhitespace(text);
    return !trimmed.empty() && !hasWhitespace(trimmed) && normalize(trimmed).has_value();
}

bool isAmp(std::string_view url, const SharedLinkSettings& settings) {
    auto parts = URLParts::parse(url);
    if (!parts) return false;
    const std::string host = text::lowerASCII(parts->host.value_or(""));
    if (host.starts_with("amp.")) return true;
    // The added dot asks for a subdomain of the cache, so a longer name that merely ends in the
    // same letters does not match.
    if (host.ends_with("." + text::lowerASCII(settings.ampCacheDomain))) return true;
    const std::string path = text::lowerASCII(parts->path);
    // The slashes keep the match to whole path segments: "/news/amp/1" counts, "/ampere" does not.
    if (path == "/amp" || path.ends_with("/amp") || path.ends_with("/amp/") || path.find("/amp/") != std::string::npos)
        return true;
    // "amp" and "hs_amp" count by name alone, whatever their value; "outputtype" needs the value
    // "amp".
    for (const auto& [name, value] : parts->queryItems()) {
        const std::string lower = unicodeLower(name);
        if (lower == "hs_amp" || lower == "amp") return true;
        if (lower == "outputtype" && value && unicodeLower(*value) == "amp") return true;
    }
    return false;
}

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
    // A link that normalize refuses does not end the search; the next one in the text is tried.
    for (const auto& link : detectLinks(text))
        if (auto n = normalize(link)) return n;
    return std::nullopt;
}

}  // namespace SharedLink

}  // namespace quillmere::core
