// Scripted stand-ins around the voice desk: a DeskPort that answers from a script and records every
// call, a desk clock moved by hand, and a player of JSONL scripts. One script line is one object
// with "op":
//   {"op":"event","event":{...}}               an event of the realtime connection
//   {"op":"late","after_ms":N,"event":{...}}   the same event, delivered N ms later
//   {"op":"snapshot","task_id":"..","snapshot":{...}|null}   the port's answer (task_id: the desk's)
//   {"op":"run","run":{...}|null}  {"op":"board","tasks":[...]}  {"op":"next_run_id","id":".."}
//   {"op":"hold"} / {"op":"release"}           snapshots wait until released
//   {"op":"clock","ms":N}                      the desk's clock moves on
//   {"op":"on_run","run":{...}}  {"op":"on_items","run_id":"..","items":[...]}  {"op":"canvas_rev","rev":N}
//   {"op":"stop"}                              the client ends the call
//   {"op":"drop"}                              the connection drops (the client then stops the desk)
#pragma once

#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/JSONValue.h"
#include "core/sync/Task.h"
#include "core/voice/DeviceDesk.h"

namespace quillmere::testing {

using core::JSONObject;
using core::JSONValue;

// The port's answers as the script set them, and a line per call it received.
class ScriptedDeskPort final : public core::DeskPort {
public:
    std::map<std::string, core::DeviceSnapshot> snapshots;  // by task id; absent reads none
    std::optional<core::DeviceRun> run;
    std::vector<core::BoardTask> board;
    std::string nextRunId = "01J00000000000000000000NEW";
    bool holding = false;
    std::vector<JSONObject> calls;

    // Resumes every snapshot read that waits on a hold.
    void release();
    std::size_t waiting() const { return held_.size(); }

    core::Task<std::optional<core::DeviceSnapshot>> snapshot(std::string taskId) override;
    std::vector<core::BoardTask> boardTasks() override;
    core::Task<std::optional<core::DeviceRun>> latestRun(std::string taskId) override;
    std::string startRun(
        const std::string& taskId, const std::string& text, const std::optional<std::string>& resumeSessionId) override;
    void sendMessage(const std::string& taskId, const std::string& runId, const std::string& text) override;
    void answerQuestion(
        const std::string& taskId, const std::string& runId, std::int64_t seq, const std::string& answer) override;
    void decideApproval(const std::string& taskId, const std::string& runId, std::int64_t seq,
        const std::string& decision, const std::optional<std::string>& reason) override;
    void stopRun(const std::string& taskId, const std::string& runId) override;

private:
    struct Hold {
        ScriptedDeskPort& port;
        bool await_ready() const noexcept { return !port.holding; }
        void await_suspend(std::coroutine_handle<> h) { port.held_.push_back(h); }
        void await_resume() const noexcept { }
    };
    std::vector<std::coroutine_handle<>> held_;
};

// A desk clock that stands still until advance(), which fires the timers due on the way in due
// order (ties in the order they were set), with now at each one's due time.
class ManualDeskClock {
public:
    explicit ManualDeskClock(double startMs = 1.7e12);
    core::DeviceDesk::Clock clock() const;
    void advance(double ms);
    double now() const;
    std::size_t pendingTimers() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

std::vector<JSONObject> readScript(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
core::DeviceRun runFrom(const JSONObject& object);
core::DeviceItem itemFrom(const JSONObject& object);

// A desk on a scripted port, a manual clock and a hand-pumped executor, recording what it sends.
struct DirectDesk {
    std::shared_ptr<ScriptedDeskPort> port = std::make_shared<ScriptedDeskPort>();
    ManualDeskClock clock;
    core::ManualExecutor executor;
    std::vector<JSONObject> sent;
    std::vector<core::DeviceDesk::StepEvent> steps;
    std::shared_ptr<core::DeviceDesk> desk;
    std::string deskTaskId;

    explicit DirectDesk(std::string taskId = "01J0000000000000000000TASK", std::string userName = "Robin");
    // Plays one script line and runs the work it caused; false for a line it cannot read.
    bool play(const JSONObject& line);
    void play(const std::vector<JSONObject>& script);
    void event(JSONObject event);
    void pump();
    // What was sent, one wire JSON text per message.
    std::vector<std::string> sentLines() const;
};

// Applies a script line that concerns the client's side (port answers, run updates, stop) to a
// desk; false when the line is of another kind. Shared by the direct player and the socket harness.
bool applyClientLine(const JSONObject& line, ScriptedDeskPort& port, core::DeviceDesk& desk);

}  // namespace quillmere::testing
