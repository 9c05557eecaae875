#pragma once
// The share box: the folder the host and the share sheet both reach, and the spool key in the shared
// keychain. The host publishes "active" (which account and computer the box belongs to) and the sealed
// "tasks" list; the sheet asks for a fresh list with "refresh" and drops each share as one sealed
// record into the spool "sealed-shares" inside the same folder. Both programs link this one source.
//
// Nothing here decides what a failure means to the user. The one thing written to the place's log is
// an entry of the box that is not what its writer makes (a pipe, a link, a folder, a file far too
// large): it is skipped, or removed where this program is its writer, with one line naming it.
#include "core/share-delivery/ShareDestinations.h"
#include "platform/keychain/Keychain.h"
#include "work/ShareSpool.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::host {

// Where the box lives and which keychain holds its key. Both programs build it from the host's
// folder rule (HostConfig::dataFolder()), so a test profile's sheet only ever meets that profile's
// host.
struct ShareBoxPlace {
    std::optional<std::filesystem::path> dataFolder;  // none: there is no shared folder
    platform::Keychain* keychain = nullptr;
    std::optional<std::string> accessGroup = platform::Keychain::sharedAccessGroup();
    // Takes the lines about skipped or removed entries of the box and its spool; none: they go unsaid.
    std::function<void(const std::string&)> log{};
};

class MacShareBox {
public:
    static constexpr std::string_view boxFolder = "release";
    static constexpr std::string_view keyServicePrefix = "org.quillmere.host.share.";
    static constexpr std::string_view keyLabel = "Quillmere share box";
    static constexpr std::string_view activeFile = "active";
    static constexpr std::string_view tasksFile = "tasks";
    static constexpr std::string_view refreshFile = "refresh";

    // <data folder>/group/release, or none without a data folder. Creates nothing.
    static std::optional<std::filesystem::path> directory(const ShareBoxPlace& place);

    // Opens the box of one account on one computer. Only the host passes create true: it may add the
    // missing spool key. Throws WorkError invalid (empty uid or host id, no folder, no key, a keychain
    // failure), CryptoError badLength for a stored key that is not 16 bytes, or the spool's error.
    static MacShareBox open(const ShareBoxPlace& place, const std::string& uid, const std::string& hostId, bool create);
    // Opens the box "active" names, never creating the key. Throws WorkError invalid without a folder
    // or for an array that is not exactly two strings, std::system_error when "active" is missing,
    // cannot be read or is not a regular file of at most 64 KiB (it is read without following a link
    // and without ever blocking), CoreError for bytes that are not a JSON array of strings, and what
    // open throws.
    static MacShareBox fromActive(const ShareBoxPlace& place);

    // The two strings of an "active" file: (uid, host id). Throws as fromActive does for its bytes.
    static std::pair<std::string, std::string> readActive(std::string_view bytes);

    // Writes "active" whole, creating the box folder first; anything but a regular file at the name
    // (a folder, a pipe, a link) is removed first, with one log line. Throws std::system_error.
    void writeActive() const;
    // Seals the list for this account and computer and writes it whole as "tasks", clearing the name
    // as writeActive does. Throws WorkError locked without a cipher, the cipher's error, or
    // std::system_error; the folder must exist.
    void writeTasks(const std::vector<core::ShareDestination>& tasks) const;
    // The list "tasks" holds for this box; empty for every failure (absent, not a regular file,
    // larger than 16 MiB, sealed for another account or computer, unreadable, not a list of
    // destinations). Never blocks and never follows a link.
    std::vector<core::ShareDestination> readTasks() const;
    // Opens sealed "tasks" bytes for this box; empty for every failure.
    std::vector<core::ShareDestination> openTasks(std::string_view sealed) const;
    // Asks the host for fresh files: an empty "refresh", written whole. Never fails.
    void requestRefresh() const noexcept;

    // Removes what is at one of the host's names of the box folder when it is not a regular file: a
    // folder as a whole tree, a link itself and never what it points at. One log line for each
    // removal, and one for a name that cannot be cleared. True when the name is clear or a regular file.
    static bool clearOddEntry(const std::filesystem::path& path, const std::function<void(const std::string&)>& log);

    // The field path "tasks" is sealed at.
    std::string tasksPath() const;

    const work::ShareSpool& spool() const { return spool_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::string& hostId() const { return hostId_; }
    const std::string& uid() const { return spool_.board().uid(); }

private:
    MacShareBox(work::ShareSpool spool, std::filesystem::path directory, std::string hostId,
        std::function<void(const std::string&)> log)
        : spool_(std::move(spool)), directory_(std::move(directory)), hostId_(std::move(hostId)), log_(std::move(log)) {
    }

    work::ShareSpool spool_;
    std::filesystem::path directory_;
    std::string hostId_;
    std::function<void(const std::string&)> log_;
};

}  // namespace quillmere::host
