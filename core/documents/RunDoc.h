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

#include "documents/WireCoding.h"

namespace quillmere::core {

enum class RunState { queued, starting, running, awaiting_input, succeeded, failed, stopped, unknown };

// Queued, starting, running and awaiting input; every ended or unknown state is not live.
bool isLive(RunState state);

enum class ToolImageStatus { pending, ready, skipped };

namespace wire {
template <>
struct EnumTable<RunState> {
    using S = RunState;
    static constexpr std::array<std::pair<S, std::string_view>, 8> entries{{
        {S::queued, "queued"}, {S::starting, "starting"}, {S::running, "running"},
        {S::awaiting_input, "awaiting_input"}, {S::succeeded, "succeeded"}, {S::failed, "failed"},
        {S::stopped, "stopped"}, {S::unknown, "unknown"},
    }};
    static constexpr std::optional<S> fallback = S::unknown;
};

// Read on its own, an unknown status is refused; inside a ToolImage it reads as skipped.
template <>
struct EnumTable<ToolImageStatus> {
    using S = ToolImageStatus;
    static constexpr std::array<std::pair<S, std::string_view>, 3> entries{{
        {S::pending, "pending"}, {S::ready, "ready"}, {S::skipped, "skipped"},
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
        return fields(required("url", &MsgImage::url), required("mime", &MsgImage::mime),
                      required("name", &MsgImage::name));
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
        return fields(required("name", &MsgFile::name), required("mime", &MsgFile::mime),
                      required("path", &MsgFile::path));
    }
};

}  // namespace quillmere::core
