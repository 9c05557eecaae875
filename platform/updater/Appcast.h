#pragma once
// The update feed: an RSS document whose items each offer one version of the program as a signed
// tar.gz archive. Reading is strict about what an item needs (a version, an http(s) address, a
// length and a signature) and skips any item that lacks one; unknown elements are ignored.
//
//   <rss version="2.0" xmlns:qm="https://quillmere.app/xml-namespaces/updates">
//     <channel>
//       <item>
//         <qm:version>1.4.0</qm:version>
//         <qm:shortVersionString>1.4</qm:shortVersionString>       (optional: the shown version)
//         <qm:channel>beta</qm:channel>                             (optional: no channel = stable)
//         <qm:minimumSystemVersion>12</qm:minimumSystemVersion>    (optional)
//         <enclosure url="https://…/quillmere-1.4.0.tar.gz" length="1234"
//                    qm:edSignature="base64 of 64 bytes"/>
//       </item>
//     </channel>
//   </rss>

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::platform {

struct AppcastItem {
    std::string version;
    std::string displayVersion;  // the shown version; the version itself when the feed gives none
    std::optional<std::string> channel;
    std::optional<std::string> minimumSystemVersion;
    std::string url;
    std::int64_t length = 0;
    std::string signature;  // standard base64 of the 64-byte Ed25519 signature of the archive

    bool operator==(const AppcastItem&) const = default;
};

namespace Appcast {

// An address the updater reads: https, or http to this machine's loopback address.
bool isUpdateAddress(const std::string& text);

inline constexpr const char* namespaceURI = "https://quillmere.app/xml-namespaces/updates";
// A feed larger than this is refused unread.
inline constexpr std::int64_t maxFeedBytes = 1024 * 1024;

// Throws UpdateError(badFeed) when the document is not well-formed XML or has no rss element. An
// item whose version is not a version (see compareVersions) is skipped like an incomplete one.
std::vector<AppcastItem> parse(const QByteArray& xml);

// Two versions in the program's one order (platform/updater/Version.h): <0, 0 or >0, or nothing
// when either text is not a version.
std::optional<int> compareVersions(const std::string& a, const std::string& b);

// The newest item that is newer than `current`, whose channel is absent (stable) or allowed, and
// whose minimum system version (when given) is not above `systemVersion`; nothing when none is.
// A text that is not a version is never offered on: an item with one (its version, or a minimum
// system version that cannot be weighed against this system) is passed over, and a current
// version that is not one is offered nothing. Items of the same version are told apart by their
// other fields, so the pick is the same whatever the feed's order.
std::optional<AppcastItem> best(const std::vector<AppcastItem>& items, const std::set<std::string>& allowedChannels,
    const std::string& current, const std::optional<std::string>& systemVersion);

}  // namespace Appcast

}  // namespace quillmere::platform
