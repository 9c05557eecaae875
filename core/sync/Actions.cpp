/*
 * Turns calls such as createTask or editWake into a mutation verb with JSON arguments and queues
 * them in the Outbox. A lone mutation goes through single, and several that belong together go
 * through list; both start a job whose errors are dropped, so the caller learns nothing of a
 * failed enqueue. Wake edits pass through queueWithHints and some settings through sealSetArgs,
 * which add hints only while the SealContext reports sealing. New ids, tokens and the calendar
 * come from ActionSources. createStarters and startStarters instead return a task for the caller
 * to await.
 */
#include "core/sync/Actions.h"

#include "core/documents/MemoryLine.h"
#include "core/documents/TaskShare.h"
#include "core/documents/Ulid.h"
#include "core/documents/WireCoding.h"
#include "core/wakes/Snooze.h"
#include "crypto/DocumentId.h"

#include <chrono>

namespace quillmere::core {

namespace {

// The stored JSON form of a record, or none when it cannot be written or read back.
template <class T> std::optional<JSONValue> storedForm(const T& record) {
    // Only CoreError means that a record has no stored form; any other exception reaches the
    // caller.
    try {
        return wire::jsonFrom(record);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// The list is converted as one value, so the result is either the whole list or an empty array,
// and the argument is always an array.
template <class T> JSONValue listOrEmpty(const std::vector<T>& list) {
    auto form = storedForm(list);
    return form ? *form : JSONValue(JSONArray{});
}

JSONValue textOrNull(const std::optional<std::string>& text) { return text ? JSONValue(*text) : JSONValue::null(); }

// Keeps three cases apart: not given leaves the key out, given without text writes null, and given
// with text writes the text. Writing null for the first case would turn "leave as it is" into a
// change.
void putGiven(JSONObject& args, std::string_view key, const Given<std::string>& given) {
    if (!given) return;
    args.insert_or_assign(std::string(key), textOrNull(*given));
}

JSONValue stringArray(const std::vector<std::string>& texts) {
    JSONArray out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.emplace_back(t);
    return out;
}

// No effort leaves the key out, while "auto" is sent as an explicit null. Any other value goes
// through as it stands.
void addEffort(JSONObject& args, const std::optional<std::string>& effort) {
    if (!effort) return;
    args.insert_or_assign("effort", *effort == "auto" ? JSONValue::null() : JSONValue(*effort));
}

// True when path is exactly "users/<uid>/attachments/<taskId>/<attachmentId>" with one plain uid.
bool isOwnAttachmentPath(std::string_view path, std::string_view taskId, std::string_view attachmentId) {
    // The ids are checked first because they are built into the expected tail below; an id that is
    // not a valid document id could otherwise change the shape of the path.
    if (!crypto::isValidDocumentId(taskId) || !crypto::isValidDocumentId(attachmentId)) return false;
    constexpr std::string_view users = "users/";
    if (!path.starts_with(users)) return false;
    const auto rest = path.substr(users.size());
    // For "users/u1/attachments/t1/a1" the rest is "u1/attachments/t1/a1" and the slash is at 2,
    // so "u1" is checked as the uid and "/attachments/t1/a1" is compared with the tail.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    if (!crypto::isValidDocumentId(rest.substr(0, slash))) return false;
    const std::string tail = "/attachments/" + std::string(taskId) + "/" + std::string(attachmentId);
    // An exact comparison, not a prefix test, so a path with further segments or another task's id
    // is refused.
    return rest.substr(slash) == tail;
}

// Starts a job that awaits the task and drops its error: a failed journal write keeps the mutation
// queued in memory, and the user action itself has nothing to report.
void startJob(Task<void> job) {
    spawn(std::move(job), [](std::exception_ptr) {});
}

}  // namespace

ActionSources ActionSources::system() {
    // The functions are matched to the fields of ActionSources by position, so their order here
    // must follow its declaration.
    return ActionSources{
        [] { return Ulid::generate(std::chrono::system_clock::now()); },
        [] { return Share::newToken(); },
        [] { return Share::newSecret(); },
        [] { return DayCalendar::device(); },
        [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
        },
    };
}

// The outbox is kept as a pointer, not owned. It must outlive this object and also the jobs
// started from it, which hold a reference to the same outbox.
Actions::Actions(
    Outbox& outbox, std::function<void(std::string)> deleteAttachmentBlob, SealContext seals, ActionSources sources)
    : outbox_(&outbox), deleteAttachmentBlob_(std::move(deleteAttachmentBlob)), seals_(std::move(seals)),
      sources_(std::move(sources)) { }

// Asks for the calendar on every call instead of keeping the zone, so a change in what the source
// reports takes effect with the next action.
std::string Actions::zone() const { return sources_.calendar().timeZoneId; }

// ---- queuing ----------------------------------------------------------------------------------

void Actions::single(MutationVerb verb, JSONObject args, std::optional<std::int64_t> intentTs) const {
    // The lambda captures nothing and takes its data as parameters, because a coroutine's
    // parameters live in its frame while captures would die with the temporary lambda at the end
    // of this statement. Only the outbox is passed by reference.
    startJob([](Outbox& o, MutationVerb v, JSONObject a, std::optional<std::int64_t> t) -> Task<void> {
        co_await o.enqueue(v, std::move(a), t);
    }(*outbox_, verb, std::move(args), intentTs));
}

// Queues the pairs in the given order with one enqueueAll call. afterQueued may be empty; it runs
// only when that call has finished without throwing.
void Actions::list(std::vector<Pair> pairs, std::function<void()> afterQueued) const {
    startJob([](Outbox& o, std::vector<Pair> p, std::function<void()> after) -> Task<void> {
        co_await o.enqueueAll(std::move(p));
        if (after) after();
    }(*outbox_, std::move(pairs), std::move(afterQueued)));
}

// With unpin set, the pin is removed first and the verb follows in the same batch: completing a
// pinned task queues taskPin with false, then taskComplete. Without it the verb goes alone.
void Actions::withUnpin(MutationVerb verb, JSONObject args, const std::string& taskId, bool unpin) const {
    if (!unpin) return single(verb, std::move(args));
    std::vector<Pair> pairs;
    pairs.emplace_back(MutationVerb::taskPin, JSONObject{{"task_id", JSONValue(taskId)}, {"pinned", JSONValue(false)}});
    pairs.emplace_back(verb, std::move(args));
    list(std::move(pairs));
}

// Gives the arguments for a sealSet mutation, or none when there is nothing to seal or sealing is
// off. The callback itself is tested first because calling an empty std::function throws. Without
// a task id the key is left out, as the settings methods need.
std::optional<JSONObject> Actions::sealSetArgs(
    const JSONObject& hints, const std::optional<std::string>& taskId) const {
    if (hints.empty() || !seals_.sealed || !seals_.sealed()) return std::nullopt;
    JSONObject args{{std::string(SealHint::arg), JSONValue(hints)}};
    if (taskId) args.insert_or_assign("task_id", JSONValue(*taskId));
    return args;
}

// Queues the verb with the seal hints that follow from its effect on the task. A changed wake is
// hinted inside the verb's own arguments, whereas a changed repeat becomes a separate sealSet.
// With sealing off or the task unknown, the verb and its companion are queued without hints.
void Actions::queueWithHints(
    MutationVerb verb, JSONObject args, const std::string& taskId, std::optional<Pair> companion) const {
    // Read once, so the outcome is worked out for the same moment that a lone mutation is queued
    // with.
    const std::int64_t now = outbox_->now();
    std::optional<SealHint::WakeOutcome> outcome;
    if (seals_.sealed && seals_.sealed() && seals_.task) {
        // Worked out from the arguments before any hint is put into them.
        if (auto task = seals_.task(taskId)) outcome = SealHint::outcome(verb, args, *task, now);
    }
    std::optional<JSONObject> sealSet;
    if (outcome) {
        if (outcome->wake)
            args.insert_or_assign(std::string(SealHint::arg),
                JSONValue(JSONObject{{SealHint::wakeKey(outcome->wake->id), outcome->wake->value}}));
        // sealSetArgs asks again whether sealing is on and may still give none, in which case no
        // sealSet is added.
        if (outcome->repeatChanged())
            sealSet = sealSetArgs(JSONObject{{std::string(SealHint::repeatKey), outcome->repeatAfter}}, taskId);
    }
    // The order is verb, companion, sealSet. addWakeAndSnooze with a changed repeat therefore
    // queues wakeAdd, taskMode and sealSet, so the snooze comes after the wake it relies on.
    std::vector<Pair> pairs;
    pairs.emplace_back(verb, std::move(args));
    if (companion) pairs.push_back(std::move(*companion));
    if (sealSet) pairs.emplace_back(MutationVerb::sealSet, std::move(*sealSet));
    // The verb's arguments were moved into the vector, so they have to be taken from there.
    if (pairs.size() == 1) return single(pairs.front().first, std::move(pairs.front().second), now);
    list(std::move(pairs));
}

// ---- tasks ------------------------------------------------------------------------------------

std::string Actions::createTask(
    const std::string& title, const std::optional<std::string>& parentId, const std::vector<std::string>& links) const {
    // The id is made here and not by the outbox, so the caller can refer to the task while its
    // creation is still being queued.
    const std::string id = sources_.newUlid();
    JSONObject task{{"id", JSONValue(id)}, {"title", JSONValue(title)}, {"parent_id", textOrNull(parentId)}};
    if (!links.empty()) {
        JSONArray linkForms;
        for (const auto& url : links) {
            // Each link gets an id of its own. One without a stored form is left out, and the task
            // is still created with the others.
            if (auto form = storedForm(Link{sources_.newUlid(), url, std::nullopt, LinkKind::reference}))
                linkForms.push_back(std::move(*form));
        }
        task.insert_or_assign("links", JSONValue(std::move(linkForms)));
    }
    single(MutationVerb::taskCreate, JSONObject{{"task", JSONValue(std::move(task))}});
    return id;
}

// Takes the id from the caller, unlike createTask, and creates the task at the top level with a
// null parent.
void Actions::createHomeTask(const std::string& id, const std::string& title, const std::string& home) const {
    single(MutationVerb::taskCreate,
        JSONObject{{"task",
            JSONValue(JSONObject{{"id", JSONValue(id)}, {"title", JSONValue(title)}, {"parent_id", JSONValue::null()},
                {"home", JSONValue(home)}})}});
}

void Actions::patchTask(const std::string& taskId, const JSONObject& fields) const {
    single(MutationVerb::taskPatch, JSONObject{{"task_id", JSONValue(taskId)}, {"fields", JSONValue(fields)}});
}

// A position the caller did not give is left out of the arguments, and one given as empty is sent
// as null; putGiven makes the difference.
void Actions::moveTask(const std::string& taskId, const Given<std::string>& parentId, const Given<std::string>& afterId,
    const Given<std::string>& beforeId) const {
    JSONObject args{{"task_id", JSONValue(taskId)}};
    putGiven(args, "parent_id", parentId);
    putGiven(args, "after_id", afterId);
    putGiven(args, "before_id", beforeId);
    single(MutationVerb::taskMove, std::move(args));
}

void Actions::completeTask(const std::string& taskId, bool cancelWakes, bool unpin) const {
    // One calendar serves both the day and the zone, so "today" cannot belong to a different zone
    // than the "tz" sent with it.
    const auto calendar = sources_.calendar();
    JSONObject args{{"task_id", JSONValue(taskId)}, {"today", JSONValue(Snooze::todayYmd(sources_.nowMs(), calendar))},
        {"tz", JSONValue(calendar.timeZoneId)}};
    if (cancelWakes) args.insert_or_assign("cancel_wakes", JSONValue(true));
    withUnpin(MutationVerb::taskComplete, std::move(args), taskId, unpin);
}

void Actions::reopenTask(const std::string& taskId) const {
    single(MutationVerb::taskReopen, JSONObject{{"task_id", JSONValue(taskId)}});
}

void Actions::pinTask(const std::string& taskId, bool pinned) const {
    single(MutationVerb::taskPin, JSONObject{{"task_id", JSONValue(taskId)}, {"pinned", JSONValue(pinned)}});
}

void Actions::deleteTask(const std::string& taskId) const {
    single(MutationVerb::taskDelete, JSONObject{{"task_id", JSONValue(taskId)}});
}

void Actions::touchTask(const std::string& taskId) const {
    single(MutationVerb::taskTouch, JSONObject{{"task_id", JSONValue(taskId)}});
}

void Actions::readTask(const std::string& taskId, std::int64_t through) const {
    single(MutationVerb::taskRead, JSONObject{{"task_id", JSONValue(taskId)}, {"through", JSONValue(through)}});
}

void Actions::readTasks(const std::map<std::string, std::int64_t>& throughByTask, std::function<void()> written) const {
    // With nothing to mark, nothing is queued and written is not called, so a caller must not wait
    // for it in that case.
    if (throughByTask.empty()) return;
    std::vector<Pair> pairs;
    for (const auto& [task, through] : throughByTask)
        pairs.emplace_back(
            MutationVerb::taskRead, JSONObject{{"task_id", JSONValue(task)}, {"through", JSONValue(through)}});
    // The reads go in one batch in task id order, the order of the map, and written runs once
    // after the whole batch.
    list(std::move(pairs), std::move(written));
}

// Returns the job id at once, before any work on the title is done. Without a model the key is
// left out.
std::string Actions::requestRetitle(const std::string& taskId, const std::optional<std::string>& model) const {
    const std::string jobId = sources_.newUlid();
    JSONObject args{{"task_id", JSONValue(taskId)}, {"job_id", JSONValue(jobId)}};
    if (model) args.insert_or_assign("model", JSONValue(*model));
    single(MutationVerb::taskRetitle, std::move(args));
    return jobId;
}

// ---- board prioritizing -----------------------------------------------------------------------

std::string Actions::requestPrioritize(const std::optional<std::string>& model) const {
    const std::string jobId = sources_.newUlid();
    JSONObject args{{"job_id", JSONValue(jobId)}};
    if (model) args.insert_or_assign("model", JSONValue(*model));
    single(MutationVerb::boardPrioritize, std::move(args));
    return jobId;
}

// Takes the id that requestPrioritize returned for the run to be undone.
void Actions::undoPrioritize(const std::string& jobId) const {
    single(MutationVerb::boardPrioritizeUndo, JSONObject{{"job_id", JSONValue(jobId)}});
}

// ---- attachments, links and shares ------------------------------------------------------------

void Actions::addAttachment(const std::string& taskId, const Attachment& attachment) const {
    auto form = storedForm(attachment);
    // An attachment without a stored form queues nothing.
    if (!form) return;
    single(MutationVerb::attachmentAdd, JSONObject{{"task_id", JSONValue(taskId)}, {"attachment", std::move(*form)}});
}

void Actions::removeAttachment(const std::string& taskId, const Attachment& attachment) const {
    JSONObject args{{"task_id", JSONValue(taskId)}, {"attachment_id", JSONValue(attachment.id)}};
    // The file goes only once the removal is journaled, and only from the path the documents give this
    // task's attachment: a path another editor wrote could name any file of the account.
    std::function<void()> deleteBlob;
    // When the callback is empty or the path is not this attachment's own, the removal is still
    // queued but no file is deleted.
    if (deleteAttachmentBlob_ && isOwnAttachmentPath(attachment.path, taskId, attachment.id)) {
        // Copies the callback and the path, because the job may run on after the attachment
        // reference has become invalid.
        deleteBlob = [remove = deleteAttachmentBlob_, path = attachment.path] { remove(path); };
    }
    // A job of its own because single has no step after queuing. If enqueue throws, the line after
    // it is skipped and the file stays, so a document that still lists the attachment keeps its
    // file.
    startJob([](Outbox& o, JSONObject a, std::function<void()> after) -> Task<void> {
        co_await o.enqueue(MutationVerb::attachmentRemove, std::move(a), std::nullopt);
        if (after) after();
    }(*outbox_, std::move(args), std::move(deleteBlob)));
}

std::string Actions::addLink(
    const std::string& taskId, const std::string& url, const std::optional<std::string>& title) const {
    const std::string id = sources_.newUlid();
    if (auto form = storedForm(Link{id, url, title, LinkKind::reference}))
        single(MutationVerb::linkAdd, JSONObject{{"task_id", JSONValue(taskId)}, {"link", std::move(*form)}});
    return id;
}

void Actions::removeLink(const std::string& taskId, const std::string& linkId) const {
    single(MutationVerb::linkRemove, JSONObject{{"task_id", JSONValue(taskId)}, {"link_id", JSONValue(linkId)}});
}

// The token, and for a sealed share the secret, are made here and returned so that the caller can
// build the link without waiting for the queue. An unsealed share sends no "key" and returns none
// as its second part.
std::pair<std::string, std::optional<std::string>> Actions::enableShare(const std::string& taskId, bool sealed) const {
    const std::string token = sources_.newShareToken();
    JSONObject args{{"task_id", JSONValue(taskId)}, {"token", JSONValue(token)}};
    std::optional<std::string> secret;
    if (sealed) {
        secret = sources_.newShareSecret();
        args.insert_or_assign("key", JSONValue(*secret));
    }
    single(MutationVerb::shareEnable, std::move(args));
    return {token, secret};
}

// Uses the shareEnable verb with the share's existing token, so no new link arises. A missing
// title is sent as null and not left out, which sets it apart from a call that does not touch the
// preview.
void Actions::setSharePreview(
    const std::string& taskId, const std::string& token, const std::optional<std::string>& title) const {
    single(MutationVerb::shareEnable,
        JSONObject{{"task_id", JSONValue(taskId)}, {"token", JSONValue(token)}, {"preview_title", textOrNull(title)}});
}

// Sends only the edit flag beside the token; the preview title and key are left out, not sent as
// null.
void Actions::setShareEdit(const std::string& taskId, const std::string& token, bool edit) const {
    single(MutationVerb::shareEnable,
        JSONObject{{"task_id", JSONValue(taskId)}, {"token", JSONValue(token)}, {"edit", JSONValue(edit)}});
}

void Actions::disableShare(const std::string& taskId) const {
    single(MutationVerb::shareDisable, JSONObject{{"task_id", JSONValue(taskId)}});
}

// ---- chat items -------------------------------------------------------------------------------

void Actions::undoMemory(const ItemDoc& item, const std::string& taskId, const std::string& runId) const {
    auto args = MemoryLine::undoArgs(item, taskId, runId);
    // When the item yields no undo arguments, nothing is queued.
    if (!args) return;
    single(MutationVerb::memoryUpdate, std::move(*args));
}

// The draft is named by its place, the task, run and sequence number, and its text is not sent.
void Actions::markDraftSent(const ItemDoc& item, const std::string& taskId, const std::string& runId) const {
    single(MutationVerb::draftSent,
        JSONObject{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"seq", JSONValue(item.seq)}});
}

void Actions::chatPicture(const JSONObject& args) const { single(MutationVerb::chatPicture, args); }

// ---- runs, messages and commands --------------------------------------------------------------

std::string Actions::startRun(const std::string& taskId, const std::string& text,
    const std::optional<std::string>& model, const std::optional<std::string>& resumeSessionId,
    const std::vector<MsgImage>& images, const std::vector<MsgFile>& files, const std::optional<MessageVia>& via,
    std::optional<std::int64_t> intentTs, const std::optional<std::string>& effort) const {
    // The run id is made here and returned, so messages, approvals and stop requests can name the
    // run straight away.
    const std::string runId = sources_.newUlid();
    // resume_session_id, images and files are present in every start, as null or empty arrays when
    // unused, while model and effort are added only when given.
    JSONObject args{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"text", JSONValue(text)},
        {"resume_session_id", textOrNull(resumeSessionId)}, {"images", listOrEmpty(images)},
        {"files", listOrEmpty(files)}};
    if (model) args.insert_or_assign("model", JSONValue(*model));
    addEffort(args, effort);
    // Writes its fields straight into args, so it has to come before args are moved into the
    // mutation.
    if (via) via->write(args);
    single(MutationVerb::agentStart, std::move(args), intentTs);
    return runId;
}

// Adds to a run that already has an id, so it returns nothing and, unlike startRun, sends no
// resume_session_id.
void Actions::sendMessage(const std::string& taskId, const std::string& runId, const std::string& text,
    const std::optional<std::string>& model, const std::vector<MsgImage>& images, const std::vector<MsgFile>& files,
    const std::optional<MessageVia>& via, std::optional<std::int64_t> intentTs,
    const std::optional<std::string>& effort) const {
    JSONObject args{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"text", JSONValue(text)},
        {"images", listOrEmpty(images)}, {"files", listOrEmpty(files)}};
    if (model) args.insert_or_assign("model", JSONValue(*model));
    addEffort(args, effort);
    if (via) via->write(args);
    single(MutationVerb::agentMessage, std::move(args), intentTs);
}

