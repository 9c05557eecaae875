/*
 * Describes each stored record as a plain struct whose wireFields pairs every key with its member,
 * marked required, optional or lenient. PrioritizeJobDoc is the outermost record and nests the
 * options, the log lines and a PrioritizeRecord, which in turn holds the summary. The job state
 * goes through a Coder of its own, so reading accepts more words than writing produces. The quoted
 * keys are the stored format: a member can be renamed freely, a key cannot.
 */
#pragma once
// Prioritize jobs: one cloud document per sweep of the board (state, options, moments, what it
// changed and its log), and the options record the user document also keeps.
#include "core/documents/WireCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core {

// Read leniently: a mistyped subtasks reads false and a mistyped target absent; only a value that
// is not an object fails.
struct PrioritizeOptions {
    bool subtasks = false;
    std::optional<std::int64_t> target{};

    // The defaulted comparison takes in a new member by itself; wireFields does not and must be
    // extended by hand.
    bool operator==(const PrioritizeOptions&) const = default;
    static auto wireFields() {
        using namespace wire;
        // The false given here equals the member's initial value, so a mistyped subtasks reads the
        // same as a freshly made record.
        return fields(
            lenient("subtasks", &PrioritizeOptions::subtasks, false), lenient("target", &PrioritizeOptions::target));
    }
};

// Stored as words through the table below, not as numbers, so the order here does not affect
// stored documents.
enum class PrioritizeJobState { queued, running, done, failed, unknown };

namespace wire {
template <> struct EnumTable<PrioritizeJobState> {
    using S = PrioritizeJobState;
    // The size must match the list. With too few entries the rest would be value-initialised,
    // pairing queued with an empty word.
    static constexpr std::array<std::pair<S, std::string_view>, 5> entries{{
        {S::queued, "queued"},
        {S::running, "running"},
        {S::done, "done"},
        {S::failed, "failed"},
        {S::unknown, "unknown"},
    }};
    // Lets a document with a state word this table lacks still be read, as unknown.
    static constexpr std::optional<S> fallback = S::unknown;
};

// Reading also takes the service's two provider words; making a state from a raw text does not.
template <> struct Coder<PrioritizeJobState> {
    static PrioritizeJobState read(const JSONValue& v, KeyPath& path);
    // Writes the word for the state, not the one that was read: a job read as "provider_running"
    // goes back as "running".
    static JSONValue write(PrioritizeJobState state) { return JSONValue(enumToString(state)); }
};
}  // namespace wire

// Still sweeping the board (queued or running).
bool isLive(PrioritizeJobState state);

// Holds numbers where PrioritizeRecord has lists of strings under the same names, moved and audio.
struct PrioritizeSummary {
    struct Group {
        std::string title{};
        std::int64_t count = 0;
        bool operator==(const Group&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("title", &Group::title), required("count", &Group::count));
        }
    };
    struct Target {
        std::int64_t asked = 0;
        std::int64_t reached = 0;
        bool operator==(const Target&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("asked", &Target::asked), required("reached", &Target::reached));
        }
    };

    std::vector<Group> groups{};
    std::int64_t moved = 0;
    std::int64_t audio = 0;
    std::int64_t skipped = 0;
    // A pair of numbers, unlike the target in PrioritizeOptions, which is a single one.
    std::optional<Target> target{};
    // Absent and 0 are different values here and compare unequal.
    std::optional<std::int64_t> done{};

    bool operator==(const PrioritizeSummary&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("groups", &PrioritizeSummary::groups), required("moved", &PrioritizeSummary::moved),
            required("audio", &PrioritizeSummary::audio), required("skipped", &PrioritizeSummary::skipped),
            optional("target", &PrioritizeSummary::target), optional("done", &PrioritizeSummary::done));
    }
};

// Every part is optional, so a record may hold only some of them. An absent list and an empty one
// are distinct and compare unequal.
struct PrioritizeRecord {
    struct Before {
        std::string id{};
        // Text, not a number, so comparing two positions with < goes character by character.
        std::string position{};
        std::optional<std::int64_t> user_touched_at{};
        bool operator==(const Before&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("id", &Before::id), required("position", &Before::position),
                optional("user_touched_at", &Before::user_touched_at));
        }
    };
    struct Created {
        std::string id{};
        std::string title{};
        // Required on the wire, so a group without members is an empty list, not an absent one.
        std::vector<std::string> members{};
        bool operator==(const Created&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("id", &Created::id), required("title", &Created::title),
                required("members", &Created::members));
        }
    };
    struct RunRef {
        std::string task_id{};
        std::string run_id{};
        bool operator==(const RunRef&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("task_id", &RunRef::task_id), required("run_id", &RunRef::run_id));
        }
    };

    std::optional<std::vector<Before>> before{};
    std::optional<std::vector<Created>> created{};
    std::optional<std::vector<std::string>> completed{};
    std::optional<std::vector<std::string>> moved{};
    std::optional<std::vector<RunRef>> runs{};
    std::optional<std::vector<std::string>> audio{};
    std::optional<PrioritizeSummary> summary{};

    bool operator==(const PrioritizeRecord&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(optional("before", &PrioritizeRecord::before), optional("created", &PrioritizeRecord::created),
            optional("completed", &PrioritizeRecord::completed), optional("moved", &PrioritizeRecord::moved),
            optional("runs", &PrioritizeRecord::runs), optional("audio", &PrioritizeRecord::audio),
            optional("summary", &PrioritizeRecord::summary));
    }
};

struct PrioritizeLogLine {
    std::int64_t t = 0;
    std::string text{};
    // Free text instead of an enum, so a new word needs no change here.
    std::optional<std::string> tone{};

    bool operator==(const PrioritizeLogLine&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("t", &PrioritizeLogLine::t), required("text", &PrioritizeLogLine::text),
            optional("tone", &PrioritizeLogLine::tone));
    }
};

// Only id, state and created_at are required; the other fields may be absent.
struct PrioritizeJobDoc {
    std::string id{};
    std::optional<std::string> owner{};
    // This default serves jobs made in code. A word that is not recognised reads as unknown, not
    // as queued.
    PrioritizeJobState state = PrioritizeJobState::queued;
    // Absent options are not equal to a default PrioritizeOptions, so fill in the defaults before
    // comparing the two.
    std::optional<PrioritizeOptions> options{};
    std::int64_t created_at = 0;
    std::optional<std::string> claimed_by{};
    std::optional<std::int64_t> started_at{};
    std::optional<std::int64_t> finished_at{};
    std::optional<std::string> error{};
    std::optional<PrioritizeRecord> record{};
    // The state enum has no value for an undone job, so this moment is the only field here that
    // tells of it.
    std::optional<std::int64_t> undone_at{};
    std::optional<std::vector<PrioritizeLogLine>> log{};

    bool operator==(const PrioritizeJobDoc&) const = default;
    static auto wireFields() {
        using namespace wire;
        using D = PrioritizeJobDoc;
        return fields(required("id", &D::id), optional("owner", &D::owner), required("state", &D::state),
            optional("options", &D::options), required("created_at", &D::created_at),
            optional("claimed_by", &D::claimed_by), optional("started_at", &D::started_at),
            optional("finished_at", &D::finished_at), optional("error", &D::error), optional("record", &D::record),
            optional("undone_at", &D::undone_at), optional("log", &D::log));
    }
};

}  // namespace quillmere::core
