/*
 * Checks the desk's plain records and its system clock: run states, the pending ask, the recent
 * messages and the JSON forms. The record tests build values by hand and compare whole results, so
 * defaults and length limits count as much as the main fields. The clock test runs on a
 * hand-driven loop that stores timers and fires them when time is advanced, so no test waits in
 * real time.
 */
#include "core/voice/DeskRecords.h"
#include "core/voice/DeviceDesk.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core/documents/tests/CoreErrorMatchers.h"

namespace quillmere::core {
namespace {

// Fields not passed here keep their defaults; tests set text, role or approval details afterwards.
DeviceItem item(std::int64_t seq, std::string kind, std::optional<std::string> status = std::nullopt) {
    DeviceItem i;
    i.seq = seq;
    i.kind = std::move(kind);
    i.status = std::move(status);
    return i;
}

TEST(DeskRecords, RunStates) {
    // The trailing 2 is background_count. It alone makes an awaiting_input run count as working,
    // as clearing it below shows.
    DeviceRun run{"r1", "awaiting_input", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2};
    EXPECT_TRUE(run.isWorking());
    EXPECT_TRUE(run.isLive());
    run.background_count = std::nullopt;
    EXPECT_FALSE(run.isWorking());
    run.state = "starting";
    EXPECT_TRUE(run.isLive());
    run.state = "succeeded";
    EXPECT_FALSE(run.isLive());
    EXPECT_FALSE(run.isWorking());
}

TEST(DeskRecords, Pending) {
    const DeviceRun run{"r1", "awaiting_input", std::nullopt, std::nullopt, std::nullopt, 7, std::nullopt};
    DeviceItem question = item(7, "question", "pending");
    question.text = "Which day?";
    EXPECT_EQ(DeviceItem::pending(run, {item(6, "message"), question}),
        (PendingAsk{"r1", 7, "question", "Which day?", std::nullopt}));
    // The question field wins over text once it is set, and the detail is cut to 500 characters.
    question.question = std::string(600, 'q');
    EXPECT_EQ(DeviceItem::pending(run, {question})->detail, std::string(500, 'q'));
    question.status = "answered";
    EXPECT_EQ(DeviceItem::pending(run, {question}), std::nullopt);

    // An approval without a tool name still gets a speakable detail, and its input is an empty
    // string where a question has none.
    EXPECT_EQ(DeviceItem::pending(run, {item(7, "approval", "pending")}),
        (PendingAsk{"r1", 7, "approval", "a tool", std::string()}));
    DeviceItem approval = item(7, "approval", "pending");
    approval.approval_tool = "Bash";
    approval.approval_input = std::string(400, 'i');
    EXPECT_EQ(DeviceItem::pending(run, {approval})->input, std::string(300, 'i'));
    // Only the first item with the pending seq counts.
    EXPECT_EQ(DeviceItem::pending(run, {item(7, "question", "answered"), approval}), std::nullopt);
    EXPECT_EQ(DeviceItem::pending(run, {item(7, "message", "pending")}), std::nullopt);
    EXPECT_EQ(DeviceItem::pending(std::nullopt, {approval}), std::nullopt);
    DeviceRun without = run;
    without.pending_seq = std::nullopt;
    EXPECT_EQ(DeviceItem::pending(without, {approval}), std::nullopt);
}

TEST(DeskRecords, Recent) {
    std::vector<DeviceItem> items;
    for (int i = 1; i <= 15; ++i) {
        DeviceItem m = item(i, "message", "complete");
        m.text = "m" + std::to_string(i);
        m.role = i % 2 ? std::optional<std::string>("user") : std::nullopt;
        items.push_back(m);
    }
    DeviceItem streaming = item(20, "message", "streaming");
    streaming.text = "still writing";
    DeviceItem blank = item(21, "message");
    blank.text = " \n ";
    DeviceItem tool = item(22, "tool_call");
    tool.text = "ls";
    DeviceItem longer = item(16, "message");
    longer.text = "  " + std::string(800, 'z') + " ";
    // Inserted at the front although their seqs are the highest, so the result must be ordered by
    // seq and not by position.
    items.insert(items.begin(), {streaming, blank, tool, longer});

    const auto recent = DeviceItem::recent(items);
    // Sixteen messages qualify, m1 to m15 and seq 16; the last ten are m7 to m15 plus the long
    // one. The streaming, blank and tool items take up no place.
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), (DeviceSnapshot::Message{"user", "m7"}));
    EXPECT_EQ(recent[8], (DeviceSnapshot::Message{"user", "m15"}));
    // A missing role reads as assistant, and trimming comes before the cut: 800 z's between spaces
    // give 700 z's, not 698.
    EXPECT_EQ(recent.back(), (DeviceSnapshot::Message{"assistant", std::string(700, 'z')}));
}

