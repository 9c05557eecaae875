/*
 * Defines the mutations a client sends, the batch that carries them and the per-mutation results
 * that come back, along with their wire form. The plain records list their keys in wireFields, the
 * enums map to words through EnumTable, and BatchRequest has a Coder of its own because its length
 * must be checked. Verbs are read strictly while result statuses are read leniently.
 */
#pragma once
// Mutations: one named write with its arguments, sent to the service in batches of at most BATCH_MAX.
#include "core/documents/WireCoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

// Inclusive: a batch of 25 passes and one of 26 is refused.
inline constexpr std::size_t BATCH_MAX = 25;
inline constexpr std::string_view SERVER_TIME_HEADER = "x-server-time";
// Account addresses offered to clients; the entries are a deployment setting and none is built in.
inline constexpr std::array<std::string_view, 0> ALLOWLIST_EMAILS{};

// A new verb needs a row in the EnumTable below as well, and the array size there raised to match.
// The wire words come from that table, not from the names here.
enum class MutationVerb {
    settingsPatch,
    taskCreate,
    taskPatch,
    taskDelete,
    taskMove,
    taskComplete,
    taskReopen,
    taskPin,
    attachmentAdd,
    attachmentRemove,
    linkAdd,
    linkRemove,
    agentStart,
    agentMessage,
    agentStop,
    agentStopBackground,
    wakeSet,
    wakeCancel,
    wakeNow,
    wakeAdd,
    wakeEdit,
    wakeRemove,
    wakeSkip,
    taskMode,
    taskWakeUp,
    taskSnooze,
    approvalDecide,
    questionAnswer,
    taskRetitle,
    taskTouch,
    taskRead,
    shareEnable,
    shareDisable,
    aboutUpdate,
    memoryUpdate,
    memoryClear,
    receiptUndo,
    draftSent,
    chatPicture,
    commandRun,
    commandStop,
    commandInput,
    boardPrioritize,
    boardPrioritizeUndo,
    sealSet,
};

// The last case does double duty: it is a wire word of its own and also stands for any status word
// the table lacks.
enum class BatchItemStatus { applied, superseded, invalid, unknown };

namespace wire {
template <> struct EnumTable<MutationVerb> {
    using V = MutationVerb;
    // The size must equal the number of rows. Too many rows fail to compile, but too few leave
    // value-initialised pairs at the end, each holding settingsPatch with an empty word. The words
    // can't be derived from the enumerator names by one simple rule: agentStopBackground is
    // "agent.stop_background", with a dot after the group and an underscore within the action.
    static constexpr std::array<std::pair<V, std::string_view>, 45> entries{{
        {V::settingsPatch, "settings.patch"},
        {V::taskCreate, "task.create"},
        {V::taskPatch, "task.patch"},
        {V::taskDelete, "task.delete"},
        {V::taskMove, "task.move"},
        {V::taskComplete, "task.complete"},
        {V::taskReopen, "task.reopen"},
        {V::taskPin, "task.pin"},
        {V::attachmentAdd, "attachment.add"},
        {V::attachmentRemove, "attachment.remove"},
        {V::linkAdd, "link.add"},
        {V::linkRemove, "link.remove"},
        {V::agentStart, "agent.start"},
        {V::agentMessage, "agent.message"},
        {V::agentStop, "agent.stop"},
        {V::agentStopBackground, "agent.stop_background"},
        {V::wakeSet, "wake.set"},
        {V::wakeCancel, "wake.cancel"},
        {V::wakeNow, "wake.now"},
        {V::wakeAdd, "wake.add"},
        {V::wakeEdit, "wake.edit"},
        {V::wakeRemove, "wake.remove"},
        {V::wakeSkip, "wake.skip"},
        {V::taskMode, "task.mode"},
        {V::taskWakeUp, "task.wake_up"},
        {V::taskSnooze, "task.snooze"},
        {V::approvalDecide, "approval.decide"},
        {V::questionAnswer, "question.answer"},
        {V::taskRetitle, "task.retitle"},
        {V::taskTouch, "task.touch"},
        {V::taskRead, "task.read"},
        {V::shareEnable, "share.enable"},
        {V::shareDisable, "share.disable"},
        {V::aboutUpdate, "about.update"},
        {V::memoryUpdate, "memory.update"},
        {V::memoryClear, "memory.clear"},
        {V::receiptUndo, "receipt.undo"},
        {V::draftSent, "draft.sent"},
        {V::chatPicture, "chat.picture"},
        {V::commandRun, "command.run"},
        {V::commandStop, "command.stop"},
        {V::commandInput, "command.input"},
        {V::boardPrioritize, "board.prioritize"},
        {V::boardPrioritizeUndo, "board.prioritize_undo"},
        {V::sealSet, "seal.set"},
    }};
    // No catch-all: an unknown verb fails to read.
    static constexpr std::optional<V> fallback = std::nullopt;
};

template <> struct EnumTable<BatchItemStatus> {
    using S = BatchItemStatus;
    // The same size rule holds here: four rows for four cases.
    static constexpr std::array<std::pair<S, std::string_view>, 4> entries{{
        {S::applied, "applied"},
        {S::superseded, "superseded"},
        {S::invalid, "invalid"},
        {S::unknown, "unknown"},
    }};
    // A status word outside the table reads as unknown instead of failing the whole response. The
    // word itself is not kept, so writing such a result again gives "unknown".
    static constexpr std::optional<S> fallback = S::unknown;
};
}  // namespace wire

