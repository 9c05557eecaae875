/*
 * Table tests for the upload retry rules and for choosing the runs that still need listening to. A
 * counting jitter with a fixed factor makes the delays exact and shows when jitter is drawn at
 * all.
 */
#include "core/sync/UploadPolicy.h"

#include <gtest/gtest.h>

#include <climits>

namespace quillmere::core {
namespace {

// The function from fn points back at this object, which must outlive it.
struct CountingJitter {
    double factor = 1;
    int calls = 0;
    UploadPolicy::Jitter fn() {
        return [this] {
            ++calls;
            return factor;
        };
    }
};

TEST(UploadPolicyTest, BackoffCapsPerAttemptWithTheCapTakenBeforeThePower) {
    // The cap doubles from 1 and stops at 30: attempt 5 gives 16, attempt 6 would give 32.
    // Anything below 1 counts as the first attempt, and the extreme values must not overflow the
    // power.
    const std::pair<std::int64_t, double> table[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30},
        {64, 30}, {10'000, 30}, {INT64_MAX, 30}, {INT64_MIN, 1}};
    for (const auto& [attempt, cap] : table) {
        CountingJitter jitter;
        EXPECT_EQ(UploadPolicy::backoffDelay(attempt, jitter.fn()), cap) << attempt;
        EXPECT_EQ(jitter.calls, 1);
    }
    CountingJitter half{0.5};
    EXPECT_EQ(UploadPolicy::backoffDelay(3, half.fn()), 2.0);
}

TEST(UploadPolicyTest, VerdictTable) {
    using namespace UploadPolicy;
    struct Row {
        Failure failure;
        std::int64_t attempts;
        bool online;
        Verdict expected;
        int jitterCalls;
    };
    // The delay is that of the next attempt: 3 attempts take the cap of the fourth, 8, times 0.5,
    // so 4. Offline, even a fatal failure waits, and no jitter is drawn.
    const Row rows[] = {
        {Transient{}, 3, true, Retry{4}, 1},
        {Transient{}, 0, true, Retry{0.5}, 1},
        {Transient{}, 5, true, Retry{15}, 1},
        {Transient{}, 6, true, Fail{"Upload kept failing"}, 0},
        {Transient{}, INT64_MAX, true, Fail{"Upload kept failing"}, 0},
        {Transient{}, 6, false, WaitForNetwork{}, 0},
        {Fatal{"Too big"}, 1, true, Fail{"Too big"}, 0},
        {Fatal{"Too big"}, 1, false, WaitForNetwork{}, 0},
        {Transient{}, -3, true, Retry{0.5}, 1},
    };
    for (const auto& row : rows) {
        CountingJitter jitter{0.5};
        EXPECT_EQ(verdict(row.failure, row.attempts, row.online, jitter.fn()), row.expected) << row.attempts;
        EXPECT_EQ(jitter.calls, row.jitterCalls);
    }
}

TEST(UnfinishedListenerRuleTest, Runs) {
    using Held = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(UnfinishedListenerRule::runs("r1", {}, false), (std::set<std::string>{"r1"}));
    const Held held{
        {"a", {"succeeded", "failed"}}, {"b", {"done", "streaming"}}, {"c", {"pending"}}, {"d", {"Running"}}};
    // One unfinished state is enough to keep a run, as for b; d drops out because case matters.
    EXPECT_EQ(UnfinishedListenerRule::runs("a", held, false), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(UnfinishedListenerRule::runs(std::nullopt, held, false), (std::set<std::string>{"b", "c"}));
    EXPECT_TRUE(UnfinishedListenerRule::runs("r1", held, true).empty());
    EXPECT_EQ(
        UnfinishedListenerRule::states(), (std::set<std::string, std::less<>>{"running", "streaming", "pending"}));
}

}  // namespace
}  // namespace quillmere::core
