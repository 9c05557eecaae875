/*
 * Checks how a phrase check ends: at once without a runtime, on the runtime's rekey-check event,
 * after 30 seconds, or when a newer check replaces it. At most one check waits at a time, and time
 * moves only through advance, so the deadlines are exact.
 */
#include "host/shell/tests/PhraseFixture.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;
using Answer = PhraseCheck::Answer;

TEST_F(PhraseTest, StoppedRuntimeAnswersAtOnceAndSendsNothing) {
    seedSignedIn();
    auto& m = pairedModel();
    auto run = launch(m.phraseCheck());
    ASSERT_TRUE(run->done);
    EXPECT_EQ(*run->value, (Answer{false, std::string("Quillmere is starting. Try again in a moment.")}));
    EXPECT_TRUE(launcher.children.empty());
}

TEST_F(PhraseTest, RuntimeAnswerEndsTheCheck) {
    auto* child = startRuntime();
    auto run = launch(model->phraseCheck());
    EXPECT_FALSE(run->done);
    EXPECT_EQ(rekeyChecksSent(*child), 1);
    say(child,
        R"({"event":"rekey-check","ready":false,"reason":"Your phone needs an update."})"
        "\n");
    ASSERT_TRUE(run->done);
    EXPECT_EQ(*run->value, (Answer{false, std::string("Your phone needs an update.")}));
    // A late second answer finds no waiter and is not kept for the next check.
    say(child,
        R"({"event":"rekey-check","ready":true})"
        "\n");
    auto next = launch(model->phraseCheck());
    settle();
    // Had the late ready answer been stored, this check would have ended at once with a result
    // from before its own question.
    EXPECT_FALSE(next->done);
}

TEST_F(PhraseTest, NoAnswerTimesOutAfterThirtySeconds) {
    startRuntime();
    auto run = launch(model->phraseCheck());
    advance(29'999ms);
    settle();
    EXPECT_FALSE(run->done);
    // 29,999 ms plus 1 ms reaches exactly 30 s, which pins the limit from both sides.
    advance(1ms);
    ASSERT_TRUE(run->done);
    EXPECT_EQ(*run->value, (Answer{false, std::string("Could not check your devices. Try again.")}));
}

TEST_F(PhraseTest, ASecondCheckEndsTheFirstAndTheFirstTimeOutSparesTheSecond) {
    auto* child = startRuntime();
    auto first = launch(model->phraseCheck());
    // The first check is due at 30 s and the second, asked at 20 s, at 50 s. The first one's timer
    // must not end the second at 30 s.
    advance(20s);
    auto second = launch(model->phraseCheck());
    ASSERT_TRUE(first->done);
    // A replaced check is not ready and carries no reason, unlike a timed-out one.
    EXPECT_EQ(*first->value, (Answer{false, std::nullopt}));
    EXPECT_FALSE(second->done);
    advance(10s);  // the first check's 30 s have passed
    settle();
    EXPECT_FALSE(second->done);
    say(child,
        R"({"event":"rekey-check","ready":true})"
        "\n");
    ASSERT_TRUE(second->done);
    EXPECT_EQ(*second->value, (Answer{true, std::nullopt}));
    EXPECT_EQ(rekeyChecksSent(*child), 2);
}

}  // namespace
}  // namespace quillmere::host::testing
