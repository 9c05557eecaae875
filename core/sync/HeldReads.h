#pragma once
// Newer knowledge the client keeps in front of what the service has written so far: read marks held
// per user until the service's own marks reach them, and task copies newer than the board's.
#include "core/documents/TaskDoc.h"
#include "core/documents/Ulid.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quillmere::core {

class HeldReadStore {
public:
    static constexpr std::string_view defaultsKey = "qm-held-reads";

    explicit HeldReadStore(DefaultsStore& defaults) : defaults_(defaults) { }

    // The user's held marks; empty when there are none or the stored entry is not all numbers.
    std::map<std::string, std::int64_t> reads(std::string_view uid) const;
    // Replaces the user's marks; an empty map removes the user, and the key goes with the last user.
    void set(std::string_view uid, const std::map<std::string, std::int64_t>& marks);
    // Keeps only the held marks later than what the service has written (no written mark counts as 0).
    void written(std::string_view uid, const std::map<std::string, std::int64_t>& writtenMarks);

private:
    DefaultsStore& defaults_;
};

namespace FresherCopies {

struct Merged {
    std::map<std::string, TaskDoc> board;
    std::map<std::string, TaskDoc> ahead;
    bool operator==(const Merged&) const = default;
};

// Lays each held copy over the board where it is newer (by updated_at) and not deleted.
Merged merge(std::map<std::string, TaskDoc> board, const std::map<std::string, TaskDoc>& held);

}  // namespace FresherCopies

}  // namespace quillmere::core