void Actions::stopRun(const std::string& taskId, const std::optional<std::string>& runId) const {
    JSONObject args{{"task_id", JSONValue(taskId)}};
    // An empty run id is treated like a missing one: the key is left out, and the request names
    // only the task.
    if (runId && !runId->empty()) args.insert_or_assign("run_id", JSONValue(*runId));
    single(MutationVerb::agentStop, std::move(args));
}

void Actions::stopBackground(
    const std::string& taskId, const std::string& runId, const std::vector<std::string>& ids) const {
    // An empty list means nothing to stop, so no mutation is queued.
    if (ids.empty()) return;
    single(MutationVerb::agentStopBackground,
        JSONObject{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"ids", stringArray(ids)}});
}

void Actions::decideApproval(const std::string& taskId, const std::string& runId, std::int64_t seq,
    const std::string& decision, const std::optional<std::string>& reason, bool forTask) const {
    JSONObject args{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"seq", JSONValue(seq)},
        {"decision", JSONValue(decision)}};
    if (reason) args.insert_or_assign("reason", JSONValue(*reason));
    // The scope is sent only for a decision on the whole task; without it the arguments point at
    // the one request with this sequence number.
    if (forTask) args.insert_or_assign("scope", JSONValue("task"));
    single(MutationVerb::approvalDecide, std::move(args));
}

