/*
 * Plays JSON script lines against a voice desk whose port and clock are under the test's control,
 * and records what the desk does. DirectDesk::play handles events and clock moves itself and hands
 * other lines to applyClientLine, which sets the port's answers or calls the desk. The executor is
 * pumped after a line that can cause work, so its queued work runs before the next line. Time
 * moves only through advance, where late events fire too. A line that sets a port answer has to
 * come before the step that makes the desk read it.
 */
#include "testing/realtime/DeskScript.h"

#include <fstream>
#include <stdexcept>

#include "core/documents/WireCoding.h"

namespace quillmere::testing {

using namespace quillmere::core;

namespace {

// A missing key and a value that is no string both give no value, so callers cannot tell them
// apart.
std::optional<std::string> textOf(const JSONObject& o, const char* key) {
    const auto it = o.find(key);
    if (it != o.end() && it->second.stringValue()) return *it->second.stringValue();
    return std::nullopt;
}

std::optional<std::int64_t> intOf(const JSONObject& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    return it->second.intValue();
}

// Returns a copy, and an empty object when the key is missing or holds something else, so a caller
// can go on reading fields without a check.
JSONObject objectOr(const JSONObject& o, const char* key) {
    const auto it = o.find(key);
    if (it != o.end() && it->second.objectValue()) return *it->second.objectValue();
    return {};
}

}  // namespace

// Missing id and state become empty strings, while the other fields stay unset, so the desk can
// tell an absent value from an empty or zero one.
DeviceRun runFrom(const JSONObject& o) {
    DeviceRun run;
    run.id = textOf(o, "id").value_or("");
    run.state = textOf(o, "state").value_or("");
    run.cli_session_id = textOf(o, "cli_session_id");
    run.ended_reason = textOf(o, "ended_reason");
    if (const auto it = o.find("ended_at"); it != o.end()) run.ended_at = it->second.doubleValue();
    run.pending_seq = intOf(o, "pending_seq");
    run.background_count = intOf(o, "background_count");
    return run;
}

DeviceItem itemFrom(const JSONObject& o) {
    DeviceItem item;
    item.seq = intOf(o, "seq").value_or(0);
    item.kind = textOf(o, "kind").value_or("");
    item.role = textOf(o, "role");
    item.status = textOf(o, "status");
    item.text = textOf(o, "text");
    item.title = textOf(o, "title");
    item.tool_subtype = textOf(o, "tool_subtype");
    item.approval_tool = textOf(o, "approval_tool");
    item.approval_input = textOf(o, "approval_input");
    item.question = textOf(o, "question");
    // Unlike ended_at in a run, the start time has no unset state here: a missing or unusable
    // value becomes 0.
    if (const auto it = o.find("ts_start"); it != o.end()) item.ts_start = it->second.doubleValue().value_or(0);
    return item;
}

// ---- the port ----------------------------------------------------------------------------------

void ScriptedDeskPort::release() {
    // The flag drops before anything resumes, so a resumed reader that asks for another snapshot
    // is not held again. The handles are moved out first because resumed code may reach held_
    // while this loop runs.
    holding = false;
    auto waiting = std::move(held_);
    held_.clear();
    for (auto h : waiting) h.resume();
}

Task<std::optional<DeviceSnapshot>> ScriptedDeskPort::snapshot(std::string taskId) {
    // Recorded ahead of the hold, so a test can see a read that is still waiting.
    calls.push_back({{"port", "snapshot"}, {"task_id", taskId}});
    co_await Hold{*this};
    // The lookup happens after the hold, so a reader gets the answer as it stands on release. With
    // hold, read, a new snapshot line and then release, it sees the new snapshot.
    const auto it = snapshots.find(taskId);
    if (it == snapshots.end()) co_return std::nullopt;
    co_return it->second;
}

std::vector<BoardTask> ScriptedDeskPort::boardTasks() {
    calls.push_back({{"port", "boardTasks"}});
    return board;
}

Task<std::optional<DeviceRun>> ScriptedDeskPort::latestRun(std::string taskId) {
    calls.push_back({{"port", "latestRun"}, {"task_id", taskId}});
    // The same scripted run is the answer for any task id, and a hold does not delay it.
    co_return run;
}

std::string ScriptedDeskPort::startRun(
    const std::string& taskId, const std::string& text, const std::optional<std::string>& resumeSessionId) {
    calls.push_back({{"port", "startRun"}, {"task_id", taskId}, {"text", text},
        {"resume", resumeSessionId ? JSONValue(*resumeSessionId) : JSONValue()}});
    // The id stays the same for each start until a next_run_id line changes it, and starting a run
    // leaves the answer of latestRun as it was.
    return nextRunId;
}

void ScriptedDeskPort::sendMessage(const std::string& taskId, const std::string& runId, const std::string& text) {
    calls.push_back({{"port", "sendMessage"}, {"task_id", taskId}, {"run_id", runId}, {"text", text}});
}

void ScriptedDeskPort::answerQuestion(
    const std::string& taskId, const std::string& runId, std::int64_t seq, const std::string& answer) {
    calls.push_back(
        {{"port", "answerQuestion"}, {"task_id", taskId}, {"run_id", runId}, {"seq", seq}, {"answer", answer}});
}

void ScriptedDeskPort::decideApproval(const std::string& taskId, const std::string& runId, std::int64_t seq,
    const std::string& decision, const std::optional<std::string>& reason) {
    // The reason key is written even when no reason was given, so the recorded line has the same
    // keys in both cases.
    calls.push_back({{"port", "decideApproval"}, {"task_id", taskId}, {"run_id", runId}, {"seq", seq},
        {"decision", decision}, {"reason", reason ? JSONValue(*reason) : JSONValue()}});
}

void ScriptedDeskPort::stopRun(const std::string& taskId, const std::string& runId) {
    calls.push_back({{"port", "stopRun"}, {"task_id", taskId}, {"run_id", runId}});
}

// ---- the clock ---------------------------------------------------------------------------------

struct ManualDeskClock::State {
    double now = 0;
    // Counts up with each timer set, which keeps keys distinct and orders ties. Two timers due at
    // 500 get (500, 0) and (500, 1) and fire in that order.
    std::uint64_t next = 0;
    // (due, order) -> action
    std::map<std::pair<double, std::uint64_t>, std::function<void()>> timers;
};

ManualDeskClock::ManualDeskClock(double startMs) : state_(std::make_shared<State>()) { state_->now = startMs; }

DeviceDesk::Clock ManualDeskClock::clock() const {
    DeviceDesk::Clock clock;
    // The functions handed out hold the state weakly, so they may outlive this clock: now then
    // reads 0, and after and cancel do nothing. It also avoids a cycle when a stored action itself
    // keeps a copy of the clock.
    std::weak_ptr<State> weak = state_;
    clock.now = [weak] {
        const auto s = weak.lock();
        return s ? s->now : 0.0;
    };
    clock.after = [weak](double delayMs, std::function<void()> action) -> DeviceDesk::Clock::Cancel {
        const auto s = weak.lock();
        if (!s) return [] {};
        // A negative delay counts as 0. Such a timer does not run here but in the next advance,
        // even one of 0 ms.
        const auto key = std::make_pair(s->now + std::max(0.0, delayMs), s->next++);
        s->timers.emplace(key, std::move(action));
        return [weak, key] {
            // Erasing by key does no harm when the timer has already fired, as keys are not used
            // twice.
            if (const auto s = weak.lock()) s->timers.erase(key);
        };
    };
    return clock;
}

void ManualDeskClock::advance(double ms) {
    const double until = state_->now + ms;
    // The earliest timer is looked up afresh each time, because an action may set or cancel
    // others. In advance(100) from 0, a timer at 30 that sets one 50 ms later has it fire at 80 in
    // the same call.
    while (!state_->timers.empty() && state_->timers.begin()->first.first <= until) {
        // Taken out of the map before it runs, so an action that cancels its own timer does not
        // destroy the function being executed.
        auto node = state_->timers.extract(state_->timers.begin());
        state_->now = node.key().first;
        node.mapped()();
    }
    state_->now = until;
}

double ManualDeskClock::now() const { return state_->now; }

std::size_t ManualDeskClock::pendingTimers() const { return state_->timers.size(); }

// ---- scripts -----------------------------------------------------------------------------------

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    // Throws so that a wrong path is not mistaken for an empty script.
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line);
    }
    return out;
}

