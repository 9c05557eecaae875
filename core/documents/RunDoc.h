// A run: one execution of a task by an AI agent, stored as one document per run, and the small
// records that travel with run messages and items (origin, pending input, tool picture, attachments).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/Schema.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

enum class RunState { queued, starting, running, awaiting_input, succeeded, failed, stopped, unknown };

// Queued, starting, running and awaiting input; every ended or unknown state is not live.
bool isLive(RunState state);

enum class ToolImageStatus { pending, ready, skipped };

namespace wire {
template <> struct EnumTable<RunState> {
    using S = RunState;
    static constexpr std::array<std::pair<S, std::string_view>, 8> entries{{
        {S::queued, "queued"},
        {S::starting, "starting"},
        {S::running, "running"},
        {S::awaiting_input, "awaiting_input"},
        {S::succeeded, "succeeded"},
        {S::failed, "failed"},
        {S::stopped, "stopped"},
        {S::unknown, "unknown"},
    }};
    static constexpr std::optional<S> fallback = S::unknown;
};

// Read on its own, an unknown status is refused; inside a ToolImage it reads as skipped.
template <> struct EnumTable<ToolImageStatus> {
    using S = ToolImageStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 3> entries{{
        {S::pending, "pending"},
        {S::ready, "ready"},
        {S::skipped, "skipped"},
    }};
    static constexpr std::optional<S> fallback = std::nullopt;
};

// The status of a ToolImage: any text other than "pending" or "ready" is skipped; a non-string fails.
struct ToolImageStatusInPicture {
    static ToolImageStatus read(const JSONValue& v, KeyPath& path);
    static JSONValue write(ToolImageStatus s) { return Coder<ToolImageStatus>::write(s); }
};
}  // namespace wire

// The run from which a run was started.
struct RunOrigin {
    std::string run_id;
    std::string task_id;
    std::int64_t depth = 0;

    bool operator==(const RunOrigin&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("run_id", &RunOrigin::run_id), required("task_id", &RunOrigin::task_id),
            required("depth", &RunOrigin::depth));
    }
};

// What a run waits for while it awaits input.
struct PendingInput {
    std::int64_t seq = 0;
    std::string kind;
    std::optional<std::string> tool;

    bool operator==(const PendingInput&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("seq", &PendingInput::seq), required("kind", &PendingInput::kind),
            optional("tool", &PendingInput::tool));
    }
};

// A picture that a tool produced for a run item. A missing or unrecognised status reads as skipped.
struct ToolImage {
    using Status = ToolImageStatus;

    Status status = Status::skipped;
    std::optional<std::string> url;
    std::optional<std::string> name;
    std::optional<std::string> reason;

    bool operator==(const ToolImage&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(optional<ToolImageStatusInPicture>("status", &ToolImage::status, Status::skipped),
            optional("url", &ToolImage::url), optional("name", &ToolImage::name),
            optional("reason", &ToolImage::reason));
    }
};

// An image sent with a message.
struct MsgImage {
    std::string url;
    std::string mime;
    std::string name;

    bool operator==(const MsgImage&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(
            required("url", &MsgImage::url), required("mime", &MsgImage::mime), required("name", &MsgImage::name));
    }
};

// A file sent with a message.
struct MsgFile {
    std::string name;
    std::string mime;
    std::string path;

    bool operator==(const MsgFile&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(
            required("name", &MsgFile::name), required("mime", &MsgFile::mime), required("path", &MsgFile::path));
    }
};

// One run's document. Clients obtain it only by decoding the stored document (and may encode it
// again); the library builds none of its own.
struct RunDoc {
    // How much of the agent's context window is in use, and the window's size.
    struct ContextUsage {
        std::int64_t used = 0;
        std::int64_t window = 0;

        bool operator==(const ContextUsage&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("used", &ContextUsage::used), required("window", &ContextUsage::window));
        }

