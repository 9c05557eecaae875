/*
 * Builds, checks and edits the list of places Discover reads from. make turns typed text into a
 * source, using canonicalAddress so that spellings of one address share an id, and isValid decides
 * what make returns and what normalized keeps of a stored list. adding, setting and removing
 * return a changed list and leave storing it to the caller. They match entries by id, so the way
 * ids are derived here must stay stable, or saved sources would no longer be recognized.
 */
#include "core/orvo/DiscoverSources.h"

#include "crypto/Sha256.h"

#include "core/documents/CoreError.h"
#include "core/text/TextRules.h"
#include "core/orvo/OrvoModel.h"
#include "core/text/AsciiText.h"
#include "core/orvo/WebAddress.h"

#include <algorithm>
#include <unordered_set>

namespace quillmere::core {
namespace {

[[noreturn]] void invalid() { throw CoreError(CoreError::Code::invalidSource, "", "not a usable source"); }

using text::lowerASCII;

bool isChannelId(std::string_view text) {
    if (text.size() != 24 || !text.starts_with("UC")) return false;
    return std::all_of(text.begin() + 2, text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

bool isSourceId(std::string_view id) {
    if (id.empty() || id.size() > 80) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-';
    });
}

// The channel id of the first place where the video domain is followed by "/channel/" and an id.
std::optional<std::string> channelIn(std::string_view text, const DiscoverSettings& settings) {
    // With an empty domain the needle would shrink to "/channel/" and match addresses on other
    // hosts.
    if (settings.videoDomain.empty()) return std::nullopt;
    const std::string needle = settings.videoDomain + "/channel/";
    // A match not followed by a well-formed id does not end the search; it resumes one character
    // further on.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        const std::string_view tail = text.substr(at + needle.size());
        // Only the first 24 characters after the needle are tested, so a trailing "/videos" or
        // query does no harm.
        if (tail.size() >= 24 && isChannelId(tail.substr(0, 24))) return std::string(tail.substr(0, 24));
    }
    return std::nullopt;
}

// Looks at how the path ends, ignoring case. The bare "atom" covers both "/atom" and "feed.atom".
bool feedPath(std::string_view path) {
    const std::string p = lowerASCII(path);
    for (std::string_view end : {"/feed", "/feed/", ".xml", ".rss", "/rss", "/rss/", "atom"})
        if (p.ends_with(end)) return true;
    return false;
}

// The first 16 hex digits keep 64 bits of the digest. With the prefix that makes 18 characters,
// well within the 80 that isSourceId allows.
std::string digestId(std::string_view text) { return "u-" + crypto::sha256Hex(text).substr(0, 16); }

std::string noteKey(std::string_view uid, std::string_view name) {
    try {
        return OrvoModel::storyItemKey(uid, "note", name);
    } catch (const CoreError&) {
        invalid();
    }
}

// The "yt-" prefix must stay in step with isValid, which accepts a YouTube source only when its id
// is "yt-" plus the channel id.
DiscoverSource channelSource(const std::string& channelId, std::string name, const DiscoverSettings& settings) {
    return DiscoverSource{"yt-" + channelId, DiscoverSource::Kind::youtube, std::move(name),
        settings.channelPrefix + channelId, channelId, true, std::nullopt};
}

}  // namespace

const DiscoverSettings& DiscoverSettings::standard() {
    // The channel ids and the second feed are placeholders of the right form for the product's own.
    static const DiscoverSettings settings = [] {
        DiscoverSettings s;
        s.videoDomain = "youtube.com";
        s.channelPrefix = "https://www.youtube.com/channel/";
        s.feeds = {{"techmeme", "Techmeme", "https://www.techmeme.com/feed.xml"},
            {"ainews", "AI News", "https://ainews.example.com/feed"}};
        for (int i = 1; i <= 18; ++i) {
            std::string n = std::to_string(i);
            // The zeros pad the number to four digits, which brings the id to the 24 characters
            // isChannelId demands: 7 becomes "0007" after the 20-character stem.
            s.channels.push_back({"UCplaceholderChannel" + std::string(4 - n.size(), '0') + n, "Channel " + n});
        }
        return s;
    }();
    return settings;
}

