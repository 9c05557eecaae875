// The client's half of a realtime voice call about one task. The client hands it every event of the
// call's connection and delivers every message it passes to `send`; the desk seeds the call, answers
// the voice model's tool calls through the client's DeskPort, relays the task's agent run into the
// call, corrects the model when its words contradict the agent, and closes a call gone quiet.
//
// Everything runs on the main thread. Awaits of the port resume on the main-thread executor, and every
// step after an await reads `closed` again. Timers hold the desk weakly: one that fires after the desk
// is gone does nothing. Create the desk with `create`; it must be owned by a shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/documents/JSONValue.h"
#include "core/sync/Task.h"
#include "core/voice/DeskRecords.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core {

// The board and run access the client supplies. The immediate requirements run on the main thread
// and return promptly; the asynchronous ones may take any time. None fails.
class DeskPort {
public:
    virtual ~DeskPort() = default;
    // None for a task that cannot be read.
    virtual Task<std::optional<DeviceSnapshot>> snapshot(std::string taskId) = 0;
    virtual std::vector<BoardTask> boardTasks() = 0;
    virtual Task<std::optional<DeviceRun>> latestRun(std::string taskId) = 0;
    // Creates the run and returns its id.
    virtual std::string startRun(
        const std::string& taskId, const std::string& text, const std::optional<std::string>& resumeSessionId) = 0;
    virtual void sendMessage(const std::string& taskId, const std::string& runId, const std::string& text) = 0;
    virtual void answerQuestion(
        const std::string& taskId, const std::string& runId, std::int64_t seq, const std::string& answer) = 0;
    // decision is "approve" or "deny".
    virtual void decideApproval(const std::string& taskId, const std::string& runId, std::int64_t seq,
        const std::string& decision, const std::optional<std::string>& reason) = 0;
    virtual void stopRun(const std::string& taskId, const std::string& runId) = 0;
};

class DeviceDesk : public std::enable_shared_from_this<DeviceDesk> {
public:
    // The desk's time source, so that a test can drive time by hand. Both operations and the actions
    // run on the main thread.
    struct Clock {
        using Cancel = std::function<void()>;
        std::function<double()> now;  // milliseconds since 1970
        std::function<Cancel(double delayMs, std::function<void()> action)> after;

        // The wall clock, and timers of the given loop (which must outlive the clock). A delay is cut
        // to whole milliseconds toward zero; one that is negative or not a number waits 0 ms, and one
        // past the 64-bit range waits the longest the range allows.
        static Clock system(DeskMainLoop& loop);
    };

    // What the desk reports about its own work to the client's step callback.
    struct Step {
        struct Tool {
            std::string name;
            std::string arguments;
            bool operator==(const Tool&) const = default;
        };
        struct Thinking {
            bool operator==(const Thinking&) const = default;
        };
        struct Done {
            bool operator==(const Done&) const = default;
        };
    };
    using StepEvent = std::variant<Step::Tool, Step::Thinking, Step::Done>;

    // One message onto the realtime connection: texts, null and objects of texts.
    using Send = std::function<void(const JSONObject& message)>;

    // Judges of the model's words read at most this many UTF-16 units from the end of the utterance.
    static constexpr std::int64_t judgedTailUnits = 2000;

    static std::shared_ptr<DeviceDesk> create(std::shared_ptr<DeskPort> port, std::string taskId, std::string userName,
        Send send, Clock clock, SerialExecutor& mainThread);

    DeviceDesk(const DeviceDesk&) = delete;
    DeviceDesk& operator=(const DeviceDesk&) = delete;

    double startedAt() const { return startedAt_; }
    std::int64_t handoffs() const { return static_cast<std::int64_t>(handoffRuns_.size()); }
    const std::vector<std::string>& handoffRunIds() const { return handoffRuns_; }
    bool idleClosed() const { return idleClosed_; }
    bool closed() const { return closed_; }

    std::function<void(const StepEvent&)> onStep;

    void stop();
    // Sends a text of the client's own as an instruction of the call.
    void instruct(const std::string& text);