void Actions::answerQuestion(
    const std::string& taskId, const std::string& runId, std::int64_t seq, const std::string& answer) const {
    single(MutationVerb::questionAnswer,
        JSONObject{{"task_id", JSONValue(taskId)}, {"run_id", JSONValue(runId)}, {"seq", JSONValue(seq)},
            {"answer", JSONValue(answer)}});
}

// The run id, sequence number and block record where in the chat the command came from, beside its
// text. The returned id is the one stopCommand needs.
std::string Actions::runCommand(
    const std::string& taskId, const CommandSource& source, const std::string& command) const {
    const std::string commandId = sources_.newUlid();
    single(MutationVerb::commandRun,
        JSONObject{{"task_id", JSONValue(taskId)}, {"command_id", JSONValue(commandId)},
            {"run_id", JSONValue(source.run_id)}, {"seq", JSONValue(source.seq)}, {"block", JSONValue(source.block)},
            {"command", JSONValue(command)}});
    return commandId;
}

void Actions::stopCommand(const std::string& taskId, const std::string& commandId) const {
    single(MutationVerb::commandStop, JSONObject{{"task_id", JSONValue(taskId)}, {"command_id", JSONValue(commandId)}});
}

// Returns a task instead of starting a job, so the caller can wait until the starters are queued
// and sees a failure. The list is taken by value because the coroutine's frame must own it across
// suspension.
Task<void> Actions::createStarters(std::vector<OnboardingStarter> starters) const {
    std::vector<Pair> pairs;
    for (const auto& s : starters)
        pairs.emplace_back(MutationVerb::taskCreate,
            JSONObject{{"task",
                JSONValue(JSONObject{
                    {"id", JSONValue(s.taskId)}, {"title", JSONValue(s.title)}, {"parent_id", JSONValue::null()}})}});
    Outbox& outbox = *outbox_;
    co_await outbox.enqueueAll(std::move(pairs));
}