    private:
        ContextUsage() = default;
        friend struct wire::Coder<ContextUsage>;
    };

    // One background agent (or, with kind "command", a background command) of the run.
    struct BackgroundAgent {
        struct Step {
            std::optional<std::string> title;
            std::optional<std::int64_t> at;

            bool operator==(const Step&) const = default;
            static auto wireFields() {
                using namespace wire;
                return fields(optional("title", &Step::title), optional("at", &Step::at));
            }

        private:
            Step() = default;
            friend struct wire::Coder<Step>;
        };

        std::optional<std::string> agent_id;
        std::optional<std::string> tool_use_id;
        std::optional<std::string> description;
        std::optional<std::string> subagent_type;
        std::optional<std::string> kind;
        std::optional<std::string> activity;
        std::optional<std::string> last_tool;
        std::optional<std::int64_t> tokens;
        std::optional<std::int64_t> tool_uses;
        std::optional<std::string> model;
        std::optional<std::string> prompt;
        std::optional<std::string> note;
        std::optional<std::vector<Step>> recent;
        std::optional<std::int64_t> started_at;
        std::optional<std::int64_t> updated_at;

        bool operator==(const BackgroundAgent&) const = default;
        static auto wireFields() {
            using namespace wire;
            using A = BackgroundAgent;
            return fields(optional("agent_id", &A::agent_id), optional("tool_use_id", &A::tool_use_id),
                optional("description", &A::description), optional("subagent_type", &A::subagent_type),
                optional("kind", &A::kind), optional("activity", &A::activity), optional("last_tool", &A::last_tool),
                optional("tokens", &A::tokens), optional("tool_uses", &A::tool_uses), optional("model", &A::model),
                optional("prompt", &A::prompt), optional("note", &A::note), optional("recent", &A::recent),
                optional("started_at", &A::started_at), optional("updated_at", &A::updated_at));
        }

    private:
        BackgroundAgent() = default;
        friend struct wire::Coder<BackgroundAgent>;
    };

    // The run's background work. `count` is reported on its own and need not match `agents`.
    struct RunBackground {
        std::int64_t count = 0;
        std::optional<std::vector<BackgroundAgent>> agents;
        std::optional<std::int64_t> updated_at;

        bool operator==(const RunBackground&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("count", &RunBackground::count), optional("agents", &RunBackground::agents),
                optional("updated_at", &RunBackground::updated_at));
        }

    private:
        RunBackground() = default;
        friend struct wire::Coder<RunBackground>;
    };

    std::string id;
    std::string task_id;
    Engine engine = Engine::unknown;
    std::string model;
    std::optional<std::string> effort;
    RunState state = RunState::unknown;
    std::string trigger;
    std::optional<RunOrigin> origin;
    std::string initial_message;
    std::optional<std::vector<MsgImage>> initial_images;
    std::optional<std::string> initial_via;      // the sender mark's via word (MessageVia)
    std::optional<std::string> initial_via_app;  // the app name that goes with the "app" mark
    std::optional<std::string> resume_session_id;
    std::optional<std::string> cli_session_id;
    std::optional<std::string> runner_id;
    std::optional<std::string> activity;
    std::optional<RunProgress> progress;
    std::optional<ContextUsage> context;
    std::int64_t seq_counter = 0;
    std::int64_t turn = 0;
    bool stop_requested = false;
    std::optional<std::int64_t> stop_requested_at;
    std::optional<std::int64_t> stop_intent_at;
    std::optional<std::int64_t> stop_resumed_at;
    std::optional<PendingInput> pending_input;
    std::optional<std::string> error;
    std::optional<std::string> ended_reason;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> ended_at;
    std::optional<std::int64_t> last_event_at;
    std::optional<RunBackground> background;

    // True exactly when background work is reported with a count above zero; the agents list is not consulted.
    bool hasBackgroundWork() const { return background && background->count > 0; }

    bool operator==(const RunDoc&) const = default;
    static auto wireFields() {
        using namespace wire;
        using D = RunDoc;
        return fields(required("id", &D::id), required("task_id", &D::task_id), required("engine", &D::engine),
            required("model", &D::model), optional("effort", &D::effort), required("state", &D::state),
            required("trigger", &D::trigger), optional("origin", &D::origin),
            required("initial_message", &D::initial_message), optional("initial_images", &D::initial_images),
            optional("initial_via", &D::initial_via), optional("initial_via_app", &D::initial_via_app),
            optional("resume_session_id", &D::resume_session_id), optional("cli_session_id", &D::cli_session_id),
            optional("runner_id", &D::runner_id), optional("activity", &D::activity),
            optional("progress", &D::progress), optional("context", &D::context),
            required("seq_counter", &D::seq_counter), required("turn", &D::turn),
            required("stop_requested", &D::stop_requested), optional("stop_requested_at", &D::stop_requested_at),
            optional("stop_intent_at", &D::stop_intent_at), optional("stop_resumed_at", &D::stop_resumed_at),
            optional("pending_input", &D::pending_input), optional("error", &D::error),
            optional("ended_reason", &D::ended_reason), required("created_at", &D::created_at),
            optional("started_at", &D::started_at), optional("ended_at", &D::ended_at),
            optional("last_event_at", &D::last_event_at), optional("background", &D::background));
    }

private:
    RunDoc() = default;
    friend struct wire::Coder<RunDoc>;
};

}  // namespace quillmere::core