std::vector<JSONObject> readScript(const std::string& path) {
    std::vector<JSONObject> out;
    for (const std::string& line : readLines(path)) {
        JSONValue v = readWireJSON(line);
        if (!v.objectValue()) throw std::runtime_error("script line is no object: " + line);
        out.push_back(*v.objectValue());
    }
    return out;
}

bool applyClientLine(const JSONObject& line, ScriptedDeskPort& port, DeviceDesk& desk) {
    const std::string op = textOf(line, "op").value_or("");
    if (op == "snapshot") {
        const std::string id = textOf(line, "task_id").value_or("");
        const auto it = line.find("snapshot");
        // A null or absent snapshot removes the entry, after which the port answers that task with
        // none.
        if (it == line.end() || it->second.isNull())
            port.snapshots.erase(id);
        else
            port.snapshots[id] = it->second.decoded<DeviceSnapshot>();
    } else if (op == "run") {
        const auto it = line.find("run");
        if (it == line.end() || !it->second.objectValue())
            port.run.reset();
        else
            port.run = runFrom(*it->second.objectValue());
    } else if (op == "board") {
        // The line replaces the whole board, so one without tasks empties it.
        port.board.clear();
        if (const auto it = line.find("tasks"); it != line.end() && it->second.arrayValue())
            for (const JSONValue& t : *it->second.arrayValue()) port.board.push_back(t.decoded<BoardTask>());
    } else if (op == "next_run_id") {
        port.nextRunId = textOf(line, "id").value_or("");
    } else if (op == "hold") {
        port.holding = true;
    } else if (op == "release") {
        // The waiting reads resume inside this call, before it returns.
        port.release();
    } else if (op == "on_run") {
        desk.onRun(runFrom(objectOr(line, "run")));
    } else if (op == "on_items") {
        std::vector<DeviceItem> items;
        if (const auto it = line.find("items"); it != line.end() && it->second.arrayValue())
            for (const JSONValue& i : *it->second.arrayValue())
                if (i.objectValue()) items.push_back(itemFrom(*i.objectValue()));
        desk.onItems(textOf(line, "run_id").value_or(""), items);
    } else if (op == "canvas_rev") {
        desk.onCanvasRev(intOf(line, "rev").value_or(0));
    } else if (op == "stop" || op == "drop") {
        // Both lines do the same here; what sets a dropped connection apart is left to the caller.
        desk.stop();
    } else {
        // Port and desk are untouched at this point, so a caller may try the line as another kind.
        return false;
    }
    return true;
}