// Queues runs for starters whose tasks createStarters queues, under the same task ids, so that
// batch belongs before this one. The starter's title is sent as the message text.
Task<void> Actions::startStarters(std::vector<OnboardingStarter> starters, std::optional<std::string> model) const {
    std::vector<Pair> pairs;
    for (const auto& s : starters) {
        // Both are needed: a starter that does not run by itself, or has no run id prepared, is
        // passed over.
        if (!s.autoRun || !s.runId) continue;
        JSONObject args{{"task_id", JSONValue(s.taskId)}, {"run_id", JSONValue(*s.runId)}, {"text", JSONValue(s.title)},
            {"resume_session_id", JSONValue::null()}, {"images", JSONValue(JSONArray{})},
            {"files", JSONValue(JSONArray{})}};
        if (model) args.insert_or_assign("model", JSONValue(*model));
        if (s.brief) args.insert_or_assign("brief", JSONValue(*s.brief));
        pairs.emplace_back(MutationVerb::agentStart, std::move(args));
    }
    // No starter qualified, so the outbox is not called with an empty batch.
    if (pairs.empty()) co_return;
    Outbox& outbox = *outbox_;
    co_await outbox.enqueueAll(std::move(pairs));
}

// ---- wakes, snooze and mode -------------------------------------------------------------------

