#pragma once
// The tasks a share sheet offers as places for a share: the destination record, the list built from
// the board's task documents, the short list of recent ones, the search over them, sealing and opening
// their titles, the conversation id of a destination, and a versioned file of one list per board.
#include "core/board/TaskSearch.h"
#include "core/documents/TaskDoc.h"
#include "core/documents/WireCoding.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmere::core {

struct ShareDestination {
    std::string id{};
    std::string title{};
    std::optional<std::string> parentId{};
    std::optional<std::string> parentTitle{};
    std::optional<bool> pinned{};
    std::optional<bool> working{};
    std::optional<bool> needsYou{};
    std::optional<bool> snoozed{};
    std::optional<std::int64_t> touchedAt{};
    std::optional<std::string> color{};

    bool operator==(const ShareDestination&) const = default;
    static auto wireFields() {
        using namespace wire;
        using D = ShareDestination;
        return fields(required("id", &D::id), required("title", &D::title), optional("parentId", &D::parentId),
            optional("parentTitle", &D::parentTitle), optional("pinned", &D::pinned), optional("working", &D::working),
            optional("needsYou", &D::needsYou), optional("snoozed", &D::snoozed), optional("touchedAt", &D::touchedAt),
            optional("color", &D::color));
    }
};

struct ShareBoardDestinations {
    std::string uid{};
    std::optional<bool> sealed{};
    std::optional<bool> locked{};
    std::optional<std::int64_t> at{};
    std::vector<ShareDestination> tasks{};

    bool operator==(const ShareBoardDestinations&) const = default;
    static auto wireFields() {
        using namespace wire;
        using B = ShareBoardDestinations;
        return fields(required("uid", &B::uid), optional("sealed", &B::sealed), optional("locked", &B::locked),
            optional("at", &B::at), required("tasks", &B::tasks));
    }
};

struct ShareDestinationsFile {
    static constexpr std::int64_t version = 1;

    std::optional<std::int64_t> v{};
    std::vector<ShareBoardDestinations> boards{};

    ShareDestinationsFile() = default;
    // A file of the current version with these lists.
    explicit ShareDestinationsFile(std::vector<ShareBoardDestinations> boards)
        : v(version), boards(std::move(boards)) { }

    // The first list of the uid; none for an absent uid.
    std::optional<ShareBoardDestinations> board(const std::optional<std::string>& uid) const;
    // The kept lists of other uids, then the new list last.
    ShareDestinationsFile replacing(const ShareBoardDestinations& list, const std::set<std::string>& keeping) const;
    ShareDestinationsFile pruned(const std::set<std::string>& keeping) const;
    // None for absent or malformed bytes, and for a file without `v` or of another version.
    static std::optional<ShareDestinationsFile> decode(const std::optional<std::string>& bytes);
    std::optional<std::string> encoded() const;

    bool operator==(const ShareDestinationsFile&) const = default;
    static auto wireFields() {
        using namespace wire;
        using F = ShareDestinationsFile;
        return fields(optional("v", &F::v), required("boards", &F::boards));
    }
};

namespace ShareDestinations {

inline constexpr std::size_t limit = 500;
inline constexpr std::size_t recentCount = 8;

// The open tasks, most recently touched first, at most `limit`; `today` decides the snoozed flag.
std::vector<ShareDestination> build(const std::vector<TaskDoc>& tasks, std::string_view today);

// Not snoozed (unless preferred): the preferred one first, then working or waiting, then pinned, then
// by touch time and id; at most `count`.
std::vector<ShareDestination> recents(
    const std::vector<ShareDestination>& list, std::size_t count, const std::optional<std::string>& preferred);

// The destinations whose titles match the trimmed query, ranked by the task search.
std::vector<ShareDestination> search(std::string_view query, const std::vector<ShareDestination>& list);

// The same search kept for one list, for a sheet that searches at every keystroke: the titles are
// folded when the list is given, not at each query. search() answers exactly what the free search()
// answers for the list.
class Searcher {
public:
    Searcher() = default;
    explicit Searcher(std::vector<ShareDestination> list) { update(std::move(list)); }

    // Takes the list again after it changed; titles that stayed the same are not folded again.
    void update(std::vector<ShareDestination> list);
    std::vector<ShareDestination> search(std::string_view query) const;
    const std::vector<ShareDestination>& list() const noexcept { return list_; }

private:
    std::vector<ShareDestination> list_;
    std::unordered_map<std::string, std::size_t> byId_;  // the last destination of each id
    TaskSearch::Index index_;
};

// Titles sealed with (task id, text); none when any seal throws.
using SealText = std::function<std::string(const std::string& taskId, const std::string& text)>;
std::optional<std::vector<ShareDestination>> sealed(const std::vector<ShareDestination>& list, const SealText& seal);

// Titles opened with (task id, text); a destination whose title does not open is left out.
using OpenText = std::function<std::optional<std::string>(const std::string& taskId, const std::string& text)>;
std::vector<ShareDestination> opened(const std::vector<ShareDestination>& list, const OpenText& open);

std::string conversationId(std::string_view uid, std::string_view taskId);
std::optional<std::pair<std::string, std::string>> parseConversationId(const std::optional<std::string>& text);

}  // namespace ShareDestinations

}  // namespace quillmere::core
