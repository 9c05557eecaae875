#pragma once
// The user's list of Discover sources (web feeds, web sites and video channels): the source record
// and its stored forms, the keys the list, the fetch records and the fold progress are stored under,
// the built-in defaults, the clean-up of a stored list, making a source from a typed address, adding,
// switching and removing sources, and a source's health. Pure; the caller passes the time.
#include "core/documents/WireCoding.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

struct DiscoverSource {
    enum class Kind { feed, site, youtube };

    std::string id;
    Kind kind = Kind::site;
    std::string name;
    std::string url;
    std::optional<std::string> channelId;  // present exactly for youtube
    bool on = true;
    std::optional<bool> isDefault;

    bool operator==(const DiscoverSource&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("id", &DiscoverSource::id), required("kind", &DiscoverSource::kind),
            required("name", &DiscoverSource::name), required("url", &DiscoverSource::url),
            optional("channelId", &DiscoverSource::channelId), required("on", &DiscoverSource::on),
            optional("default", &DiscoverSource::isDefault));
    }
};

struct DiscoverSourceList {
    std::int64_t version = 1;
    std::vector<DiscoverSource> sources;

    bool operator==(const DiscoverSourceList&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(
            required("version", &DiscoverSourceList::version), required("sources", &DiscoverSourceList::sources));
    }
};

struct DiscoverSourceState {
    std::int64_t failures = 0;
    std::int64_t nextAt = 0;
    std::optional<std::int64_t> lastOk;
    std::optional<std::int64_t> lastTried;
    std::optional<std::string> lastError;

    bool operator==(const DiscoverSourceState&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("failures", &DiscoverSourceState::failures),
            required("nextAt", &DiscoverSourceState::nextAt), optional("lastOk", &DiscoverSourceState::lastOk),
            optional("lastTried", &DiscoverSourceState::lastTried),
            optional("lastError", &DiscoverSourceState::lastError));
    }
};

struct DiscoverSourceStates {
    std::map<std::string, DiscoverSourceState> sources;

    bool operator==(const DiscoverSourceStates&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("sources", &DiscoverSourceStates::sources));
    }
};

// The video site and the built-in sources, which are settings of the product.
struct DiscoverSettings {
    struct Feed {
        std::string id, name, url;
    };
    struct Channel {
        std::string channelId, title;
    };
    std::string videoDomain;    // e.g. "example.com": its dots are matched literally
    std::string channelPrefix;  // the video site's secure address followed by "/channel/"
    std::vector<Feed> feeds;
    std::vector<Channel> channels;

    // The product's settings, made once.
    static const DiscoverSettings& standard();
};

namespace DiscoverSources {

// newSource is the grade "new" (a word the language keeps).
enum class Health { newSource, ok, retrying, failing };

inline constexpr std::size_t maxSources = 100;

// "story:" + enc(uid) + ":note:" + the record's name; an unusable uid throws CoreError(invalidSource).
std::string listKey(std::string_view uid);
std::string stateKey(std::string_view uid);
std::string foldProgressKey(std::string_view uid);

// The built-in list, all on, made once for the standard settings.
const std::vector<DiscoverSource>& defaults();
std::vector<DiscoverSource> defaults(const DiscoverSettings& settings);

// The address as "https://" + lower-case host + path ("/" when empty) + query, or none when it is
// not https, has a user, password or port, a host without ".", more than 2048 characters or is no URL.
std::optional<std::string> canonicalAddress(std::string_view text);

bool isValid(const DiscoverSource& source);
// The valid stored sources (first of each id, at most 100, names trimmed), then the defaults they
// lack, switched off; without a stored list the defaults.
std::vector<DiscoverSource> normalized(
    const std::optional<DiscoverSourceList>& stored, const DiscoverSettings& settings = DiscoverSettings::standard());
// Throws CoreError(invalidSource).
DiscoverSource make(std::string_view address, const DiscoverSettings& settings = DiscoverSettings::standard());
// Throws CoreError(tooMany).
std::vector<DiscoverSource> adding(const DiscoverSource& source, std::vector<DiscoverSource> sources);
// Throw CoreError(unknownSource); removing a default throws CoreError(defaultSource).
std::vector<DiscoverSource> setting(std::string_view id, bool on, std::vector<DiscoverSource> sources);
std::vector<DiscoverSource> removing(std::string_view id, const std::vector<DiscoverSource>& sources);

Health health(const std::optional<DiscoverSourceState>& state, std::int64_t now);

}  // namespace DiscoverSources

namespace wire {
template <> struct EnumTable<DiscoverSource::Kind> {
    using K = DiscoverSource::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 3> entries{
        {{K::feed, "feed"}, {K::site, "site"}, {K::youtube, "youtube"}}};
    static constexpr std::optional<K> fallback = std::nullopt;
};
}  // namespace wire

inline std::string_view toString(DiscoverSource::Kind kind) { return wire::enumToString(kind); }

}  // namespace quillmere::core
