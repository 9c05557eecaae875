#pragma once
// The write side of a board client: one operation per user action, each building the exact verb and
// argument keys the service and the optimistic overlay read, and queued in the client's Outbox
// without waiting. Mutations that must stay adjacent and ordered (an unpin before a completion, a
// wake before its snooze, a patch before its seal companion) are always queued in one enqueueAll.
//
// Every operation builds its maps on the caller's thread, starts one job on the outbox's executor and
// returns; only createStarters and startStarters are tasks the caller awaits. On a sealed board the
// wake and settings operations add the plain hints the board cipher needs under "_seal".
#include "core/documents/CommandDoc.h"
#include "core/documents/DayCalendar.h"
#include "core/documents/ItemDoc.h"
#include "core/documents/MessageVia.h"
#include "core/documents/OnboardingClaim.h"
#include "core/documents/Paths.h"
#include "core/documents/RunDoc.h"
#include "core/documents/Schema.h"
#include "core/documents/SpeakPrefs.h"
#include "core/sync/Outbox.h"
#include "core/wakes/SealHint.h"
#include "core/wakes/WakeOps.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::core {

// Where Actions takes its ids, share secrets, calendar and time, so that tests can fix every byte.
struct ActionSources {
    std::function<std::string()> newUlid;         // a new ULID at the current time
    std::function<std::string()> newShareToken;   // 26 characters from the secure source
    std::function<std::string()> newShareSecret;  // 16 secure random bytes as unpadded base64url
    std::function<DayCalendar()> calendar;        // the device's current calendar ("tz", "today")
    std::function<std::int64_t()> nowMs;          // the current time, milliseconds since 1970

    // The system's own sources.
    static ActionSources system();
};

// A doubly optional argument: not given (outer none), given as clear (inner none), or a value.
template <class T> using Given = std::optional<std::optional<T>>;

class Actions {
public:
    // The outbox is shared by every copy of the record and must outlive it. deleteAttachmentBlob
    // removes an attachment's stored file and may be called from any thread.
    Actions(Outbox& outbox, std::function<void(std::string)> deleteAttachmentBlob, SealContext seals,
        ActionSources sources);

    // ---- tasks
    std::string createTask(const std::string& title, const std::optional<std::string>& parentId,
        const std::vector<std::string>& links) const;
    void createHomeTask(const std::string& id, const std::string& title, const std::string& home) const;
    void patchTask(const std::string& taskId, const JSONObject& fields) const;
    void moveTask(const std::string& taskId, const Given<std::string>& parentId, const Given<std::string>& afterId,
        const Given<std::string>& beforeId) const;
    void completeTask(const std::string& taskId, bool cancelWakes, bool unpin) const;
    void reopenTask(const std::string& taskId) const;
    void pinTask(const std::string& taskId, bool pinned) const;
    void deleteTask(const std::string& taskId) const;
    void touchTask(const std::string& taskId) const;
    void readTask(const std::string& taskId, std::int64_t through) const;
    // One "task.read" per entry in one enqueueAll; written is called once they are all journaled.
    void readTasks(const std::map<std::string, std::int64_t>& throughByTask, std::function<void()> written = {}) const;
    std::string requestRetitle(const std::string& taskId, const std::optional<std::string>& model) const;

    // ---- board prioritizing
    std::string requestPrioritize(const std::optional<std::string>& model) const;
    void undoPrioritize(const std::string& jobId) const;

    // ---- attachments, links and shares
    void addAttachment(const std::string& taskId, const Attachment& attachment) const;
    // The stored file goes only once the removal is in the journal, and only when its path is this
    // task's and this attachment's own: "users/<uid>/attachments/<task id>/<attachment id>".
    void removeAttachment(const std::string& taskId, const Attachment& attachment) const;
    std::string addLink(
        const std::string& taskId, const std::string& url, const std::optional<std::string>& title) const;
    void removeLink(const std::string& taskId, const std::string& linkId) const;
    // The new token, and the new link secret when sealed.
    std::pair<std::string, std::optional<std::string>> enableShare(const std::string& taskId, bool sealed) const;
    void setSharePreview(
        const std::string& taskId, const std::string& token, const std::optional<std::string>& title) const;
    void setShareEdit(const std::string& taskId, const std::string& token, bool edit) const;
    void disableShare(const std::string& taskId) const;

