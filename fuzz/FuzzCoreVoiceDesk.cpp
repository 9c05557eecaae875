// The voice desk driven by any sequence of connection events, port answers, run updates, clock steps
// and a stop, read from the bytes. Whatever happens: nothing is sent after stop(), each call is
// answered at most once, "response.create" follows at most once per completed response, and every
// message and every tool output is valid wire JSON.
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/voice/DeviceDesk.h"
#include "testing/realtime/DeskScript.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

using namespace quillmere::core;
using quillmere::testing::DirectDesk;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Turns the input into choices, consumed in order. Once it is used up byte() gives 0, so the step
// under way still gets all its fields and pick falls back to the first option.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) { }
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <class T, size_t N> const T& pick(const T (&options)[N]) { return options[byte() % N]; }
    // A short text taken from the input as it stands (possibly ill-formed UTF-8).
    std::string text() {
        const size_t n = byte() % 24;
        std::string out;
        for (size_t i = 0; i < n && more(); ++i) out += static_cast<char>(byte());
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const char* const kTools[] = {"read_task", "search_board", "read_other_task", "hand_to_task", "answer_task",
    "approve_pending", "stop_task", "other"};
// Mixes usable arguments with an empty string, an array, text that is not JSON and a number too
// large for an integer, so argument parsing meets each kind for each tool.
const char* const kArgs[] = {"{}", "", "[1]", "{\"instruction\":\"do it\"}", "{\"answer\":\" yes \"}",
    "{\"decision\":\"approve\",\"reason\":\"ok\"}", "{\"decision\":\"deny\"}",
    "{\"task_id\":\"01J0000000000000000000ABCD\"}", "{\"section\":\"Plan\",\"part\":1e300}",
    "{\"find\":\"fly\",\"query\":\"trip\",\"include_completed\":true}", "not json"};
// So few ids, one of them empty, make events for different responses collide and repeat.
const char* const kResponses[] = {"", "r1", "r2"};
const char* const kStates[] = {"running", "succeeded", "failed", "stopped", "awaiting_input", "queued"};
const char* const kKinds[] = {"tool_call", "message", "approval", "question", "error", "other"};
const char* const kRuns[] = {"01J0000000000000000000RUNA", "01J0000000000000000000RUNB"};
const char* const kTerminal[] = {"response.completed", "response.incomplete", "response.failed"};

JSONObject responseEvent(JSONObject inner) { return {{"type", "response.event"}, {"event", std::move(inner)}}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    DirectDesk d;
    DeviceSnapshot snapshot;
    snapshot.id = d.deskTaskId;
    snapshot.title = "Trip";
    snapshot.canvas_text = "# Plan\n- fly out";
    d.port->snapshots[d.deskTaskId] = snapshot;
    // The same snapshot is stored under the task id that appears in kArgs, so a read of another
    // task can find something.
    d.port->snapshots["01J0000000000000000000ABCD"] = snapshot;

    // Marks how far d.sent has been examined, so each message is judged once, right after the step
    // that caused it.
    std::size_t checked = 0;
    std::size_t completedEvents = 0;
    std::size_t creates = 0;
    bool stopped = false;
    std::set<std::string> answered;
    int nextCall = 0;

    // Has to run after every step. It compares messages with stopped and completedEvents as they
    // are now, so checking only at the end would blame early messages for a later stop and excuse
    // a create sent before its completion.
    auto check = [&] {
        for (; checked < d.sent.size(); ++checked) {
            require(!stopped);
            const JSONObject& m = d.sent[checked];
            try {
                (void)writeWireJSON(m);
            } catch (const CoreError&) {
                std::abort();
            }
            const std::string type = *m.at("type").stringValue();
            // The count is cumulative: after one completed response a first create gives 1 <= 1
            // and passes, a second gives 2 <= 1 and aborts. Incomplete and failed responses add
            // nothing to the allowance.
            if (type == "response.create") require(++creates <= completedEvents);
            if (type == "response.item.create") {
                const JSONObject& item = *m.at("item").objectValue();
                // The script gives each call a fresh id, so an id already in the set can only mean
                // a second answer to the same call.
                require(answered.insert(*item.at("call_id").stringValue()).second);
                // The output is a string that itself holds JSON, so writing the outer message does
                // not prove it well formed; it has to be parsed separately.
                try {
                    (void)readWireJSON(*item.at("output").stringValue());
                } catch (const CoreError&) {
                    std::abort();
                }
            }
        }
    };

    // One byte picks the step and the step reads what else it needs, so the order of the reads is
    // part of the input's meaning.
    while (in.more()) {
        switch (in.byte() % 14) {
        case 0: d.event({{"type", "session.started"}}); break;
        case 1: d.event({{"type", "session.input_transcript.delta"}, {"delta", in.text()}}); break;
        case 2: {
            const double start = in.byte() * 500.0;
            d.event({{"type", "session.output_transcript.delta"}, {"delta", in.pick(kArgs)}, {"start_ms", start},
                {"end_ms", start + in.byte() * 10.0}});
            break;
        }
        case 3: d.event({{"type", "session.delegation.created"}, {"offset_ms", in.byte() * 500.0}}); break;
        case 4: {
            // One time in four the arguments are raw text from the input, otherwise a prepared
            // sample. nextCall rises even when the rest of the item is nonsense, which keeps call
            // ids unique.
            JSONObject item{{"type", "function_call"}, {"call_id", "c" + std::to_string(nextCall++)},
                {"name", in.pick(kTools)}, {"arguments", in.byte() % 4 == 0 ? in.text() : std::string(in.pick(kArgs))}};
            d.event(responseEvent({{"type", "response.output_item.done"},
                {"response", JSONObject{{"id", in.pick(kResponses)}}}, {"item", std::move(item)}}));
            break;
        }
        case 5: {
            const std::string type = in.pick(kTerminal);
            if (type == "response.completed") ++completedEvents;
            d.event(responseEvent({{"type", type}, {"response_id", in.pick(kResponses)}}));
            break;
        }
        case 6: d.play(JSONObject{{"op", "hold"}}); break;
        case 7: d.play(JSONObject{{"op", "release"}}); break;
        case 8: {
            DeviceRun run;
            run.id = in.pick(kRuns);
            run.state = in.pick(kStates);
            if (in.byte() % 2) run.pending_seq = in.byte();
            d.port->run = run;
            // The port's run changes either way, but the desk is told only half the time, so its
            // own view can lag behind what the port reports.
            if (in.byte() % 2) d.desk->onRun(run);
            d.pump();
            break;
        }
        case 9: {
            // Up to three items with seq from 0 to 15, drawn independently, so repeats and
            // backward order occur. Start times run from 1000 before now to 4100 after it.
            std::vector<DeviceItem> items(in.byte() % 4);
            for (DeviceItem& item : items) {
                item.seq = in.byte() % 16;
                item.kind = in.pick(kKinds);
                item.status = in.byte() % 2 ? "pending" : "complete";
                item.role = "assistant";
                item.text = in.text();
                item.ts_start = d.clock.now() - 1000 + in.byte() * 20.0;
            }
            // The run named here is drawn separately and may differ from the one the port holds.
            d.desk->onItems(in.pick(kRuns), items);
            d.pump();
            break;
        }
        case 10: d.desk->onCanvasRev(in.byte() % 3); break;
        case 11:
            d.clock.advance(in.byte() * 1000.0);
            d.pump();
            break;
        case 12:
            // The flag is set before the next check, so a message sent from within stop() fails
            // too. The loop goes on, and later events or a second stop must stay silent.
            d.desk->stop();
            stopped = true;
            break;
        case 13:
            // A finished item with neither item nor response in it. The object lives inside a
            // temporary value, which lasts until this call returns.
            d.event(*readWireJSON(R"({"type":"response.event","event":{"type":"response.output_item.done"}})")
                         .objectValue());
            break;
        }
        check();
    }
    // The bytes may end during a hold, so held answers are let go and the clock moves well ahead
    // before the last check. Late work then has to obey the same rules, including silence after a
    // stop.
    d.port->release();
    d.pump();
    d.clock.advance(400000);
    check();
    return 0;
}