JSONObject Actions::wakeObject(const WakeOps::Input& input) {
    JSONObject wake{{"id", JSONValue(input.id)}, {"agent", JSONValue(input.agent)}};
    if (input.at) wake.insert_or_assign("at", JSONValue(*input.at));
    if (input.day) wake.insert_or_assign("day", JSONValue(*input.day));
    if (input.time) wake.insert_or_assign("time", JSONValue(*input.time));
    if (input.repeat)
        if (auto form = storedForm(*input.repeat)) wake.insert_or_assign("repeat", std::move(*form));
    if (!input.reason.empty()) wake.insert_or_assign("reason", JSONValue(input.reason));
    if (!input.note.empty()) wake.insert_or_assign("note", JSONValue(input.note));
    return wake;
}

// A field that is absent from the change stays absent, which means leave it as it is. The time,
// day and repeat carry a second level: given but empty is written as null. Clearing a day thus
// sends "day" as null, while not mentioning it sends no key.
JSONObject Actions::changeObject(const WakeOps::Change& change) {
    JSONObject out;
    if (change.at) out.insert_or_assign("at", *change.at ? JSONValue(**change.at) : JSONValue::null());
    if (change.day) out.insert_or_assign("day", textOrNull(*change.day));
    if (change.time) out.insert_or_assign("time", JSONValue(*change.time));
    if (change.repeat) {
        std::optional<JSONValue> form;
        if (*change.repeat) form = storedForm(**change.repeat);
        out.insert_or_assign("repeat", form ? std::move(*form) : JSONValue::null());
    }
    // Unlike in wakeObject, an empty text is sent when it was given, since here it is a change to
    // be made.
    if (change.reason) out.insert_or_assign("reason", JSONValue(*change.reason));
    if (change.note) out.insert_or_assign("note", JSONValue(*change.note));
    if (change.agent) out.insert_or_assign("agent", JSONValue(*change.agent));
    return out;
}