    // ---- chat items
    void undoMemory(const ItemDoc& item, const std::string& taskId, const std::string& runId) const;
    void markDraftSent(const ItemDoc& item, const std::string& taskId, const std::string& runId) const;
    void chatPicture(const JSONObject& args) const;

    // ---- runs, messages and commands
    std::string startRun(const std::string& taskId, const std::string& text, const std::optional<std::string>& model,
        const std::optional<std::string>& resumeSessionId, const std::vector<MsgImage>& images,
        const std::vector<MsgFile>& files, const std::optional<MessageVia>& via, std::optional<std::int64_t> intentTs,
        const std::optional<std::string>& effort) const;
    void sendMessage(const std::string& taskId, const std::string& runId, const std::string& text,
        const std::optional<std::string>& model, const std::vector<MsgImage>& images, const std::vector<MsgFile>& files,
        const std::optional<MessageVia>& via, std::optional<std::int64_t> intentTs,
        const std::optional<std::string>& effort) const;
    void stopRun(const std::string& taskId, const std::optional<std::string>& runId) const;
    void stopBackground(const std::string& taskId, const std::string& runId, const std::vector<std::string>& ids) const;
    void decideApproval(const std::string& taskId, const std::string& runId, std::int64_t seq,
        const std::string& decision, const std::optional<std::string>& reason, bool forTask) const;
    void answerQuestion(
        const std::string& taskId, const std::string& runId, std::int64_t seq, const std::string& answer) const;
    std::string runCommand(const std::string& taskId, const CommandSource& source, const std::string& command) const;
    void stopCommand(const std::string& taskId, const std::string& commandId) const;
    // Awaited; the outbox's error reaches the caller.
    Task<void> createStarters(std::vector<OnboardingStarter> starters) const;
    Task<void> startStarters(std::vector<OnboardingStarter> starters, std::optional<std::string> model) const;

    // ---- wakes, snooze and mode
    void addWake(const std::string& taskId, const WakeOps::Input& input) const;
    void addWakeAndSnooze(const std::string& taskId, const WakeOps::Input& input) const;
    void editWake(const std::string& taskId, const std::string& wakeId, const WakeOps::Change& change) const;
    void removeWakes(const std::string& taskId, const std::vector<std::string>& wakeIds) const;
    void clearWakes(const std::string& taskId) const;
    void skipWake(const std::string& taskId, const std::string& wakeId) const;
    void wakeNow(const std::string& taskId, const std::string& wakeId) const;
    void wakeCancel(const std::string& taskId, const std::string& wakeId) const;
    void wakeUp(const std::string& taskId) const;
    void snoozeUntil(const std::string& taskId, const std::string& day) const;
    void setMode(const std::string& taskId, const std::string& mode, bool unpin) const;

    // ---- settings
    void setEmailNotifications(bool on) const;
    void setPermissionPolicy(PermissionPolicy policy) const;
    void setMacToolsOff(const std::map<std::string, std::vector<std::string>>& offByHost) const;
    void setPrioritizeOptions(bool subtasks, std::optional<std::int64_t> target) const;
    void setSpeakPrefs(const SpeakPrefs& prefs) const;
    void sealHostedTool(const std::string& toolId, bool on) const;

    // The "wake" object of a new wake.
    static JSONObject wakeObject(const WakeOps::Input& input);
    // The "change" object of a wake edit.
    static JSONObject changeObject(const WakeOps::Change& change);

private:
    using Pair = std::pair<MutationVerb, JSONObject>;

    void single(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intentTs = std::nullopt) const;
    void list(std::vector<Pair> pairs, std::function<void()> afterQueued = {}) const;
    void queueWithHints(MutationVerb verb, JSONObject args, const std::string& taskId,
        std::optional<Pair> companion = std::nullopt) const;
    std::optional<JSONObject> sealSetArgs(const JSONObject& hints, const std::optional<std::string>& taskId) const;
    void withUnpin(MutationVerb verb, JSONObject args, const std::string& taskId, bool unpin) const;
    std::string zone() const;

    Outbox* outbox_;
    std::function<void(std::string)> deleteAttachmentBlob_;
    SealContext seals_;
    ActionSources sources_;
};

}  // namespace quillmere::core