// ---- the direct player -------------------------------------------------------------------------

DirectDesk::DirectDesk(std::string taskId, std::string userName) {
    // The callbacks keep this object's address, so a DirectDesk must stay where it was built and
    // not be copied or moved while its desk is in use. The task id is passed as a copy because it
    // is stored below.
    desk = DeviceDesk::create(
        port, taskId, std::move(userName), [this](const JSONObject& m) { sent.push_back(m); }, clock.clock(), executor);
    desk->onStep = [this](const DeviceDesk::StepEvent& e) { steps.push_back(e); };
    // Script lines name the desk's task with an empty task_id.
    deskTaskId = std::move(taskId);
}

void DirectDesk::pump() { executor.runPending(); }

void DirectDesk::event(JSONObject e) {
    spawn(desk->onEvent(std::move(e)));
    pump();
}

bool DirectDesk::play(const JSONObject& line) {
    const std::string op = textOf(line, "op").value_or("");
    if (op == "event") {
        event(objectOr(line, "event"));
        return true;
    }
    if (op == "late") {
        const double delay = intOf(line, "after_ms").value_or(0);
        // Nothing happens until a clock line reaches the due time: after_ms 200 needs clock lines
        // adding up to at least 200. The event then pumps the executor itself, in the middle of
        // advance.
        clock.clock().after(delay, [this, e = objectOr(line, "event")] { event(e); });
        return true;
    }
    if (op == "clock") {
        clock.advance(static_cast<double>(intOf(line, "ms").value_or(0)));
        // Timers that fired may have left work on the executor, which advance does not run.
        pump();
        return true;
    }
    JSONObject adjusted = line;
    // Only snapshot lines get the desk's own task id filled in, and only when theirs is missing or
    // empty.
    if (op == "snapshot" && textOf(line, "task_id").value_or("").empty()) adjusted["task_id"] = deskTaskId;
    const bool known = applyClientLine(adjusted, *port, *desk);
    pump();
    return known;
}

void DirectDesk::play(const std::vector<JSONObject>& script) {
    // Stops at the first line that is not understood and names it, so a misspelt op fails the test
    // instead of being skipped.
    for (const JSONObject& line : script)
        if (!play(line)) throw std::runtime_error("unknown script line: " + writeWireJSON(line));
}

std::vector<std::string> DirectDesk::sentLines() const {
    std::vector<std::string> out;
    for (const JSONObject& m : sent) out.push_back(writeWireJSON(m));
    return out;
}

}  // namespace quillmere::testing