void Actions::addWake(const std::string& taskId, const WakeOps::Input& input) const {
    queueWithHints(MutationVerb::wakeAdd,
        JSONObject{{"task_id", JSONValue(taskId)}, {"wake", JSONValue(wakeObject(input))}, {"tz", JSONValue(zone())}},
        taskId);
}

void Actions::addWakeAndSnooze(const std::string& taskId, const WakeOps::Input& input) const {
    // Read once so that the wake and the snooze carry the same zone even if the device's zone
    // changes in between.
    const std::string tz = zone();
    // Goes along as the companion and is queued right after the wakeAdd in the same batch.
    Pair snooze{MutationVerb::taskMode,
        JSONObject{{"task_id", JSONValue(taskId)}, {"mode", JSONValue("snoozed")}, {"tz", JSONValue(tz)}}};
    queueWithHints(MutationVerb::wakeAdd,
        JSONObject{{"task_id", JSONValue(taskId)}, {"wake", JSONValue(wakeObject(input))}, {"tz", JSONValue(tz)}},
        taskId, std::move(snooze));
}

void Actions::editWake(const std::string& taskId, const std::string& wakeId, const WakeOps::Change& change) const {
    queueWithHints(MutationVerb::wakeEdit,
        JSONObject{{"task_id", JSONValue(taskId)}, {"wake_id", JSONValue(wakeId)},
            {"change", JSONValue(changeObject(change))}, {"tz", JSONValue(zone())}},
        taskId);
}

