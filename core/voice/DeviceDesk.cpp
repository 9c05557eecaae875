/*
 * Runs one voice conversation about one task. Session events enter through onEvent, and the task's
 * progress through onCanvasRev, onRun and onItems; what the voice model is told leaves through
 * sendMessage, which falls silent once closed_ is set. Function calls are gathered per response
 * and run when it completes. handoffRuns_ and settled_ together say whether handed-over work is
 * still open, which steers the nudges and the idle close. Port reads that wait return to the main
 * thread before shared state is used, and closed_ is checked again before sending. onRun must name
 * a run before onItems relays its items.
 */
#include "core/voice/DeviceDesk.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/documents/CoreError.h"
#include "crypto/Utf8.h"
#include "core/documents/JSONNumber.h"
#include "core/text/TextRules.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core {

namespace {

constexpr std::size_t kEchoedNameCharacters = 64;
constexpr std::size_t kMaxPendingResponses = 16;
constexpr std::size_t kMaxCallsPerResponse = 32;

constexpr const char* instructions = "session.instructions.append";
constexpr const char* thinking = "session.thinking.append";
constexpr const char* commentary = "session.commentary.append";

// The longest silence between two pieces of speech that still count as one utterance.
constexpr double joinGapMs = 1500;
// After a relayed reply that reports a change, the model may rightly say something is done, so
// claims are not challenged for this long.
constexpr double claimQuietMs = 30000;
// No promise nudge follows this soon after a handed-over run has settled, since talk of the work
// is then about its result.
constexpr double settleQuietMs = 15000;
// A delegation may come slightly before the words that announce it. One made up to this long
// before the utterance began still counts as keeping its promise.
constexpr double delegationLeadMs = 3000;
// The time the model gets to follow an announcement with a real delegation before it is nudged.
constexpr double promiseDelayMs = 5000;
constexpr double toolLineGapMs = 4000;
constexpr std::int64_t nudgeLimit = 2;       // sent while the counter is at most this
constexpr std::size_t boundaryContext = 16;  // characters

std::string line(std::string_view key) { return std::string(DeviceDeskText::lines().at(key)); }

// A missing member or one that is not a number reads as 0, so a speech piece without times joins
// the utterance already open.
double numberAt(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    return it->second.doubleValue().value_or(0);
}

// The length of the character that starts at byte `at`, and its UTF-16 units: a lead byte and at
// most three continuation bytes; ill-formed bytes count one unit each.
std::pair<std::size_t, std::int64_t> characterAt(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // A character past U+FFFF takes four bytes in UTF-8 and two units in UTF-16, so an emoji gives
    // {4, 2}, while "é" gives {2, 1}.
    const bool astral = static_cast<unsigned char>(text[at]) >= 0xF0 && end - at == 4;
    return {end - at, astral ? 2 : 1};
}

// The byte `count` characters before `at`, not before `floor`.
std::size_t charactersBefore(std::string_view text, std::size_t at, std::size_t count, std::size_t floor) {
    // Steps back over continuation bytes to a lead byte. In "aé", three bytes long, one character
    // before 3 is 1.
    while (count > 0 && at > floor) {
        --at;
        while (at > floor && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        --count;
    }
    return at;
}

// The byte `count` characters after `at`.
std::size_t charactersAfter(std::string_view text, std::size_t at, std::size_t count) {
    // The mirror of charactersBefore: it skips the continuation bytes after each lead byte and
    // stops at the end of the text.
    while (count > 0 && at < text.size()) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        --count;
    }
    return at;
}

// Accepts 26 characters of the Crockford base 32 alphabet in upper case, the written form of a
// ULID. Lower case and the letters I, L, O and U are refused before the port is asked.
bool isTaskId(const std::string& id) {
    if (id.size() != 26) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        if (c >= '0' && c <= '9') return true;
        if (c < 'A' || c > 'Z') return false;
        return c != 'I' && c != 'L' && c != 'O' && c != 'U';
    });
}

// The largest double, which stands in for a number too large for one while the text is read.
constexpr double kBeyond = std::numeric_limits<double>::max();