// One write as it travels in a batch. All six keys are required, so a record lacking any one of
// them fails to read.
struct Mutation {
    std::string id{};
    // Only a starting value: a Mutation built without naming a verb is a settings.patch, so
    // callers must set it.
    MutationVerb verb = MutationVerb::settingsPatch;
    // Free-form, so this type does not check that the arguments suit the verb.
    JSONObject args{};
    std::int64_t intent_ts = 0;
    std::string device_id{};
    std::int64_t seq = 0;

    bool operator==(const Mutation&) const = default;

    // Each key is tied to its member by pointer, so renaming a member leaves the wire form alone,
    // while changing a string here changes it.
    static auto wireFields() {
        using namespace wire;
        return fields(required("id", &Mutation::id), required("verb", &Mutation::verb),
            required("args", &Mutation::args), required("intent_ts", &Mutation::intent_ts),
            required("device_id", &Mutation::device_id), required("seq", &Mutation::seq));
    }
};

// The body of one batch post. Holding more than BATCH_MAX mutations is refused when it is built,
// written or read (CoreError dataCorrupted at "commands").
struct BatchRequest {
    // Open to change after construction, so the list can grow past the limit later; that is why
    // writing checks the size again.
    std::vector<Mutation> commands{};

    BatchRequest() = default;
    // Takes the list by value and throws if it is too long, so no request object comes of it.
    // Being explicit, it keeps a bare vector from turning into a request unnoticed.
    explicit BatchRequest(std::vector<Mutation> commands);
    bool operator==(const BatchRequest&) const = default;
};

// The outcome of one mutation. Only mutation_id and status must be present; the other three may be
// absent.
struct BatchResult {
    std::string mutation_id{};
    // Starts as unknown, so a result that was never filled in does not pass for applied.
    BatchItemStatus status = BatchItemStatus::unknown;
    std::optional<std::string> reason{};
    std::optional<std::string> toast{};
    std::optional<JSONObject> detail{};

    bool operator==(const BatchResult&) const = default;

    static auto wireFields() {
        using namespace wire;
        return fields(required("mutation_id", &BatchResult::mutation_id), required("status", &BatchResult::status),
            optional("reason", &BatchResult::reason), optional("toast", &BatchResult::toast),
            optional("detail", &BatchResult::detail));
    }
};

// The "results" key is required even when there is nothing to report; an object without it fails
// to read.
struct BatchResponse {
    std::vector<BatchResult> results{};

    bool operator==(const BatchResponse&) const = default;

    static auto wireFields() {
        using namespace wire;
        return fields(required("results", &BatchResponse::results));
    }
};

namespace wire {
// BatchRequest has no wireFields, so this specialisation is its whole wire form. It has to be
// declared before anything uses Coder<BatchRequest>, which is why it sits in the header while the
// bodies are in the source file.
template <> struct Coder<BatchRequest> {
    static BatchRequest read(const JSONValue& v, KeyPath& path);
    static JSONValue write(const BatchRequest& request);
};
}  // namespace wire

}  // namespace quillmere::core
