/*
 * Gives the board documents their common enums, limits and small value records. A record pairs
 * each wire key with a member pointer in wireFields(), so it is coded from that one list, and its
 * defaulted == compares the members in turn. An enum takes its texts from its EnumTable
 * specialisation, and these tables come before the records that hold such enums, because a
 * specialisation has to be declared before its first use. Each of the four enums here has an
 * unknown value as its fallback for a text its table does not list.
 */
#pragma once
// The head of the cloud schema: constants clients and the service agree on, and the small records
// several board documents share (run progress, engine, wall time, attachment, link, the user's own
// document, the agent's state).
#include "core/documents/Prioritize.h"
#include "core/documents/SpeakPrefs.h"
#include "core/documents/WireCoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

inline constexpr std::array<std::string_view, 11> AGENT_MODELS{
    "haiku", "sonnet", "opus", "fable", "astra", "sol", "terra", "luna", "neon", "carbon", "hydrogen"};
// Repeats the third entry of AGENT_MODELS by spelling alone, so a rename there has to be made here
// as well.
inline constexpr std::string_view DEFAULT_AGENT_MODEL = "opus";
inline constexpr std::array<std::string_view, 3> AGENT_EFFORTS{"low", "high", "max"};
// 24 * 60 * 60 * 1000, one day. Passed as a limit to withinPrioritizeLimit, a job exactly this old
// is already outside.
inline constexpr std::int64_t PRIORITIZE_UNDO_WINDOW_MS = 86400000;
// 10 * 60 * 1000, ten minutes.
inline constexpr std::int64_t PRIORITIZE_VALVE_MS = 600000;

// Whether a job stamped at `stamp` is inside a prioritize limit at `now`: the difference strictly below
// the limit is inside. Stamps come from documents, so a difference past the 64-bit range is decided by
// its sign instead of overflowing.
inline constexpr bool withinPrioritizeLimit(std::int64_t now, std::int64_t stamp, std::int64_t limit) {
    std::int64_t difference = 0;
    // The difference holds a wrapped value here and must not be compared. With now = 5 and the
    // smallest 64-bit stamp, now is the larger, so the job is far too old and the answer is false;
    // with now = -2 and the largest stamp the answer is true.
    if (__builtin_sub_overflow(now, stamp, &difference)) return now < stamp;
    // With a limit of 600000 and now = 1000000, stamp 400001 gives 599999 and is inside, while
    // 400000 gives 600000 and is outside. A stamp later than now gives a negative difference,
    // which is inside for any positive limit.
    return difference < limit;
}

struct RunProgress {
    std::int64_t started_at = 0;
    std::optional<std::int64_t> expected_ms{};

    bool operator==(const RunProgress&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(
            required("started_at", &RunProgress::started_at), optional("expected_ms", &RunProgress::expected_ms));
    }
};

// In this and the next three enums, unknown has a text of its own, so a value that fell back is
// written as "unknown" and not in the spelling it arrived with.
enum class Engine { claude, codex, antigravity, unknown };
enum class AttachmentKind { image, file, unknown };
enum class LinkKind { reference, source, output, unknown };
enum class AgentState { idle, queued, running, awaiting_input, succeeded, failed, stopped, unknown };

namespace wire {
template <> struct EnumTable<Engine> {
    // The size has to grow with the list. A size larger than the list would fill the rest with the
    // first enumerator and an empty text.
    static constexpr std::array<std::pair<Engine, std::string_view>, 4> entries{{
        {Engine::claude, "claude"},
        {Engine::codex, "codex"},
        {Engine::antigravity, "antigravity"},
        {Engine::unknown, "unknown"},
    }};
    static constexpr std::optional<Engine> fallback = Engine::unknown;
};
template <> struct EnumTable<AttachmentKind> {
    static constexpr std::array<std::pair<AttachmentKind, std::string_view>, 3> entries{{
        {AttachmentKind::image, "image"},
        {AttachmentKind::file, "file"},
        {AttachmentKind::unknown, "unknown"},
    }};
    static constexpr std::optional<AttachmentKind> fallback = AttachmentKind::unknown;
};
template <> struct EnumTable<LinkKind> {
    static constexpr std::array<std::pair<LinkKind, std::string_view>, 4> entries{{
        {LinkKind::reference, "reference"},
        {LinkKind::source, "source"},
        {LinkKind::output, "output"},
        {LinkKind::unknown, "unknown"},
    }};
    static constexpr std::optional<LinkKind> fallback = LinkKind::unknown;
};
template <> struct EnumTable<AgentState> {
    using S = AgentState;
    static constexpr std::array<std::pair<S, std::string_view>, 8> entries{{
        {S::idle, "idle"},
        {S::queued, "queued"},
        {S::running, "running"},
        {S::awaiting_input, "awaiting_input"},
        {S::succeeded, "succeeded"},
        {S::failed, "failed"},
        {S::stopped, "stopped"},
        {S::unknown, "unknown"},
    }};
    static constexpr std::optional<S> fallback = S::unknown;
};
}  // namespace wire

// Both texts are kept as they came; nothing here parses them, so a user of the record has to
// expect malformed ones.
struct WallTime {
    std::string wall{};
    std::optional<std::string> tz{};
    bool all_day = false;

    bool operator==(const WallTime&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(
            required("wall", &WallTime::wall), optional("tz", &WallTime::tz), required("all_day", &WallTime::all_day));
    }
};

// All eight keys are required, so the member defaults matter only to a record built in code.
struct Attachment {
    using Kind = AttachmentKind;

    std::string id{};
    std::string name{};
    std::string mime{};
    std::int64_t size = 0;
    Kind kind = Kind::file;
    std::string path{};
    std::string url{};
    std::int64_t created_at = 0;

    bool operator==(const Attachment&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("id", &Attachment::id), required("name", &Attachment::name),
            required("mime", &Attachment::mime), required("size", &Attachment::size),
            required("kind", &Attachment::kind), required("path", &Attachment::path), required("url", &Attachment::url),
            required("created_at", &Attachment::created_at));
    }
};

// "title" is always written, as null when the link has none.
struct Link {
    using Kind = LinkKind;

    std::string id{};
    std::string url{};
    std::optional<std::string> title{};
    Kind kind = Kind::reference;

    bool operator==(const Link&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("id", &Link::id), required("url", &Link::url), nullable("title", &Link::title),
            required("kind", &Link::kind));
    }
};

// Every key is optional, so a user document with none of them still reads, as three empty members.
struct UserDoc {
    // No list and an empty list are different values, also under ==.
    std::optional<std::vector<std::string>> mcp_grants{};
    std::optional<PrioritizeOptions> prioritize_options{};
    // Decoded by the wireFields() of SpeakPrefs, which keeps the stored speed; SpeakPrefs::fromRaw
    // is the path that snaps it.
    std::optional<SpeakPrefs> speak{};

    bool operator==(const UserDoc&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(optional("mcp_grants", &UserDoc::mcp_grants),
            optional("prioritize_options", &UserDoc::prioritize_options), optional("speak", &UserDoc::speak));
    }
};

}  // namespace quillmere::core
