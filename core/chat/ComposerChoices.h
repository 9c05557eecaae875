// The effort level and agent model last picked in a task's composer, remembered per task on the device
// (at most 100 tasks, the latest pick last), and the rules that choose between that pick and the
// effort or model of the task's latest run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/Schema.h"
#include "core/documents/Ulid.h"

namespace quillmere::core {

struct ComposerEffortPrefs {
    struct TaskEffort {
        std::string task_id;
        std::string effort;
        std::int64_t at = 0;
        bool operator==(const TaskEffort&) const = default;
    };

    static constexpr std::string_view KEY = "qm-composer-effort";
    static constexpr std::size_t TASK_CAP = 100;
    static constexpr int VERSION = 1;
    static constexpr std::array<std::string_view, 4> PICKS{
        "auto", AGENT_EFFORTS[0], AGENT_EFFORTS[1], AGENT_EFFORTS[2]};

    // Oldest first, one entry per task.
    std::vector<TaskEffort> by_task;

    // The stored form read back; anything unreadable, of another version or without a list is empty.
    static ComposerEffortPrefs parse(const std::optional<std::string>& stored);
    // The stored form; the empty string when it cannot be written.
    std::string serialized() const;
    // The pick remembered as the task's latest; an empty task id or an effort outside PICKS changes
    // nothing.
    ComposerEffortPrefs withTaskEffort(std::string_view taskId, std::string_view effort, std::int64_t at) const;
    std::optional<TaskEffort> taskPick(std::string_view taskId) const;

    // The pick, unless the latest run is newer than it (a tie goes to the pick).
    static std::string effectiveEffort(const std::optional<std::string>& picked, std::optional<std::int64_t> pickedAt,
        const std::optional<std::string>& latestRunEffort, std::optional<std::int64_t> latestRunAt);
    // What a run is sent with: none for "auto", any other effort unchanged.
    static std::optional<std::string> wire(std::string_view effort);

    bool operator==(const ComposerEffortPrefs&) const = default;
};

namespace ComposerEffortStore {
ComposerEffortPrefs load(const DefaultsStore& defaults);
std::optional<ComposerEffortPrefs::TaskEffort> chatPick(std::string_view taskId, const DefaultsStore& defaults);
// Loads, remembers the pick and always stores the result.
void rememberChat(std::string_view taskId, std::string_view effort, std::int64_t at, DefaultsStore& defaults);
}  // namespace ComposerEffortStore

struct ComposerModelPrefs {
    struct TaskModel {
        std::string task_id;
        std::string model;
        std::int64_t at = 0;
        bool operator==(const TaskModel&) const = default;
    };
    struct Pick {
        std::string model;
        std::int64_t at = 0;
        bool operator==(const Pick&) const = default;
    };

    static constexpr std::string_view KEY = "qm-composer-model";
    static constexpr std::size_t TASK_CAP = 100;
    static constexpr int VERSION = 1;

    std::vector<TaskModel> by_task;

    // As the effort twins, with "model" for "effort" and AGENT_MODELS as the accepted values.
    static ComposerModelPrefs parse(const std::optional<std::string>& stored);
    std::string serialized() const;
    ComposerModelPrefs withTaskModel(std::string_view taskId, std::string_view model, std::int64_t at) const;
    std::optional<std::string> taskModel(std::string_view taskId) const;
    std::optional<Pick> taskPick(std::string_view taskId) const;

    // The pick or the latest run's model, each only when on offer in `models`; the newer wins (a tie
    // goes to the pick); `fallback` when neither is on offer.
    static std::string effectiveChatModel(const std::optional<std::string>& picked,
        std::optional<std::int64_t> pickedAt, const std::optional<std::string>& latestRunModel,
        std::optional<std::int64_t> latestRunAt, const std::vector<std::string>& models, std::string_view fallback);
    // effectiveChatModel with the task's remembered pick.
    std::string chatModel(std::string_view taskId, const std::optional<std::string>& latestRunModel,
        std::optional<std::int64_t> latestRunAt, const std::vector<std::string>& models,
        std::string_view fallback) const;

    bool operator==(const ComposerModelPrefs&) const = default;
};

namespace ComposerModelStore {
ComposerModelPrefs load(const DefaultsStore& defaults);
void save(const ComposerModelPrefs& prefs, DefaultsStore& defaults);
std::optional<std::string> chatPick(std::string_view taskId, const DefaultsStore& defaults);
std::optional<ComposerModelPrefs::Pick> chatPickTimed(std::string_view taskId, const DefaultsStore& defaults);
void rememberChat(std::string_view taskId, std::string_view model, std::int64_t at, DefaultsStore& defaults);
}  // namespace ComposerModelStore

// The model preselected for a new task: the default when it is on offer or nothing is, else the first
// model on offer.
std::string newTaskModel(const std::vector<std::string>& models, std::string_view defaultModel);

}  // namespace quillmere::core
