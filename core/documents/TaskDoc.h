/*
 * Models a task as one plain value that embeds the shared records, with its own small records for
 * agent intent, app sources and field stamps. wireFields() ties each member to its key and decides
 * whether that key is required, while AppSources goes through a hand-written Coder because its
 * keys are app ids and not fixed names. The few methods only interpret the free texts home and
 * color, so a text they do not recognise still stays in the document.
 */
#pragma once
// One task of the user's board: the cloud document at users/<uid>/tasks/<taskId>. Read strictly
// except where nested records say otherwise (wakes and app_sources are lenient); written with every
// required key and only the optional keys that are set. mode, home and color are free texts.
#include "core/documents/Schema.h"
#include "core/documents/TaskShare.h"
#include "core/documents/TaskWake.h"
#include "core/documents/WireCoding.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

enum class TaskColor { rose, amber, green, sky, violet };

namespace wire {
template <> struct EnumTable<TaskColor> {
    static constexpr std::array<std::pair<TaskColor, std::string_view>, 5> entries{{
        {TaskColor::rose, "rose"},
        {TaskColor::amber, "amber"},
        {TaskColor::green, "green"},
        {TaskColor::sky, "sky"},
        {TaskColor::violet, "violet"},
    }};
    // No fallback, unlike the enums of Schema.h: an unrecognised text names no colour, which
    // TaskDoc::highlight() passes on as none.
    static constexpr std::optional<TaskColor> fallback = std::nullopt;
};
}  // namespace wire

// The English display name, such as "Rose" for rose; the stored lower-case text comes from the
// table above.
std::string_view name(TaskColor color);

// The fields of a task that carry a per-field stamp in "_fm".
inline constexpr std::array<std::string_view, 11> FM_TASK_FIELDS{"title", "status_label", "priority", "labels",
    "pinned", "schedule", "engine", "auto_start", "share", "repeat", "color"};

struct AgentIntent {
    std::string run_id{};
    std::int64_t at = 0;
    bool stopped = false;
    // Separate from stopped: the record does not tie the two together, so stopped can be true with
    // no stop time.
    std::optional<std::int64_t> stop_at{};

    bool operator==(const AgentIntent&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("run_id", &AgentIntent::run_id), required("at", &AgentIntent::at),
            required("stopped", &AgentIntent::stopped), optional("stop_at", &AgentIntent::stop_at));
    }
};

// The trusted source hash of each in-task app, coded as one flat object (app id to hash text).
// Read leniently: a value that is no object gives an empty map, members that are no text are dropped.
struct AppSources {
    // std::less<> makes the map searchable by string_view, which operator[] relies on.
    std::map<std::string, std::string, std::less<>> map{};

    AppSources() = default;
    // Explicit, so a bare map does not turn into AppSources unnoticed.
    explicit AppSources(std::map<std::string, std::string, std::less<>> entries) : map(std::move(entries)) { }
    std::optional<std::string> operator[](std::string_view appId) const;
    bool operator==(const AppSources&) const = default;
};

namespace wire {
// Has to be declared before TaskDoc is coded; a specialisation that appears after its first use is
// an error in C++.
template <> struct Coder<AppSources> {
    static AppSources read(const JSONValue& v, KeyPath& path);
    static JSONValue write(const AppSources& sources);
};
}  // namespace wire

// The value type of the _fm map in TaskDoc. Both keys are required within an entry.
struct FieldMeta {
    std::int64_t t = 0;
    std::string d{};

    bool operator==(const FieldMeta&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("t", &FieldMeta::t), required("d", &FieldMeta::d));
    }
};

// Members without std::optional are required on the wire and the others optional, so changing a
// member's type means changing its entry in wireFields() too.
struct TaskDoc {
    using TaskWake = core::TaskWake;
    using TaskRepeat = core::TaskRepeat;
    using RecurrenceRef = core::RecurrenceRef;
    using Schedule = core::Schedule;
    using ShareRef = core::ShareRef;
    using Artifacts = core::Artifacts;
    using AgentIntent = core::AgentIntent;
    using AppSources = core::AppSources;
    using FieldMeta = core::FieldMeta;