void Actions::removeWakes(const std::string& taskId, const std::vector<std::string>& wakeIds) const {
    // An empty list does nothing; it must not be taken for a request to remove everything, which
    // clearWakes sends with "all".
    if (wakeIds.empty()) return;
    queueWithHints(MutationVerb::wakeRemove,
        JSONObject{{"task_id", JSONValue(taskId)}, {"wake_ids", stringArray(wakeIds)}}, taskId);
}

void Actions::clearWakes(const std::string& taskId) const {
    queueWithHints(
        MutationVerb::wakeRemove, JSONObject{{"task_id", JSONValue(taskId)}, {"all", JSONValue(true)}}, taskId);
}

void Actions::skipWake(const std::string& taskId, const std::string& wakeId) const {
    queueWithHints(MutationVerb::wakeSkip,
        JSONObject{{"task_id", JSONValue(taskId)}, {"wake_id", JSONValue(wakeId)}, {"tz", JSONValue(zone())}}, taskId);
}

void Actions::wakeNow(const std::string& taskId, const std::string& wakeId) const {
    queueWithHints(
        MutationVerb::wakeNow, JSONObject{{"task_id", JSONValue(taskId)}, {"wake_id", JSONValue(wakeId)}}, taskId);
}

// Goes through single, so unlike removeWakes it works out no seal hints.
void Actions::wakeCancel(const std::string& taskId, const std::string& wakeId) const {
    single(MutationVerb::wakeCancel, JSONObject{{"task_id", JSONValue(taskId)}, {"wake_id", JSONValue(wakeId)}});
}

