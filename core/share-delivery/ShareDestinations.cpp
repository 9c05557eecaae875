/*
 * Turns task documents into the list of places a share can go, and keeps such lists per board in a
 * versioned file. build() makes the sorted, capped list; recents() and the two searches pick from
 * it; sealed() and opened() convert its titles for storage and back, using the task id as context.
 * The file functions return new values and leave the original as it is. Decoding and encoding
 * report a CoreError as an absent result.
 */
#include "core/share-delivery/ShareDestinations.h"

#include "core/board/TaskSearch.h"
#include "core/text/TextRules.h"
#include "core/share-delivery/ShareRecords.h"
#include "core/wakes/Snooze.h"

#include <algorithm>
#include <map>

namespace quillmere::core {

namespace {

// False is stored as absent, and isTrue reads absent as false, so the two states of a flag are
// true and missing.
std::optional<bool> flag(bool on) { return on ? std::optional<bool>(true) : std::nullopt; }
bool isTrue(const std::optional<bool>& b) { return b.value_or(false); }

}  // namespace

std::optional<ShareBoardDestinations> ShareDestinationsFile::board(const std::optional<std::string>& uid) const {
    if (!uid) return std::nullopt;
    for (const auto& b : boards)
        if (b.uid == *uid) return b;
    return std::nullopt;
}

// The new list is added even when its uid is not in `keeping`, and the result carries the current
// version whatever this file's `v` was.
ShareDestinationsFile ShareDestinationsFile::replacing(
    const ShareBoardDestinations& list, const std::set<std::string>& keeping) const {
    std::vector<ShareBoardDestinations> kept;
    for (const auto& b : boards)
        if (b.uid != list.uid && keeping.contains(b.uid)) kept.push_back(b);
    kept.push_back(list);
    return ShareDestinationsFile(std::move(kept));
}

// Unlike replacing(), this copies `v` unchanged, so pruning does not turn a file of another
// version into a current one.
ShareDestinationsFile ShareDestinationsFile::pruned(const std::set<std::string>& keeping) const {
    ShareDestinationsFile out;
    out.v = v;
    for (const auto& b : boards)
        if (keeping.contains(b.uid)) out.boards.push_back(b);
    return out;
}

std::optional<ShareDestinationsFile> ShareDestinationsFile::decode(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    try {
        auto file = wire::decode<ShareDestinationsFile>(*bytes);
        // An absent `v` compares unequal to the version too, so an unversioned file is rejected
        // here.
        if (file.v != version) return std::nullopt;
        return file;
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

std::optional<std::string> ShareDestinationsFile::encoded() const {
    try {
        return encodeShareRecord(*this);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

namespace ShareDestinations {

// The map holds closed and deleted tasks as well, so an open task still finds the title of a
// completed parent. For a repeated id the last document wins. The pointers refer into `tasks`,
// which must not change during the loop.
std::vector<ShareDestination> build(const std::vector<TaskDoc>& tasks, std::string_view today) {
    std::map<std::string, const TaskDoc*> byId;
    for (const auto& t : tasks) byId[t.id] = &t;
    std::vector<ShareDestination> out;
    for (const auto& [id, task] : byId) {
        if (task->deleted_at || task->completed) continue;
        ShareDestination d;
        d.id = task->id;
        d.title = task->title;
        d.parentId = task->parent_id;
        d.color = task->color;
        if (task->parent_id) {
            if (auto parent = byId.find(*task->parent_id); parent != byId.end()) d.parentTitle = parent->second->title;
        }
        d.pinned = flag(task->pinned);
        d.working = flag(task->agent_state == AgentState::queued || task->agent_state == AgentState::running);
        d.needsYou = flag(task->agent_state == AgentState::awaiting_input);
        d.snoozed = flag(Snooze::isSnoozed(*task, today));
        d.touchedAt = task->user_touched_at.value_or(task->created_at);
        out.push_back(std::move(d));
    }
    // Ids are unique after the map, so the id tie-break gives a total order and the result does
    // not depend on the input's order.
    std::sort(out.begin(), out.end(), [](const ShareDestination& a, const ShareDestination& b) {
        const auto ta = a.touchedAt.value_or(0), tb = b.touchedAt.value_or(0);
        if (ta != tb) return ta > tb;
        return a.id > b.id;
    });
    // Cutting after the sort drops the tasks touched longest ago.
    if (out.size() > limit) out.resize(limit);
    return out;
}

// Rank comes before touch time: a plain task touched at 90, a pinned one at 50 and a working one
// at 10 come out as working, pinned, plain. The preferred task skips both the snooze filter and
// the ranking, but it must be in `list` to appear.
std::vector<ShareDestination> recents(
    const std::vector<ShareDestination>& list, std::size_t count, const std::optional<std::string>& preferred) {
    auto isPreferred = [&](const ShareDestination& d) { return preferred && d.id == *preferred; };
    std::vector<ShareDestination> kept;
    for (const auto& d : list)
        if (!isTrue(d.snoozed) || isPreferred(d)) kept.push_back(d);
    auto rank = [](const ShareDestination& d) {
        if (isTrue(d.working) || isTrue(d.needsYou)) return 1;
        return isTrue(d.pinned) ? 2 : 3;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const ShareDestination& a, const ShareDestination& b) {
        if (isPreferred(a) != isPreferred(b)) return isPreferred(a);
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        const auto ta = a.touchedAt.value_or(0), tb = b.touchedAt.value_or(0);
        if (ta != tb) return ta > tb;
        return a.id > b.id;
    });
    if (kept.size() > count) kept.resize(count);
    return kept;
}

// A blank query gives no results rather than the whole list. Hits are mapped back by id, so with
// repeated ids the last destination is the one returned.
std::vector<ShareDestination> search(std::string_view query, const std::vector<ShareDestination>& list) {
    const std::string trimmed = text::trimmedWhitespace(query);
    if (trimmed.empty()) return {};
    std::map<std::string, const ShareDestination*> byId;
    std::vector<TaskSearch::Doc> docs;
    for (const auto& d : list) {
        byId[d.id] = &d;
        docs.push_back(TaskSearch::Doc{d.id, d.title, std::nullopt});
    }
    std::vector<ShareDestination> out;
    for (const auto& hit : TaskSearch::search(trimmed, docs))
        if (auto it = byId.find(hit.id); it != byId.end()) out.push_back(*it->second);
    return out;
}

// list_ is replaced first because byId_ stores positions in it. Positions, unlike pointers, stay
// right when a Searcher is copied or moved.
void Searcher::update(std::vector<ShareDestination> list) {
    list_ = std::move(list);
    byId_.clear();
    std::vector<TaskSearch::Index::Entry> entries;
    entries.reserve(list_.size());
    for (std::size_t i = 0; i < list_.size(); ++i) {
        byId_.insert_or_assign(list_[i].id, i);
        entries.push_back({TaskSearch::Doc{list_[i].id, list_[i].title, std::nullopt}, 0});
    }
    index_.update(std::move(entries));
}

std::vector<ShareDestination> Searcher::search(std::string_view query) const {
    const std::string trimmed = text::trimmedWhitespace(query);
    if (trimmed.empty()) return {};
    std::vector<ShareDestination> out;
    for (const auto& hit : index_.search(trimmed))
        if (auto it = byId_.find(hit.id); it != byId_.end()) out.push_back(list_[it->second]);
    return out;
}

// One failing seal discards the whole list, so a partly sealed list is not handed out.
std::optional<std::vector<ShareDestination>> sealed(const std::vector<ShareDestination>& list, const SealText& seal) {
    std::vector<ShareDestination> out;
    try {
        for (auto d : list) {
            d.title = seal(d.id, d.title);
            // A parent title is sealed under the parent's own id. Without that id it is dropped,
            // since keeping it would leave plain text in the sealed list.
            if (d.parentTitle && d.parentId)
                d.parentTitle = seal(*d.parentId, *d.parentTitle);
            else
                d.parentTitle.reset();
            out.push_back(std::move(d));
        }
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

// Failures count per destination here: a title that does not open removes its entry, while a
// parent title that does not open just becomes absent. An exception from `open` is passed on,
// unlike in sealed().
std::vector<ShareDestination> opened(const std::vector<ShareDestination>& list, const OpenText& open) {
    std::vector<ShareDestination> out;
    for (auto d : list) {
        auto title = open(d.id, d.title);
        if (!title) continue;
        d.title = std::move(*title);
        if (d.parentTitle && d.parentId)
            d.parentTitle = open(*d.parentId, *d.parentTitle);
        else
            d.parentTitle.reset();
        out.push_back(std::move(d));
    }
    return out;
}

std::string conversationId(std::string_view uid, std::string_view taskId) {
    return std::string(uid) + "/" + std::string(taskId);
}

// Accepts exactly one "/" with text on both sides: "u/t" gives u and t, while "u/", "/t" and
// "u/a/b" give none. conversationId() does not check its parts, so an id containing "/" would not
// parse back.
std::optional<std::pair<std::string, std::string>> parseConversationId(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto slash = text->find('/');
    if (slash == std::string::npos || text->find('/', slash + 1) != std::string::npos) return std::nullopt;
    std::string uid = text->substr(0, slash), task = text->substr(slash + 1);
    if (uid.empty() || task.empty()) return std::nullopt;
    return std::pair{std::move(uid), std::move(task)};
}

}  // namespace ShareDestinations

}  // namespace quillmere::core
