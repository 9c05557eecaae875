// The share drain's timing on the manual clock: the back-off of failing passes, refresh requests,
// the account check that holds everything back, and the trace a failed record leaves.
#include "host/shares/ShareDrainLoop.h"

#include "host/HostError.h"
#include "platform/clock/ManualClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Record = work::ShareSpool::Record;

// Each test fills the fixture's spool and flags, starts the real drain loop on callbacks that note
// the second of their call, moves the manual clock and compares the noted seconds with a list. The
// loop advances inside startLoop and clock.advance, so no test waits in real time. The spool and
// the flags may change between two runFor calls, and the loop meets the new state at its next
// step. TearDown has to end the loop before the fixture is destroyed, because the callbacks use
// the fixture's members.
Record record(std::string id) {
    Record r;
    r.kind = Record::Kind::link;
    r.item.id = std::move(id);
    return r;
}

class ShareDrainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/drain-loop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The spool and the other members declared after task are destroyed before it, so the loop
        // must end here. Setting the flag wakes nothing by itself; the 60 s jump outlasts the 3 s
        // tick and the 30 s account retry, so a waiting loop wakes and finds the flag.
        cancel->cancelled = true;
        clock.advance(60s);
        fs::remove_all(folder);
    }

    // Whole seconds since the fixture was made, cut down by the integer division. The steady clock
    // is used, so setWallTime does not shift the noted times.
    long seconds() const { return static_cast<long>((clock.steady() - start).count() / 1'000'000'000); }

    ShareDrainSteps steps() {
        ShareDrainSteps s;
        s.checkAccount = [this]() -> QCoro::Task<std::string> {
            // Noted before the throw, so the lists count attempts and not successes. writeActive
            // keeps the same order.
            checks.push_back(seconds());
            if (reviewAccount) throw HostError(HostError::Code::orvoUnavailable);
            co_return "generation-1";
        };
        s.writeActive = [this] {
            activeWrites.push_back(seconds());
            if (activeStuck) throw HostError(HostError::Code::transportFailed);
        };
        s.readTasks = [this]() -> QCoro::Task<std::vector<core::ShareDestination>> {
            co_return std::vector<core::ShareDestination>{};
        };
        s.writeTasks = [this](const auto&) { taskWrites.push_back(seconds()); };
        s.listRecords = [this]() -> QCoro::Task<std::vector<Record>> {
            std::vector<Record> listed;
            // The loop gets copies, because replay erases from spool while the loop is still
            // working through its list.
            for (const auto& r : spool) listed.push_back(r);
            co_return listed;
        };
        s.openPass = [this](const std::string& generation) {
            passes.push_back(seconds());
            // The generation that checkAccount returned must reach the pass unchanged.
            EXPECT_EQ(generation, "generation-1");
            return true;
        };
        s.replay = [this](const Record& r) -> QCoro::Task<void> {
            if (failing.contains(r.item.id)) throw HostError(HostError::Code::transportFailed);
            // A delivered record leaves the spool here, found by its value. A failing one throws
            // above and stays for the next pass.
            spool.erase(std::remove(spool.begin(), spool.end(), r), spool.end());
            co_return;
        };
        s.closePass = [] {};
        s.log = [this](const std::string& line) { lines.push_back(line); };
        return s;
    }
    // A QCoro task runs at once up to its first real suspension, so the first pass at second 0 is
    // over when this returns. Tests rely on that and check results before they move the clock.
    void startLoop() { task.emplace(ShareDrainLoop::run(steps(), folder / "refresh", clock, cancel)); }
    void runFor(std::chrono::seconds total) {
        // Steps of one second let a timer that the loop sets during the run also fall due within
        // it, and keep the noted times on whole seconds.
        for (auto s = 0s; s < total; s += 1s) clock.advance(1s);
    }

    platform::ManualClock clock;
    // Initialized from clock, so it must stay declared after it.
    const platform::SteadyTime start = clock.steady();
    fs::path folder;
    std::shared_ptr<ShareDrainLoop::Cancel> cancel = std::make_shared<ShareDrainLoop::Cancel>();
    std::optional<QCoro::Task<void>> task;
    std::vector<Record> spool;
    std::set<std::string> failing;
    bool reviewAccount = false;
    bool activeStuck = false;  // "active" cannot be published though the account is ready
    std::vector<long> checks, activeWrites, taskWrites, passes;
    std::vector<std::string> lines;
};

// A wait counts from the failed pass itself and is rounded up to a tick: 12 + 20 = 32 gives 33,
// then 33 + 40 = 73 gives 75. Doubling 160 would give 320, which the cap cuts to 300.
TEST_F(ShareDrainLoopTest, FailingPassesBackOffOnTheTicksWhateverTheWallClockSays) {
    spool = {record("a")};
    failing = {"a"};
    startLoop();
    runFor(100s);
    // Falls inside the 80 s wait that began at 75. A wait measured on the wall clock would last an
    // hour longer, and the pass at 156 would be missing.
    clock.setWallTime(clock.now() - 1h);
    runFor(900s);
    // Each pass at the first 3 s tick at least 10, 20, 40, 80, 160, 300, 300 s after the failed one.
    EXPECT_EQ(passes, (std::vector<long>{0, 12, 33, 75, 156, 318, 618, 918}));
    // One record fails once in each pass, so there is one line for each pass.
    EXPECT_EQ(lines.size(), passes.size());
    EXPECT_EQ(lines.front(), "Share a not delivered: host transportFailed");
}

TEST_F(ShareDrainLoopTest, AnActiveThatCannotBePublishedHoldsNoRecordBack) {
    spool = {record("a")};
    activeStuck = true;
    startLoop();
    EXPECT_TRUE(spool.empty()) << "delivered in the first pass, the account being ready";
    EXPECT_EQ(passes, (std::vector<long>{0}));
    spool = {record("b")};
    runFor(65s);
    EXPECT_TRUE(spool.empty());
    // Publishing is tried again after the account retry's wait, not at every tick.
    EXPECT_EQ(activeWrites, (std::vector<long>{0, 30, 60}));
    // A failed writeActive ends the publishing attempt before the task list is written, while the
    // records are still delivered.
    EXPECT_TRUE(taskWrites.empty());
}

TEST_F(ShareDrainLoopTest, ACleanPassResetsTheBackOff) {
    spool = {record("a")};
    failing = {"a"};
    startLoop();
    runFor(11s);
    failing.clear();  // the pass at 12 delivers it
    runFor(2s);
    EXPECT_TRUE(spool.empty());
    spool = {record("b")};
    failing = {"b"};
    // Runs from 13 to 53. The failure at 15 waits until 25, served at tick 27; the next wait of 20
    // s ends at 47, served at 48.
    runFor(40s);
    // 15: the next tick, as nothing waits after a clean pass; then 10 s again, not 40.
    EXPECT_EQ(passes, (std::vector<long>{0, 12, 15, 27, 48}));
}

TEST_F(ShareDrainLoopTest, OneFailingRecordKeepsItselfOnlyAndDoublesTheBackOff) {
    spool = {record("first"), record("second")};
    failing = {"first"};
    startLoop();
    // The failure of the first record does not end the pass: the second one, listed after it, has
    // been delivered.
    ASSERT_EQ(spool.size(), 1u);
    EXPECT_EQ(spool[0].item.id, "first");
    EXPECT_EQ(lines, (std::vector<std::string>{"Share first not delivered: host transportFailed"}));
    runFor(40s);
    // A pass that delivered something still counts as failed when one record stays, so the waits
    // grow as if nothing had gone through.
    EXPECT_EQ(passes, (std::vector<long>{0, 12, 33}));
}

TEST_F(ShareDrainLoopTest, ARefreshRequestIsServedAtTheNextTick) {
    startLoop();
    EXPECT_EQ(activeWrites, (std::vector<long>{0}));
    runFor(7s);
    // The request is the file's existence, as it is written empty. The loop removes it when
    // serving it; otherwise each later tick would refresh again.
    std::ofstream(folder / "refresh") << "";
    runFor(2s);  // the tick at 9
    EXPECT_FALSE(fs::exists(folder / "refresh"));
    EXPECT_EQ(activeWrites, (std::vector<long>{0, 9}));
    EXPECT_EQ(taskWrites, (std::vector<long>{0, 9}));
    runFor(30s);
    EXPECT_EQ(activeWrites.size(), 2u) << "no refresh without a request";
}

TEST_F(ShareDrainLoopTest, AnAccountThatIsNotReadyIsRetriedEvery30SecondsAndNothingIsPublished) {
    reviewAccount = true;
    spool = {record("a")};
    startLoop();
    // Ends at 95, before a fifth check could fall due at 120.
    runFor(95s);
    EXPECT_EQ(checks, (std::vector<long>{0, 30, 60, 90}));
    EXPECT_TRUE(activeWrites.empty());
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(spool.size(), 1u);
}

TEST_F(ShareDrainLoopTest, CancellingEndsTheLoopAtItsNextCheck) {
    spool = {record("a")};
    failing = {"a"};
    startLoop();
    cancel->cancelled = true;
    runFor(60s);
    EXPECT_EQ(passes, (std::vector<long>{0}));
    // No timer left means that the loop has returned, not that it is merely sleeping through a
    // longer wait.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quillmere::host