void Actions::wakeUp(const std::string& taskId) const {
    single(MutationVerb::taskWakeUp, JSONObject{{"task_id", JSONValue(taskId)}});
}

void Actions::snoozeUntil(const std::string& taskId, const std::string& day) const {
    single(MutationVerb::taskSnooze,
        JSONObject{{"task_id", JSONValue(taskId)}, {"day", JSONValue(day)}, {"tz", JSONValue(zone())}});
}

// When unpin is set, the pin removal is queued ahead of the mode change in one batch.
void Actions::setMode(const std::string& taskId, const std::string& mode, bool unpin) const {
    withUnpin(MutationVerb::taskMode,
        JSONObject{{"task_id", JSONValue(taskId)}, {"mode", JSONValue(mode)}, {"tz", JSONValue(zone())}}, taskId,
        unpin);
}

// ---- settings ---------------------------------------------------------------------------------

void Actions::setEmailNotifications(bool on) const {
    single(MutationVerb::settingsPatch, JSONObject{{"email_notifications", JSONValue(on)}});
}

void Actions::setPermissionPolicy(PermissionPolicy policy) const {
    // The same value goes into the settings patch and the seal hint, so the two cannot disagree.
    const JSONValue raw(std::string(toString(policy)));
    JSONObject patch{{"permission_policy", raw}};
    auto companion = sealSetArgs(JSONObject{{std::string(SealHint::permissionPolicyKey), raw}}, std::nullopt);
    // With sealing off there is no companion, and the patch goes alone.
    if (!companion) return single(MutationVerb::settingsPatch, std::move(patch));
    std::vector<Pair> pairs;
    pairs.emplace_back(MutationVerb::settingsPatch, std::move(patch));
    pairs.emplace_back(MutationVerb::sealSet, std::move(*companion));
    list(std::move(pairs));
}

void Actions::setMacToolsOff(const std::map<std::string, std::vector<std::string>>& offByHost) const {
    if (offByHost.empty()) return;
    JSONObject off, hints;
    // Each host gets the plain name list in the patch and a hint under its own key. A host with an
    // empty list is still sent, as an empty array, so that its tools can all be switched back on.
    for (const auto& [host, names] : offByHost) {
        off.insert_or_assign(host, stringArray(names));
        hints.insert_or_assign(SealHint::macToolsOffKey(host), SealHint::macToolsOffValue(names));
    }
    JSONObject patch{{"mac_tools_off", JSONValue(std::move(off))}};
    auto companion = sealSetArgs(hints, std::nullopt);
    if (!companion) return single(MutationVerb::settingsPatch, std::move(patch));
    // The patch comes first and the seal for the same hosts follows in one batch.
    std::vector<Pair> pairs;
    pairs.emplace_back(MutationVerb::settingsPatch, std::move(patch));
    pairs.emplace_back(MutationVerb::sealSet, std::move(*companion));
    list(std::move(pairs));
}

void Actions::setPrioritizeOptions(bool subtasks, std::optional<std::int64_t> target) const {
    // Both options are sent together, with a missing target as null, so a call replaces the pair
    // and cannot change one alone.
    single(MutationVerb::settingsPatch,
        JSONObject{{"prioritize_options",
            JSONValue(JSONObject{
                {"subtasks", JSONValue(subtasks)}, {"target", target ? JSONValue(*target) : JSONValue::null()}})}});
}

void Actions::setSpeakPrefs(const SpeakPrefs& prefs) const {
    single(MutationVerb::settingsPatch,
        JSONObject{{"speak",
            JSONValue(JSONObject{
                {"depth", JSONValue(std::string(toString(prefs.depth)))}, {"speed", JSONValue(prefs.speed)}})}});
}

// Has no settings patch to go with it: the sealSet is the whole action, and while sealing is off
// nothing is queued.
void Actions::sealHostedTool(const std::string& toolId, bool on) const {
    auto args = sealSetArgs(JSONObject{{SealHint::hostedToolKey(toolId), JSONValue(on)}}, std::nullopt);
    if (!args) return;
    single(MutationVerb::sealSet, std::move(*args));
}

}  // namespace quillmere::core
