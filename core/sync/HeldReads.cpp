/*
 * Keeps read marks per user under one defaults key, and lays newer task copies over a board. Each
 * change to the marks loads the object for all users, edits one entry and stores the whole object
 * again, so the other users' entries are carried along. written() builds on reads() and set() to
 * drop marks the service has caught up with; merge() is separate and touches no storage.
 */
#include "core/sync/HeldReads.h"

namespace quillmere::core {

namespace {

// A missing value and one that is not an object both read as no users, so the next set() replaces
// a malformed value.
JSONObject storedUsers(const DefaultsStore& defaults) {
    const auto value = defaults.valueForKey(HeldReadStore::defaultsKey);
    if (!value) return {};
    if (const auto* users = value->objectValue()) return *users;
    return {};
}

}  // namespace

std::map<std::string, std::int64_t> HeldReadStore::reads(std::string_view uid) const {
    const auto users = storedUsers(defaults_);
    const auto entry = users.find(uid);
    if (entry == users.end()) return {};
    const auto* marks = entry->second.objectValue();
    if (!marks) return {};
    std::map<std::string, std::int64_t> out;
    for (const auto& [task, mark] : *marks) {
        const auto number = mark.doubleValue();
        // One bad mark empties the whole result, not just that task. written() then finds nothing
        // to keep and removes the user's entry.
        if (!number) return {};
        // A number beyond the 64-bit range cannot be a read mark; the entry is read as holding none.
        const auto whole = toInt64(*number, IntRounding::towardZero);
        if (!whole) return {};
        out.emplace(task, *whole);
    }
    return out;
}

void HeldReadStore::set(std::string_view uid, const std::map<std::string, std::int64_t>& marks) {
    auto users = storedUsers(defaults_);
    if (marks.empty()) {
        if (auto it = users.find(uid); it != users.end()) users.erase(it);
    } else {
        JSONObject stored;
        for (const auto& [task, mark] : marks) stored.emplace(task, JSONValue(mark));
        users.insert_or_assign(std::string(uid), JSONValue(std::move(stored)));
    }
    if (users.empty())
        defaults_.removeValue(defaultsKey);
    else
        defaults_.setValue(defaultsKey, JSONValue(std::move(users)));
}

void HeldReadStore::written(std::string_view uid, const std::map<std::string, std::int64_t>& writtenMarks) {
    std::map<std::string, std::int64_t> kept;
    for (const auto& [task, held] : reads(uid)) {
        const auto it = writtenMarks.find(task);
        const std::int64_t written = it == writtenMarks.end() ? 0 : it->second;
        // A tie is dropped: with 5 written, a held 5 goes and a held 7 stays.
        if (held > written) kept.emplace(task, held);
    }
    set(uid, kept);
}

namespace FresherCopies {

Merged merge(std::map<std::string, TaskDoc> board, const std::map<std::string, TaskDoc>& held) {
    Merged out{std::move(board), {}};
    for (const auto& [id, copy] : held) {
        if (copy.deleted_at) continue;
        // On equal times the board's copy stays. A held task the board lacks is added, and
        // whatever is laid over the board is also listed in ahead.
        if (auto it = out.board.find(id); it != out.board.end() && it->second.updated_at >= copy.updated_at) continue;
        out.board.insert_or_assign(id, copy);
        out.ahead.insert_or_assign(id, copy);
    }
    return out;
}

}  // namespace FresherCopies

}  // namespace quillmere::core