    std::string id{};
    std::optional<std::string> parent_id{};
    std::string position{};
    std::string title{};
    std::optional<std::string> status_label{};
    bool completed = false;
    std::optional<std::int64_t> completed_at{};
    std::optional<std::int64_t> canceled_at{};
    std::int64_t priority = 0;
    std::vector<std::string> labels{};
    bool pinned = false;
    std::optional<std::int64_t> pinned_at{};
    std::optional<std::int64_t> pin_restore{};
    // The key is required although everything inside may be none: an empty schedule is written as
    // an object with four null members.
    Schedule schedule{};
    std::vector<Link> links{};
    std::vector<Attachment> attachments{};
    // None means no engine is stored, whereas Engine::unknown means one is stored under a text the
    // table does not list. Code that chooses an engine has to keep the two apart.
    std::optional<Engine> engine{};
    // Three states: not set, off and on. Testing the optional itself only tells whether a value is
    // set, not whether it is true.
    std::optional<bool> auto_start{};
    std::int64_t canvas_rev = 0;
    std::optional<std::string> canvas_kind{};
    std::optional<std::string> canvas_text{};
    // No map and an empty map are different: a stored value that reaches the coder but is no
    // object becomes an empty map.
    std::optional<AppSources> app_sources{};
    std::optional<AgentIntent> agent_intent{};
    AgentState agent_state = AgentState::idle;
    std::optional<Artifacts> artifacts{};
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> deleted_at{};
    std::optional<std::int64_t> retitled_at{};
    std::optional<RecurrenceRef> recurrence{};
    std::optional<std::int64_t> user_touched_at{};
    std::optional<std::int64_t> output_at{};
    std::optional<std::int64_t> read_output_at{};
    // Damaged entries survive reading with the state "unknown", so a user of the list has to look
    // at state before relying on at.
    std::optional<std::vector<TaskWake>> wakes{};
    std::optional<std::int64_t> next_wake_at{};
    std::optional<std::string> mode{};
    std::optional<ShareRef> share{};
    std::optional<std::int64_t> ever_shared_at{};
    std::optional<TaskRepeat> repeat{};
    // Kept as text and not as TaskColor, so a colour this code does not know is written back
    // unchanged.
    std::optional<std::string> color{};
    std::optional<std::string> home{};
    // Keyed by field name. The type accepts any name; FM_TASK_FIELDS lists the ones that are
    // stamped.
    std::optional<std::map<std::string, FieldMeta, std::less<>>> _fm{};
    std::optional<std::int64_t> completion_edited_at{};

    bool operator==(const TaskDoc&) const = default;

    // On the board: home none or exactly "board".
    bool onBoard() const { return !home || *home == "board"; }
    // Not the opposite of onBoard(): a home of "chat" is only a chat task, none or "board" is only
    // on the board, and any other text makes both false.
    bool isChatTask() const { return home && *home == "chat"; }
    std::optional<TaskColor> highlight() const;

    // A new member has to be added here as well; otherwise it counts in == but is neither read nor
    // written, and a task would differ from its own stored copy.
    static auto wireFields() {
        using namespace wire;
        using T = TaskDoc;
        return fields(required("id", &T::id), optional("parent_id", &T::parent_id), required("position", &T::position),
            required("title", &T::title), optional("status_label", &T::status_label),
            required("completed", &T::completed), optional("completed_at", &T::completed_at),
            optional("canceled_at", &T::canceled_at), required("priority", &T::priority),
            required("labels", &T::labels), required("pinned", &T::pinned), optional("pinned_at", &T::pinned_at),
            optional("pin_restore", &T::pin_restore), required("schedule", &T::schedule), required("links", &T::links),
            required("attachments", &T::attachments), optional("engine", &T::engine),
            optional("auto_start", &T::auto_start), required("canvas_rev", &T::canvas_rev),
            optional("canvas_kind", &T::canvas_kind), optional("canvas_text", &T::canvas_text),
            optional("app_sources", &T::app_sources), optional("agent_intent", &T::agent_intent),
            required("agent_state", &T::agent_state), optional("artifacts", &T::artifacts),
            required("created_at", &T::created_at), required("updated_at", &T::updated_at),
            optional("deleted_at", &T::deleted_at), optional("retitled_at", &T::retitled_at),
            optional("recurrence", &T::recurrence), optional("user_touched_at", &T::user_touched_at),
            optional("output_at", &T::output_at), optional("read_output_at", &T::read_output_at),
            optional("wakes", &T::wakes), optional("next_wake_at", &T::next_wake_at), optional("mode", &T::mode),
            optional("share", &T::share), optional("ever_shared_at", &T::ever_shared_at),
            optional("repeat", &T::repeat), optional("color", &T::color), optional("home", &T::home),
            optional("_fm", &T::_fm), optional("completion_edited_at", &T::completion_edited_at));
    }
};

}  // namespace quillmere::core