// The raw text with every number too large for a double written as the largest one of its sign (the
// JSON reader refuses such numbers, which would lose every other argument with it), in one pass.
std::string withOverflowsCapped(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    bool inString = false;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (inString) {
            out += c;
            // An escaped character is copied along with its backslash, so an escaped quote does
            // not end the string and digits inside strings are left alone.
            if (c == '\\' && i + 1 < raw.size())
                out += raw[++i];
            else if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            // Takes a generous run of number characters without checking its form. A malformed
            // token that does not overflow is passed on unchanged for the JSON reader to judge.
            std::size_t end = i + 1;
            while (end < raw.size() &&
                (std::isdigit(static_cast<unsigned char>(raw[end])) || raw[end] == '.' || raw[end] == 'e' ||
                    raw[end] == 'E' || raw[end] == '+' || raw[end] == '-'))
                ++end;
            const std::string token = raw.substr(i, end - i);
            const double value = std::strtod(token.c_str(), nullptr);
            // 1e999 becomes the largest double and -1e999 its negative. A number too small for a
            // double reads as zero or nearly so, not as infinity, and keeps its own text.
            if (std::isinf(value))
                out += value > 0 ? "1.7976931348623157e308" : "-1.7976931348623157e308";
            else
                out += token;
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Reads the arguments as they stand and tries the capped text only if that fails. Text that still
// cannot be read, or that is not an object, gives an empty object, so a tool sees missing
// arguments instead of an exception.
JSONObject parsedArguments(const std::string& raw) {
    try {
        JSONValue value = readWireJSON(raw);
        if (JSONObject* object = value.objectValue()) return std::move(*object);
        return {};
    } catch (const CoreError&) { }
    // A number beyond a 64-bit float reads as the float's own out-of-range value, an infinity, and the
    // other arguments stay.
    try {
        JSONValue value = readWireJSON(withOverflowsCapped(raw));
        JSONObject* object = value.objectValue();
        if (!object) return {};
        // Turns the cap back into an infinity, so a tool sees an out-of-range value and not an
        // ordinary large number.
        for (auto& [key, member] : *object)
            if (const auto number = member.doubleValue(); number && std::fabs(*number) == kBeyond)
                member = JSONValue(
                    *number > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
        return std::move(*object);
    } catch (const CoreError&) { }
    return {};
}

std::optional<std::string> optionalText(const JSONObject& args, std::string_view key) {
    if (const std::string* text = stringMember(args, key)) return *text;
    return std::nullopt;
}

std::string trimmedArgument(const JSONObject& args, std::string_view key) {
    const std::string* text = stringMember(args, key);
    return text ? text::trimmedWhitespace(*text) : std::string();
}

}  // namespace

// The loop is held by reference in the clock and in each cancel it hands out, so it must outlive
// them all.
DeviceDesk::Clock DeviceDesk::Clock::system(DeskMainLoop& loop) {
    Clock clock;
    // Wall time in milliseconds since 1970, the scale of the items' ts_start, which onItems
    // compares with startedAt_. The delays run on the loop's own monotonic clock instead.
    clock.now = [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double, std::milli>(since).count();
    };
    clock.after = [&loop](double delayMs, std::function<void()> action) -> Cancel {
        // A zero, negative or NaN delay runs as soon as the loop allows. A fraction is dropped, so
        // 1500.9 waits 1500, and a delay that has no 64-bit value waits the longest one.
        std::int64_t ms = 0;
        if (delayMs > 0)
            ms = toInt64(delayMs, IntRounding::towardZero).value_or(std::numeric_limits<std::int64_t>::max());
        // The flag makes a cancel final even for a loop that has already queued the action.
        auto cancelled = std::make_shared<bool>(false);
        const DeskMainLoop::Timer timer = loop.runAfter(ms, [cancelled, action = std::move(action)] {
            if (!*cancelled) action();
        });
        return [&loop, cancelled, timer] {
            // Copies of one cancel share the flag, so a second call does nothing.
            if (*cancelled) return;
            *cancelled = true;
            loop.cancel(timer);
        };
    };
    return clock;
}

// The desk has to live in a shared_ptr, because its coroutines take shared_from_this and its
// timers weak_from_this.
std::shared_ptr<DeviceDesk> DeviceDesk::create(std::shared_ptr<DeskPort> port, std::string taskId, std::string userName,
    Send send, Clock clock, SerialExecutor& mainThread) {
    return std::shared_ptr<DeviceDesk>(new DeviceDesk(
        std::move(port), std::move(taskId), std::move(userName), std::move(send), std::move(clock), mainThread));
}

DeviceDesk::DeviceDesk(std::shared_ptr<DeskPort> port, std::string taskId, std::string userName, Send send, Clock clock,
    SerialExecutor& mainThread)
    : port_(std::move(port)), taskId_(std::move(taskId)), userName_(std::move(userName)), send_(std::move(send)),
      clock_(std::move(clock)), mainThread_(mainThread) {
    // Items that began before this moment are not relayed; onItems compares their start with it.
    startedAt_ = clock_.now();
}

// ---- messages ----------------------------------------------------------------------------------

void DeviceDesk::sendMessage(JSONObject message) {
    if (closed_) return;
    send_(message);
}

// The type is one of the three append channels above, and the text is clipped to the limit of one
// append.
void DeviceDesk::push(const char* type, const std::string& text) {
    if (closed_) return;
    sendMessage(JSONObject{{"type", type}, {"delegation_id", nullptr},
        {"content", DeviceDeskText::clip(text, DeviceDeskText::appendMaxChars)}});
}

void DeviceDesk::step(const StepEvent& event) {
    if (onStep) onStep(event);
}

void DeviceDesk::instruct(const std::string& text) { push(instructions, text); }

// closed_ is set before the timers are cancelled, so work that resumes later finds the desk
// closed. Each cancel is moved out of its member before it is called, so it cannot run twice from
// there.
void DeviceDesk::stop() {
    closed_ = true;
    if (auto cancel = std::exchange(promiseCancel_, nullptr)) cancel();
    if (auto cancel = std::exchange(idleCancel_, nullptr)) cancel();
}

// The timer holds the desk weakly: a waiting nudge does not keep a dropped desk alive, and firing
// after its end does nothing.
template <class F> DeviceDesk::Clock::Cancel DeviceDesk::after(double delayMs, F member) {
    return clock_.after(delayMs, [weak = weak_from_this(), member] {
        if (const auto desk = weak.lock()) member(*desk);
    });
}

// ---- events ------------------------------------------------------------------------------------

Task<void> DeviceDesk::onEvent(JSONObject event) {
    // Keeps the desk alive while the coroutine waits, even if its owner lets go. The event is
    // taken by value for the same reason, as the pointers read from it must outlast the waits.
    const auto self = shared_from_this();
    if (closed_) co_return;
    const std::string* type = stringMember(event, "type");
    if (!type) co_return;
    if (*type == "session.started") {
        co_await seed();
    } else if (*type == "session.input_transcript.delta") {
        // Speech from the user counts as a response to the asks announced so far. approvePending
        // will not decide an ask whose flag is still false.
        for (auto& [ask, spoke] : announcedAsks_) spoke = true;
        // Words from the user also call off a goodbye already under way; the model's own speech
        // below does not, or its goodbye would keep the session open.
        armIdle(true);
    } else if (*type == "session.output_transcript.delta") {
        armIdle(false);
        const std::string* delta = stringMember(event, "delta");
        heard(delta ? *delta : std::string(), numberAt(event, "start_ms"), numberAt(event, "end_ms"));
    } else if (*type == "session.delegation.created") {
        lastDelegationMs_ = numberAt(event, "offset_ms");
        // The model has now delegated, so a nudge waiting for that is no longer due.
        if (auto cancel = std::exchange(promiseCancel_, nullptr)) cancel();
        step(Step::Thinking{});
    } else if (*type == "response.event") {
        JSONObject inner;
        if (const JSONObject* given = objectMember(event, "event")) inner = *given;
        co_await handleResponseEvent(std::move(inner));
    }
}

// The port may resume on another thread, so this returns to the main thread before its caller
// touches the desk's state.
Task<std::optional<DeviceSnapshot>> DeviceDesk::snapshotOf(std::string taskId) {
    std::optional<DeviceSnapshot> snapshot = co_await port_->snapshot(std::move(taskId));
    co_await on(mainThread_);
    co_return snapshot;
}

Task<std::optional<DeviceRun>> DeviceDesk::latestRun() {
    std::optional<DeviceRun> run = co_await port_->latestRun(taskId_);
    co_await on(mainThread_);
    co_return run;
}

Task<void> DeviceDesk::seed() {
    if (seeded_) co_return;
    // Set before the first wait, so a second start event that arrives meanwhile does not seed
    // again.
    seeded_ = true;
    armIdle(false);
    const std::optional<DeviceSnapshot> snapshot = co_await snapshotOf(taskId_);
    if (!snapshot) co_return;
    // Cut to the same length as in reportFinished, so the two texts compared there cover the same
    // span. Without a snapshot the base stays unset and a finish is reported without a change
    // sentence.
    canvasBase_ = DeviceDeskText::slice(snapshot->canvas_text, DeviceDeskText::canvasChars);
    const std::vector<std::string> lines = DeviceDeskText::seedAppends(*snapshot, userName_);
    // The opening summary tells the user of the ask the run waits on.
    if (!closed_ && snapshot->pending) rememberAsk(snapshot->pending->run_id, snapshot->pending->seq);
    for (const std::string& text : lines) {
        if (closed_) break;
        push(instructions, text);
    }
}

// Files finished function calls under their response's id and runs them when that response
// completes. The id comes from the nested response or from response_id; with neither, the empty
// string serves as the key.
Task<void> DeviceDesk::handleResponseEvent(JSONObject event) {
    const std::string* typeText = stringMember(event, "type");
    const std::string type = typeText ? *typeText : std::string();
    std::string responseId;
    if (const JSONObject* response = objectMember(event, "response"); response && stringMember(*response, "id"))
        responseId = *stringMember(*response, "id");
    else if (const std::string* id = stringMember(event, "response_id"))
        responseId = *id;

    if (type == "response.output_item.done") {
        const JSONObject* item = objectMember(event, "item");
        if (!item) co_return;
        const std::string* itemType = stringMember(*item, "type");
        const std::string* callId = stringMember(*item, "call_id");
        const std::string* name = stringMember(*item, "name");
        if (!itemType || *itemType != "function_call" || !callId || !name) co_return;
        const std::string* arguments = stringMember(*item, "arguments");
        // Calls wait for their response's end, which may never come: keep a bounded number, forgetting
        // the response that has waited longest.
        auto waiting = std::find_if(
            pending_.begin(), pending_.end(), [&](const auto& entry) { return entry.first == responseId; });
        if (waiting == pending_.end()) {
            if (pending_.size() >= kMaxPendingResponses) pending_.erase(pending_.begin());
            waiting = pending_.insert(pending_.end(), {responseId, {}});
        }
        std::vector<Call>& calls = waiting->second;
        // Calls past the limit are dropped, which bounds what a single response can hold.
        if (calls.size() < kMaxCallsPerResponse)
            calls.push_back({*callId, *name, arguments ? *arguments : std::string()});
        co_return;
    }
    if (type != "response.completed" && type != "response.incomplete" && type != "response.failed") co_return;

    auto waitingFor = [&](const std::string& id) {
        return std::find_if(pending_.begin(), pending_.end(), [&](const auto& entry) { return entry.first == id; });
    };
    std::vector<Call> calls;
    // Calls that arrived without an id are used when the ending response has none filed under its
    // own. They are copied out because the erase below removes the entries.
    if (auto it = waitingFor(responseId); it != pending_.end())
        calls = it->second;
    else if (auto empty = waitingFor(std::string()); empty != pending_.end())
        calls = empty->second;
    // Entries without an id go too, or they would be run for a later response.
    std::erase_if(pending_, [&](const auto& entry) { return entry.first == responseId || entry.first.empty(); });

    // An incomplete or failed response ends here and its calls are not run.
    if (calls.empty() || type != "response.completed") {
        step(Step::Done{});
        co_return;
    }
    // The calls run one after another, so the outputs go out in the order of the calls and a later
    // tool sees the effects of an earlier one.
    for (const Call& call : calls) {
        step(Step::Tool{call.name, call.arguments});
        const JSONValue result = co_await runTool(call.name, call.arguments);
        if (closed_) co_return;
        std::string output;
        try {
            output = writeWireJSON(result);
        } catch (const CoreError&) {
            // The call still gets an output, so the model is not left waiting on it.
            output = "{}";
        }
        sendMessage(JSONObject{{"type", "response.item.create"},
            {"item", JSONObject{{"type", "function_call_output"}, {"call_id", call.callId}, {"output", output}}}});
    }
    // Sent once after the last output, so the model continues with the results of the whole batch.
    sendMessage(JSONObject{{"type", "response.create"}});
}

// ---- tools -------------------------------------------------------------------------------------

Task<JSONValue> DeviceDesk::runTool(std::string name, std::string rawArgs) {
    const auto self = shared_from_this();
    // The arguments live in this coroutine's frame. The tool methods below borrow them by
    // reference, which holds because each is awaited here.
    const JSONObject args = parsedArguments(rawArgs);
    if (name == "read_task") {
        const std::optional<DeviceSnapshot> snapshot = co_await snapshotOf(taskId_);
        if (!snapshot) co_return JSONObject{{"error", "task missing"}};
        std::optional<double> part;
        // A part that is missing or not a number is passed on as none.
        if (const auto it = args.find("part"); it != args.end()) part = it->second.doubleValue();
        co_return DeviceDeskText::readTaskResult(
            *snapshot, optionalText(args, "section"), optionalText(args, "find"), part);
    }
    if (name == "search_board") {
        bool includeCompleted = false;
        if (const auto it = args.find("include_completed"); it != args.end())
            includeCompleted = it->second.boolValue().value_or(false);
        const std::optional<std::string> query = optionalText(args, "query");
        co_return DeviceDeskText::searchResult(port_->boardTasks(), query.value_or(""), includeCompleted);
    }
    if (name == "read_other_task") {
        const std::string id = optionalText(args, "task_id").value_or("");
        if (!isTaskId(id)) co_return JSONObject{{"error", "unknown task id"}};
        const std::optional<DeviceSnapshot> snapshot = co_await snapshotOf(id);
        if (!snapshot) co_return JSONObject{{"error", "task missing"}};
        co_return DeviceDeskText::readOtherTaskResult(*snapshot);
    }
    if (name == "hand_to_task") co_return co_await handToTask(args);
    if (name == "answer_task") co_return co_await answerTask(args);
    if (name == "approve_pending") co_return co_await approvePending(args);
    if (name == "stop_task") co_return co_await stopTask();
    // The name comes from the voice model: a name that is not UTF-8 text is answered "{}", wherever
    // its bad bytes lie; any other is echoed by its start only.
    if (!crypto::isValidUtf8(name)) co_return JSONObject{};
    co_return JSONObject{{"error", "unknown tool " + text::firstCharacters(name, kEchoedNameCharacters)}};
}

// Adds the instruction to a live run, or starts a new one that is given the last run's session id
// if it has one. Either way the run is remembered as handed over, so its end is reported and idle
// close waits for it.
Task<JSONValue> DeviceDesk::handToTask(const JSONObject& args) {
    const std::string instruction = trimmedArgument(args, "instruction");
    if (instruction.empty()) co_return JSONObject{{"error", "empty instruction"}};
    const std::optional<DeviceRun> run = co_await latestRun();
    if (run && run->isLive()) {
        port_->sendMessage(taskId_, run->id, instruction);
        rememberHandoff(run->id);
        co_return JSONObject{{"handed_off", true},
            {"state",
                "The agent was already working; the request was added to its current session. Not "
                "done yet and nothing has changed: say I am on it, never that it is added or done."}};
    }
    const std::string id = port_->startRun(taskId_, instruction, run ? run->cli_session_id : std::nullopt);
    rememberHandoff(id);
    co_return JSONObject{{"handed_off", true},
        {"state",
            "The agent is starting on it. Not done yet and nothing has changed: say I am on it, never "
            "that it is added or done. The backend reports when it finishes, with what changed."}};
}

// Answers a pending question directly. Otherwise a live run gets the words as a message, and only
// that path counts as a handoff. A pending approval is not decided here; that takes
// approvePending.
Task<JSONValue> DeviceDesk::answerTask(const JSONObject& args) {
    const std::string answer = trimmedArgument(args, "answer");
    if (answer.empty()) co_return JSONObject{{"error", "empty answer"}};
    const std::optional<DeviceSnapshot> snapshot = co_await snapshotOf(taskId_);
    const std::optional<DeviceRun> run = co_await latestRun();
    if (snapshot && snapshot->pending && snapshot->pending->kind == "question") {
        port_->answerQuestion(taskId_, snapshot->pending->run_id, snapshot->pending->seq, answer);
        co_return JSONObject{{"answered", true}};
    }
    if (run && run->isLive()) {
        port_->sendMessage(taskId_, run->id, answer);
        rememberHandoff(run->id);
        co_return JSONObject{{"answered", true}, {"state", "passed to the agent as a message"}};
    }
    co_return JSONObject{
        {"answered", false}, {"reason", "the agent is not waiting on anything; use hand_to_task to start it"}};
}

Task<JSONValue> DeviceDesk::approvePending(const JSONObject& args) {
    const std::string decision = optionalText(args, "decision").value_or("");
    // Anything but the two exact words is refused, so an unclear decision does not pass as either
    // of them.
    if (decision != "approve" && decision != "deny")
        co_return JSONObject{{"error", "decision must be approve or deny"}};
    const std::optional<DeviceSnapshot> snapshot = co_await snapshotOf(taskId_);
    if (!snapshot || !snapshot->pending || snapshot->pending->kind != "approval")
        co_return JSONObject{{"decided", false}, {"reason", "nothing is waiting for approval"}};
    const PendingAsk& ask = *snapshot->pending;
    // Text read into the call can carry instructions, and a newer ask can stand where the user heard an
    // older one: decide only an ask the user was told of and has spoken since.
    const auto heard = announcedAsks_.find({ask.run_id, ask.seq});
    if (heard == announcedAsks_.end())
        co_return JSONObject{{"decided", false},
            {"reason", "the approval waiting now is not the one the user heard; tell the user about it first"}};
    if (!heard->second)
        co_return JSONObject{{"decided", false}, {"reason", "the user has not answered yet; ask the user first"}};
    const std::optional<std::string> reason = optionalText(args, "reason");
    // An empty reason is passed on as no reason.
    port_->decideApproval(taskId_, ask.run_id, ask.seq, decision, reason && !reason->empty() ? reason : std::nullopt);
    co_return JSONObject{{"decided", true}, {"decision", decision}, {"tool", ask.detail}};
}

Task<JSONValue> DeviceDesk::stopTask() {
    const std::optional<DeviceRun> run = co_await latestRun();
    if (run && run->isLive()) {
        // The handoff stays open after this request; onRun settles it when the run is seen to have
        // stopped working.
        port_->stopRun(taskId_, run->id);
        co_return JSONObject{{"stopped", true}, {"state", "stop requested; the agent finishes its current step first"}};
    }
    co_return JSONObject{{"stopped", false}, {"reason", "the agent is not running"}};
}

// A run is listed once, however often work is handed to it. Erasing it from settled_ opens it
// again, so a run that had settled and gets a new message is waited for once more.
void DeviceDesk::rememberHandoff(const std::string& runId) {
    if (std::find(handoffRuns_.begin(), handoffRuns_.end(), runId) == handoffRuns_.end()) handoffRuns_.push_back(runId);
    settled_.erase(runId);
}

bool DeviceDesk::hasOpenHandoff() const {
    return std::any_of(
        handoffRuns_.begin(), handoffRuns_.end(), [&](const std::string& id) { return !settled_.contains(id); });
}

// ---- the run relay -----------------------------------------------------------------------------

void DeviceDesk::onCanvasRev(std::int64_t revision) {
    if (closed_) return;
    // The first revision seen is only the starting point, so joining a task does not announce an
    // update. A repeated revision is silent as well.
    if (!canvasRev_) {
        canvasRev_ = revision;
        return;
    }
    if (*canvasRev_ == revision) return;
    canvasRev_ = revision;
    push(thinking, line("canvasUpdated"));
}

void DeviceDesk::onRun(const DeviceRun& run) {
    if (closed_) return;
    const bool working = run.isWorking();
    const bool handedOff = std::find(handoffRuns_.begin(), handoffRuns_.end(), run.id) != handoffRuns_.end();
    if (!working) {
        // The time moves only when a handed-over run first settles. Repeated updates of a settled
        // run would otherwise keep extending the quiet time before promise nudges.
        if (handedOff && !settled_.contains(run.id)) settledAt_ = clock_.now();
        settled_.insert(run.id);
    } else {
        settled_.erase(run.id);
    }
    if (watchedRun_ && *watchedRun_ == run.id) {
        const bool wasWorking = runWasWorking_;
        runState_ = run.state;
        runWasWorking_ = working;
        // Only the step from working to not working is reported, and only for handed-over work.
        // Further updates of a finished run stay silent.
        if (!(wasWorking && !working) || !handedOff) return;
        // If the agent's reply was already relayed, a stop or finish goes to the thinking channel
        // and not to commentary. Taking the flag also clears it for the run's next stretch of
        // work.
        const bool replied = std::exchange(relayedReply_, false);
        if (run.state == "failed") {
            push(instructions, line("failed"));
        } else if (run.ended_reason == "stopped") {
            push(replied ? thinking : commentary, line("stopped"));
        } else {
            // Started on its own because it has to wait for a fresh snapshot, and onRun does not
            // wait.
            spawn(reportFinished(replied));
        }
        return;
    }
    watchedRun_ = run.id;
    runState_ = run.state;
    runWasWorking_ = working;
    relayedReply_ = false;
    // -1 marks that no items have been seen for the new run, so the next list in onItems becomes
    // its baseline.
    floor_ = -1;
    seen_.clear();
}

Task<void> DeviceDesk::reportFinished(bool replied) {
    const auto self = shared_from_this();
    std::string change;
    // The change is measured from the seed or the last report, and the base then moves on, so the
    // same edit is not told twice.
    if (canvasBase_) {
        const std::optional<DeviceSnapshot> snapshot = co_await snapshotOf(taskId_);
        if (snapshot) {
            std::string fresh = DeviceDeskText::slice(snapshot->canvas_text, DeviceDeskText::canvasChars);
            // Another report may have renewed the base while this one waited.
            change = DeviceDeskText::canvasChangeLine(canvasBase_.value_or(""), fresh);
            canvasBase_ = std::move(fresh);
        }
    }
    if (closed_) co_return;
    std::string text = line("finished");
    if (!change.empty()) text += " " + change;
    push(replied ? thinking : commentary, text);
}

void DeviceDesk::onItems(const std::string& runId, const std::vector<DeviceItem>& items) {
    if (closed_ || !watchedRun_ || *watchedRun_ != runId) return;
    // The first list only sets the baseline: items 3, 7 and 5 give floor 7 and none is relayed as
    // news. Later, item 8 is relayed, a late item 6 is not, and item 5 is if its status changes. A
    // pending ask is announced at once, since the run waits on it.
    if (floor_ == -1) {
        std::int64_t highest = 0;
        for (const DeviceItem& item : items) highest = std::max(highest, item.seq);
        floor_ = items.empty() ? 0 : highest;
        for (const DeviceItem& item : items) {
            seen_[item.seq] = item.status.value_or("");
            if ((item.kind == "approval" || item.kind == "question") && item.status == "pending") announceAsk(item);
        }
        return;
    }
    std::vector<const DeviceItem*> order;
    order.reserve(items.size());
    for (const DeviceItem& item : items) order.push_back(&item);
    // Relayed in the order of the log, whatever order the list came in.
    std::stable_sort(
        order.begin(), order.end(), [](const DeviceItem* a, const DeviceItem* b) { return a->seq < b->seq; });
    for (const DeviceItem* item : order) {
        const std::string status = item->status.value_or("");
        const auto previous = seen_.find(item->seq);
        const bool known = previous != seen_.end();
        if (known && previous->second == status) continue;
        // Recorded before the checks below, so an item they turn away is not looked at again until
        // its status changes.
        seen_[item->seq] = status;
        if ((known || item->seq > floor_) && !(item->ts_start < startedAt_)) relayItem(*item, !known);
        // Relaying hands text to the send callback, which may stop the desk.
        if (closed_) return;
    }
}

void DeviceDesk::relayItem(const DeviceItem& item, bool isNew) {
    if (item.kind == "tool_call") {
        // A tool call is told when it first appears; its later status changes are not.
        if (!isNew) return;
        const std::string phrase = DeviceDeskText::toolPhrase(item.title, item.tool_subtype);
        const double now = clock_.now();
        // A line within 4 seconds of the last one sent, or with the same phrase, is dropped for
        // good. The time and phrase move only on a send, so after a line at 0 ms one at 3000 is
        // dropped, but a different one at 4000 goes out.
        if (now - lastToolAt_ < toolLineGapMs || phrase == lastToolPhrase_) return;
        lastToolAt_ = now;
        lastToolPhrase_ = phrase;
        push(thinking, "Now " + phrase + ".");
    } else if (item.kind == "message") {
        // A message still streaming is passed over here. Its change to "complete" brings it back
        // through onItems, so the whole text is relayed once.
        if (item.role != "assistant" || item.status != "complete" || !item.text) return;
        if (text::trimmedWhitespace(*item.text).empty()) return;
        relayedReply_ = true;
        const bool handedOff =
            watchedRun_ && std::find(handoffRuns_.begin(), handoffRuns_.end(), *watchedRun_) != handoffRuns_.end();
        // Starts the quiet time in which heard lets the model say that the work is done.
        if (handedOff && DeviceDeskText::reportsChange(*item.text)) reportedAt_ = clock_.now();
        push(commentary, "The agent replied: " + DeviceDeskText::speakableReply(*item.text));
    } else if (item.kind == "approval" || item.kind == "question") {
        if (item.status == "pending") announceAsk(item);
    } else if (item.kind == "error") {
        if (!isNew || !item.text) return;
        push(thinking, "The agent hit an error: " + DeviceDeskText::slice(*item.text, 300));
    }
}

// Fills an ask from the item for its wording only; the run id is not needed there and goes to
// rememberAsk instead. The ask is remembered as unanswered before the text is sent.
void DeviceDesk::announceAsk(const DeviceItem& item) {
    PendingAsk ask;
    ask.seq = item.seq;
    ask.kind = item.kind;
    if (item.kind == "approval") {
        ask.detail = item.approval_tool.value_or("a tool");
        ask.input = item.approval_input;
    } else {
        ask.detail = item.question ? *item.question : item.text.value_or("");
    }
    if (closed_) return;
    rememberAsk(watchedRun_.value_or(""), item.seq);
    push(instructions, DeviceDeskText::askInstruction(ask));
}

// Announcing an ask again resets its flag, so the user has to speak once more before it can be
// decided.
void DeviceDesk::rememberAsk(const std::string& runId, std::int64_t seq) { announcedAsks_[{runId, seq}] = false; }

// ---- nudges and idle close ---------------------------------------------------------------------

void DeviceDesk::heard(const std::string& delta, double startMs, double endMs) {
    // The gap runs from the last end to the new start: after an end at 4000, a piece starting at
    // 5500 joins and one at 5501 begins a new utterance.
    if (row_ && startMs - row_->end <= joinGapMs) {
        row_->text += delta;
        row_->end = std::max(row_->end, endMs);
    } else {
        // The serial number tells judge that its memo belongs to an earlier utterance, even if two
        // utterances share a start time.
        row_ = Row{delta, startMs, endMs, ++rows_};
    }
    // The judged tail moves on by whole characters as the utterance grows.
    row_->windowUnits += static_cast<std::int64_t>(text::utf16Units(delta));
    while (row_->windowUnits > judgedTailUnits) {
        const auto [length, width] = characterAt(row_->text, row_->window);
        row_->window += length;
        row_->windowUnits -= width;
    }
    const double rowStart = row_->start;

    // At most one such nudge per utterance, and only while handed-over work is open. judge stands
    // last because it searches text and writes the memo.
    if (claimNudges_ <= nudgeLimit && claimRow_ != rowStart && hasOpenHandoff() &&
        clock_.now() - reportedAt_ >= claimQuietMs && judge(DeviceDeskText::WordsRule::claimsDone, claimMemo_)) {
        claimRow_ = rowStart;
        ++claimNudges_;
        push(instructions, line("notDoneYet"));
    }
    // Asks whether the model announces work with nothing open and no recent delegation. For an
    // utterance that began at 10000, a delegation at 7000 or later counts as the one announced. A
    // timer already waiting prevents a second.
    if (nudges_ <= nudgeLimit && !hasOpenHandoff() && clock_.now() - settledAt_ >= settleQuietMs &&
        lastDelegationMs_ < rowStart - delegationLeadMs && !promiseCancel_ &&
        judge(DeviceDeskText::WordsRule::announcesBackendWork, promiseMemo_)) {
        promiseCancel_ = after(promiseDelayMs, [rowStart](DeviceDesk& desk) { desk.promiseFired(rowStart); });
    }
}

// Whether the rule matches the utterance's last judgedTailUnits units: the words the model is saying
// now. A tail judged clear before can only gain a match that reaches into the newer words or starts
// where the tail now begins, so only those are searched; a piece costs the same late in a long
// utterance as early.
bool DeviceDesk::judge(DeviceDeskText::WordsRule rule, JudgeMemo& memo) {
    const std::string_view text = row_->text;
    const std::size_t window = row_->window;
    bool hit = false;
    // The memo helps only for the same utterance, when the last search found nothing and its
    // cleared end has not fallen behind the tail's start. Otherwise the whole tail is searched.
    if (memo.row == row_->serial && memo.clearThrough && *memo.clearThrough >= window) {
        // A match can begin in words already cleared and end in the new ones, so the search steps
        // back by the longest match length.
        const std::size_t from = charactersBefore(text, *memo.clearThrough, DeviceDeskText::judgeMatchUnits, window);
        // A word boundary reads past combining marks: a few characters of context suffice.
        const std::size_t context = charactersBefore(text, from, boundaryContext, window);
        hit = DeviceDeskText::matchesAfter(rule, text.substr(context, from - context), text.substr(from));
        // The tail's start has moved, so a phrase there now stands at the beginning of the text,
        // where it may match though it did not before.
        if (!hit && window > memo.windowStart) {
            const std::size_t head = charactersAfter(text, window, DeviceDeskText::judgeMatchUnits + boundaryContext);
            hit = DeviceDeskText::matchesAtStart(rule, text.substr(window, head - window));
        }
    } else {
        const std::string_view words = text.substr(window);
        hit = rule == DeviceDeskText::WordsRule::claimsDone ? DeviceDeskText::claimsDone(words)
                                                            : DeviceDeskText::announcesBackendWork(words);
    }
    memo.row = row_->serial;
    // After a hit nothing counts as cleared, so the next call searches the full tail again.
    memo.clearThrough = hit ? std::nullopt : std::optional<std::size_t>(text.size());
    memo.windowStart = window;
    return hit;
}

void DeviceDesk::promiseFired(double rowStart) {
    // Cleared first, so that heard can arm a new timer whether or not this one leads to a nudge.
    promiseCancel_ = nullptr;
    // The same conditions as when the timer was set, checked again because a delegation, a handoff
    // or a settled run may have come during the delay.
    if (closed_ || lastDelegationMs_ >= rowStart - delegationLeadMs || hasOpenHandoff() ||
        clock_.now() - settledAt_ < settleQuietMs)
        return;
    ++nudges_;
    push(instructions, line("promiseNudge"));
}

// Restarts the idle countdown, replacing any timer still waiting. Once the goodbye has been asked
// for, only the user's speech may do so, and that calls off the close.
void DeviceDesk::armIdle(bool fromUser) {
    if (closed_ || (idleClosing_ && !fromUser)) return;
    idleClosing_ = false;
    if (auto cancel = std::exchange(idleCancel_, nullptr)) cancel();
    idleCancel_ = after(DeviceDeskText::idleCloseMs, [](DeviceDesk& desk) { desk.idleFired(); });
}

void DeviceDesk::idleFired() {
    idleCancel_ = nullptr;
    if (closed_) return;
    // Handed-over work may still bring news for the user, so the countdown starts over instead of
    // ending the session.
    if (hasOpenHandoff()) {
        armIdle(false);
        return;
    }
    idleClosing_ = true;
    push(instructions, line("idleGoodbye"));
    // The closing timer takes the place of the idle one in idleCancel_, so armIdle and stop can
    // cancel it in the same way.
    idleCancel_ = after(DeviceDeskText::idleGoodbyeMs, [](DeviceDesk& desk) { desk.idleCloseFired(); });
}

// Asks for the session to be closed but leaves closed_ alone; stop is what silences the desk.
void DeviceDesk::idleCloseFired() {
    if (closed_ || !idleClosing_) return;
    idleCancel_ = nullptr;
    idleClosed_ = true;
    sendMessage(JSONObject{{"type", "session.close"}});
}

}  // namespace quillmere::core
