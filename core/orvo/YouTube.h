#pragma once
// Video links in Discover: a pasted or fed video-site address read into a video id and a start
// second, and the embed, poster and watch addresses built from one; and the count of Discover rows
// that hold unread stories, for the tab's badge. Pure; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

struct YouTubeLink {
    std::string videoId;
    std::optional<std::int64_t> start;  // at least 1 when present
    bool operator==(const YouTubeLink&) const = default;
};

namespace YouTube {

// The video site's host names, lower case, without "www.".
struct Hosts {
    std::string shortLink = "youtu.be";
    std::string main = "youtube.com";
    std::string noCookie = "youtube-nocookie.com";
    std::string music = "music.youtube.com";
    std::string poster = "i.ytimg.com";
};

// Eleven ASCII letters, digits, "_" or "-".
bool isVideoId(std::string_view text);
std::optional<YouTubeLink> parse(std::string_view text, const Hosts& hosts = {});
// Seconds of "90", "1m30s", "1h" ...; none for anything else or a value past the 64-bit range.
std::optional<std::int64_t> parseTimecode(const std::optional<std::string_view>& text);
std::string embedURL(const YouTubeLink& link, bool autoplay, const Hosts& hosts = {});
std::string posterURL(std::string_view videoId, const Hosts& hosts = {});
std::string posterFallbackURL(std::string_view videoId, const Hosts& hosts = {});
std::string watchURL(const YouTubeLink& link, const Hosts& hosts = {});

}  // namespace YouTube

namespace DiscoverBadge {
using Row = std::vector<std::string>;
using UnreadTest = std::function<bool(const std::string&)>;
// Asks the test in order and stops at the first unread story; an empty row is not unread.
bool rowUnread(const Row& row, const UnreadTest& unread);
std::int64_t count(const std::vector<Row>& rows, const UnreadTest& unread);
}  // namespace DiscoverBadge

}  // namespace quillmere::core