TEST(DeskRecords, JSONForms) {
    // The input has no deleted key and decodes to false, while a missing updated_at throws, as
    // checked below.
    const auto task =
        JSONDecoder::wire().decode<BoardTask>(R"({"id":"t","title":"T","completed":false,"updated_at":5.5})");
    EXPECT_EQ(task, (BoardTask{"t", "T", false, std::nullopt, std::nullopt, false, 5.5}));
    EXPECT_EQ(JSONEncoder::wire().encode(task),
        R"({"completed":false,"deleted":false,"id":"t","title":"T","updated_at":5.5})");
    EXPECT_THAT([] { (void)JSONDecoder::wire().decode<BoardTask>(R"({"id":"t","title":"T","completed":false})"); },
        test::ThrowsCode(CoreError::Code::missingKey, test::atKeyPath("updated_at")));

    const PendingAsk ask{"r", 3, "question", "Why?", std::nullopt};
    EXPECT_EQ(JSONEncoder::wire().encode(ask), R"({"detail":"Why?","kind":"question","run_id":"r","seq":3})");
    DeviceSnapshot snapshot;
    snapshot.id = "t";
    snapshot.title = "T";
    snapshot.subtasks = {{"s", "S", true}};
    snapshot.recent = {{"user", "hi"}};
    const std::string bytes = JSONEncoder::wire().encode(snapshot);
    // Unset optionals are left out, but the empty canvas_text is written; keys come out sorted, so
    // the bytes can be compared directly.
    EXPECT_EQ(bytes,
        R"({"canvas_text":"","completed":false,"id":"t","recent":[{"role":"user","text":"hi"}],)"
        R"("subtasks":[{"completed":true,"id":"s","title":"S"}],"title":"T"})");
    EXPECT_EQ(JSONDecoder::wire().decode<DeviceSnapshot>(bytes), snapshot);
}

// A main loop driven by hand: timers fire when the test advances time.
class ManualLoop final : public DeskMainLoop {
public:
    Timer runAfter(std::int64_t ms, std::function<void()> action) override {
        delays.push_back(ms);
        // The deadline saturates instead of overflowing. With now_ at 1600 and the largest delay,
        // the plain sum would exceed the 64-bit range, which is undefined for signed integers.
        timers_[next_] = {
            ms > std::numeric_limits<std::int64_t>::max() - now_ ? std::numeric_limits<std::int64_t>::max() : now_ + ms,
            std::move(action)};
        return next_++;
    }
    void cancel(Timer timer) override { timers_.erase(timer); }
    // Fires due timers in the order they were created, not by deadline. A timer added by an action
    // gets a higher id, so this same pass reaches it too.
    void advance(std::int64_t ms) {
        now_ += ms;
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->second.first <= now_) {
                // The action is moved out and its entry erased before the call, so it stays alive
                // while running and cancelling its own timer finds nothing to remove.
                auto action = std::move(it->second.second);
                it = timers_.erase(it);
                action();
            } else {
                ++it;
            }
        }
    }
    std::vector<std::int64_t> delays;

private:
    std::int64_t now_ = 0;
    Timer next_ = 1;
    std::map<Timer, std::pair<std::int64_t, std::function<void()>>> timers_;
};

TEST(DeskRecords, SystemClockRunsThroughTheClientsLoop) {
    ManualLoop loop;
    const DeviceDesk::Clock clock = DeviceDesk::Clock::system(loop);
    EXPECT_GT(clock.now(), 1.6e12);

    int ran = 0;
    clock.after(1500.9, [&] { ++ran; });
    // Fractions of a millisecond are dropped: 1500.9 becomes 1500, so the timer is silent at 1499
    // and fires at 1500.
    EXPECT_EQ(loop.delays.back(), 1500);
    loop.advance(1499);
    EXPECT_EQ(ran, 0);
    loop.advance(1);
    EXPECT_EQ(ran, 1);

    int cancelledRan = 0;
    auto cancel = clock.after(10, [&] { ++cancelledRan; });
    cancel();
    // A second cancel must be harmless.
    cancel();
    loop.advance(100);
    EXPECT_EQ(cancelledRan, 0);

    // Negative and NaN delays become 0 and a huge one the largest integer; converting such doubles
    // to an integer unchecked would be undefined.
    for (double odd : std::initializer_list<double>{-5.0, std::nan(""), 1e300}) clock.after(odd, [] {});
    EXPECT_EQ(loop.delays[loop.delays.size() - 3], 0);
    EXPECT_EQ(loop.delays[loop.delays.size() - 2], 0);
    EXPECT_EQ(loop.delays.back(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace quillmere::core