    // Handles one event of the connection; done when the event is fully handled, tools included.
    Task<void> onEvent(JSONObject event);
    Task<JSONValue> runTool(std::string name, std::string rawArgs);

    void onCanvasRev(std::int64_t revision);
    void onRun(const DeviceRun& run);
    void onItems(const std::string& runId, const std::vector<DeviceItem>& items);

private:
    struct Call {
        std::string callId;
        std::string name;
        std::string arguments;
    };
    struct Row {
        std::string text;
        double start = 0;
        double end = 0;
        std::uint64_t serial = 0;      // which utterance of the call
        std::size_t window = 0;        // the byte where the judged tail begins
        std::int64_t windowUnits = 0;  // UTF-16 units from there to the end
    };
    // What a judge knows of the current utterance: no match in the judged tail that ended at byte
    // `clearThrough` of the utterance and began at byte `windowStart`.
    struct JudgeMemo {
        std::uint64_t row = 0;
        std::optional<std::size_t> clearThrough;
        std::size_t windowStart = 0;
    };

    DeviceDesk(std::shared_ptr<DeskPort> port, std::string taskId, std::string userName, Send send, Clock clock,
        SerialExecutor& mainThread);

    void push(const char* type, const std::string& text);
    void sendMessage(JSONObject message);
    void step(const StepEvent& event);
    Task<void> seed();
    Task<void> handleResponseEvent(JSONObject event);
    Task<std::optional<DeviceSnapshot>> snapshotOf(std::string taskId);
    Task<std::optional<DeviceRun>> latestRun();

    Task<JSONValue> handToTask(const JSONObject& args);
    Task<JSONValue> answerTask(const JSONObject& args);
    Task<JSONValue> approvePending(const JSONObject& args);
    Task<JSONValue> stopTask();
    void rememberHandoff(const std::string& runId);
    bool hasOpenHandoff() const;

    Task<void> reportFinished(bool replied);
    void relayItem(const DeviceItem& item, bool isNew);
    void announceAsk(const DeviceItem& item);
    void rememberAsk(const std::string& runId, std::int64_t seq);

    void heard(const std::string& delta, double startMs, double endMs);
    bool judge(DeviceDeskText::WordsRule rule, JudgeMemo& memo);
    void armIdle(bool fromUser);
    void promiseFired(double rowStart);
    void idleFired();
    void idleCloseFired();
    template <class F> Clock::Cancel after(double delayMs, F member);

    std::shared_ptr<DeskPort> port_;
    std::string taskId_;
    std::string userName_;
    Send send_;
    Clock clock_;
    SerialExecutor& mainThread_;
    double startedAt_ = 0;
    bool seeded_ = false;
    // Calls waiting for their response's end, oldest response first; a few at most (see the .cpp).
    std::vector<std::pair<std::string, std::vector<Call>>> pending_;
    std::vector<std::string> handoffRuns_;
    double lastDelegationMs_ = -1;
    Clock::Cancel promiseCancel_;
    std::int64_t nudges_ = 0;
    std::int64_t claimNudges_ = 0;
    double claimRow_ = -1;
    std::set<std::string> settled_;
    std::optional<std::string> canvasBase_;
    bool runWasWorking_ = false;
    std::optional<Row> row_;
    std::uint64_t rows_ = 0;
    JudgeMemo claimMemo_;
    JudgeMemo promiseMemo_;
    bool closed_ = false;
    std::optional<std::int64_t> canvasRev_;
    std::optional<std::string> watchedRun_;
    std::optional<std::string> runState_;
    bool relayedReply_ = false;
    std::int64_t floor_ = -1;
    std::map<std::int64_t, std::string> seen_;
    double lastToolAt_ = 0;
    std::string lastToolPhrase_;
    double settledAt_ = -std::numeric_limits<double>::infinity();
    double reportedAt_ = -std::numeric_limits<double>::infinity();
    Clock::Cancel idleCancel_;
    bool idleClosing_ = false;
    bool idleClosed_ = false;
    // Each ask told to the user, by (run id, seq), and whether the user has spoken since.
    std::map<std::pair<std::string, std::int64_t>, bool> announcedAsks_;
};

}  // namespace quillmere::core