namespace DiscoverSources {

std::string listKey(std::string_view uid) { return noteKey(uid, "discover-sources-v1"); }
std::string stateKey(std::string_view uid) { return noteKey(uid, "discover-source-state-v1"); }
std::string foldProgressKey(std::string_view uid) { return noteKey(uid, "discover-fold-progress-v1"); }

std::vector<DiscoverSource> defaults(const DiscoverSettings& settings) {
    std::vector<DiscoverSource> list;
    for (const auto& feed : settings.feeds)
        list.push_back(
            DiscoverSource{feed.id, DiscoverSource::Kind::feed, feed.name, feed.url, std::nullopt, true, true});
    for (const auto& channel : settings.channels) {
        DiscoverSource source = channelSource(channel.channelId, channel.title, settings);
        source.isDefault = true;
        list.push_back(std::move(source));
    }
    return list;
}

// Built once on first use and then shared by reference.
const std::vector<DiscoverSource>& defaults() {
    static const std::vector<DiscoverSource> list = defaults(DiscoverSettings::standard());
    return list;
}

std::optional<std::string> canonicalAddress(std::string_view text) {
    // The reader takes only ASCII without line ends, where characters are bytes.
    if (text.size() > 2048) return std::nullopt;
    const auto address = WebAddress::parse(text);
    if (!address || !address->scheme || lowerASCII(*address->scheme) != "https") return std::nullopt;
    if (address->userinfo || address->port || !address->host) return std::nullopt;
    // Requires a dot in the host, which rules out bare names such as "localhost".
    if (address->host->find('.') == std::string::npos) return std::nullopt;
    // Scheme and host are lowercased because case carries no meaning there; path and query keep
    // theirs. An empty path becomes "/", so an address with and without the final slash after the
    // host gets one id.
    std::string out = "https://" + lowerASCII(*address->host);
    out += address->path.empty() ? std::string("/") : address->path;
    if (address->query) out += "?" + *address->query;
    return out;
}

bool isValid(const DiscoverSource& source) {
    if (!isSourceId(source.id)) return false;
    // The name must hold more than spaces and tabs, but the limit of 120 characters applies to it
    // untrimmed.
    if (text::trimmedSpacesTabs(source.name).empty() || !text::charactersWithin(source.name, 120)) return false;
    if (!canonicalAddress(source.url)) return false;
    if (source.kind != DiscoverSource::Kind::youtube) return !source.channelId;
    return source.channelId && isChannelId(*source.channelId) && source.id == "yt-" + *source.channelId;
}

std::vector<DiscoverSource> normalized(
    const std::optional<DiscoverSourceList>& stored, const DiscoverSettings& settings) {
    // Compares addresses, not contents: the standard settings reuse the cached list, while other
    // settings, even an equal copy, have theirs built anew.
    const std::vector<DiscoverSource> builtIn =
        &settings == &DiscoverSettings::standard() ? defaults() : defaults(settings);
    // No stored list means the built-in sources, switched on. A stored but empty list is
    // different: the built-in ones then come back switched off.
    if (!stored) return builtIn;
    std::vector<DiscoverSource> out;
    std::unordered_set<std::string> seen;
    for (const auto& source : stored->sources) {
        // The first valid entry with an id wins. An invalid one is not recorded as seen, so a
        // later valid entry with the same id can still be kept.
        if (out.size() >= maxSources || seen.contains(source.id) || !isValid(source)) continue;
        seen.insert(source.id);
        DiscoverSource kept = source;
        kept.name = std::string(text::trimmedSpacesTabs(source.name));
        out.push_back(std::move(kept));
    }
    // Built-in sources absent from the kept entries are appended switched off, so they can be
    // offered without being read unasked. The maxSources limit is not applied to them.
    for (const auto& source : builtIn) {
        if (seen.contains(source.id)) continue;
        DiscoverSource off = source;
        off.on = false;
        out.push_back(std::move(off));
    }
    return out;
}

DiscoverSource make(std::string_view address, const DiscoverSettings& settings) {
    const std::string trimmed = text::trimmedWhitespace(address);
    std::optional<std::string> channel;
    if (isChannelId(trimmed))
        channel = trimmed;
    else
        channel = channelIn(trimmed, settings);
    // The address is rebuilt from the channel id, so the rest of what was typed is discarded.
    if (channel) return channelSource(*channel, "YouTube channel", settings);
    const auto canonical = canonicalAddress(trimmed);
    if (!canonical) invalid();
    const auto parsed = WebAddress::parse(*canonical);
    if (!parsed) invalid();
    std::string host = parsed->host.value_or("");
    if (host.starts_with("www.")) host.erase(0, 4);
    DiscoverSource source{digestId(*canonical),
        feedPath(parsed->path) ? DiscoverSource::Kind::feed : DiscoverSource::Kind::site,
        text::firstCharacters(host, 120), *canonical, std::nullopt, true, std::nullopt};
    if (!isValid(source)) invalid();
    return source;
}

std::vector<DiscoverSource> adding(const DiscoverSource& source, std::vector<DiscoverSource> sources) {
    bool found = false;
    for (auto& entry : sources)
        if (entry.id == source.id) {
            entry.on = true;
            found = true;
        }
    // Comes before the size test so that a known source can be switched back on even when the list
    // is full.
    if (found) return sources;
    if (sources.size() >= maxSources) throw CoreError(CoreError::Code::tooMany, "", "the source list is full");
    sources.push_back(source);
    return sources;
}

std::vector<DiscoverSource> setting(std::string_view id, bool on, std::vector<DiscoverSource> sources) {
    bool found = false;
    for (auto& entry : sources)
        if (entry.id == id) {
            entry.on = on;
            found = true;
        }
    if (!found) throw CoreError(CoreError::Code::unknownSource, "", "no source has the id");
    return sources;
}

std::vector<DiscoverSource> removing(std::string_view id, const std::vector<DiscoverSource>& sources) {
    const auto first = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.id == id; });
    if (first == sources.end()) throw CoreError(CoreError::Code::unknownSource, "", "no source has the id");
    // An absent flag counts as not built-in. A built-in source can only be switched off, through
    // setting; normalized would append it again anyway.
    if (first->isDefault == true) throw CoreError(CoreError::Code::defaultSource, "", "a built-in source stays");
    std::vector<DiscoverSource> out;
    for (const auto& s : sources)
        if (s.id != id) out.push_back(s);
    return out;
}

Health health(const std::optional<DiscoverSourceState>& state, std::int64_t now) {
    if (!state || !state->lastTried) return Health::newSource;
    if (state->failures == 0) return Health::ok;
    // Without a single success there is no age to judge by, so the second failure already counts
    // as failing.
    if (!state->lastOk) return state->failures > 1 ? Health::failing : Health::retrying;
    std::int64_t since = 0;
    const bool overflow = __builtin_sub_overflow(now, *state->lastOk, &since);
    // When the difference does not fit, the times are far more than a day apart and only their
    // order matters. A last success later than now is not past a day.
    const bool pastDay = overflow ? now > *state->lastOk : since > 86'400'000;
    // Three failures with a success two hours ago still give retrying; a fourth failure, or a
    // single one 25 hours after the last success, gives failing.
    if (state->failures > 3 || pastDay) return Health::failing;
    return Health::retrying;
}

}  // namespace DiscoverSources

}  // namespace quillmere::core
