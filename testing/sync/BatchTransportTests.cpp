// The batch transport against the loopback cloud's scripted faults, alone and under a real outbox.
#include "testing/sync/BatchTransport.h"

#include "core/documents/SecureRandom.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace quillmere::core {
namespace {

using Kind = testing::LoopbackCloud::Script::Kind;

// Only the id and the sequence number vary, so the id tells which batch reached the cloud.
Mutation touch(const std::string& id, std::int64_t seq) {
    return Mutation{id, MutationVerb::taskTouch, JSONObject{{"task_id", "t"}}, 1, "d", seq};
}

enum class Outcome { results, transportError, otherError };

// Reduces a call to how it ended, so the table below can compare success and both kinds of error
// alike. Handlers are tried in order, so the transport error has to be caught ahead of the general
// one.
Outcome outcomeOf(testing::BatchTransport& transport, const std::vector<Mutation>& batch) {
    try {
        transport.post(batch);
        return Outcome::results;
    } catch (const TransportError&) {
        return Outcome::transportError;
    } catch (const std::exception&) {
        return Outcome::otherError;
    }
}

TEST(BatchTransportTest, NoAnswerIsATransportErrorAndARefusalAnotherError) {
    testing::LoopbackCloud cloud;
    testing::LoopbackTransport http;
    // The limit of 2 seconds is shorter than the 4 second delay of the last case, so there the
    // client gives up before the reply comes.
    testing::BatchTransport transport(http, cloud.origin(), cloud.issueTokens("u").idToken, std::chrono::seconds(2));
    struct Case {
        const char* name;
        std::optional<testing::LoopbackCloud::Script> script;
        Outcome outcome;
    };
    const std::vector<Case> cases{
        {"answered", std::nullopt, Outcome::results},
        {"reset", testing::LoopbackCloud::fault(Kind::reset), Outcome::transportError},
        {"cut-off body", testing::LoopbackCloud::fault(Kind::cutOffBody), Outcome::transportError},
        {"html 5xx", testing::LoopbackCloud::fault(Kind::html5xx), Outcome::otherError},
        {"refused", testing::LoopbackCloud::fault(Kind::refuse), Outcome::otherError},
        {"not a batch reply", testing::LoopbackCloud::reply(200, nlohmann::json{{"ok", true}}), Outcome::otherError},
        {"time-out", testing::LoopbackCloud::delay(std::chrono::seconds(4)), Outcome::transportError},
    };
    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case has no script and gets the cloud's ordinary answer.
        if (c.script) cloud.script("api/batch", *c.script);
        const auto m = touch(std::string("m-") + c.name, ++seq);
        EXPECT_EQ(outcomeOf(transport, {m}), c.outcome);
        // Drops the fault so that it can't carry over into the next case.
        cloud.clearScripts();
    }
    // The one answered batch was applied, once.
    const auto applied = cloud.appliedMutations();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.front().at("id"), "m-answered");
}

TEST(BatchTransportTest, AnOutboxRetriesAResetBatchAndLandsItOnce) {
    // The process id keeps test processes running side by side apart, and the removal clears an
    // outbox file left by an earlier process with the same id.
    const auto folder = std::filesystem::temp_directory_path() / ("qm-batch-outbox-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    testing::LoopbackCloud cloud;
    // The first two requests are reset and the third gets through, which is where the counts at
    // the end come from.
    cloud.script("api/batch", testing::LoopbackCloud::fault(Kind::reset, 2));
    testing::LoopbackTransport http;
    testing::BatchTransport transport(http, cloud.origin(), cloud.issueTokens("u").idToken);

    // Stores nothing and finds nothing, so the intent clock gets no saved value from an earlier
    // run.
    class NoDefaults final : public DefaultsStore {
    public:
        std::optional<std::string> stringForKey(std::string_view) const override { return std::nullopt; }
        void setString(std::string_view, const std::string&) override { }
    } defaults;
    IntentClock clock(defaults);
    // The event callback updates the counts under this lock while the test thread waits on them.
    // They are declared outside the inner block so that they outlive the outbox and the executor.
    std::mutex lock;
    std::condition_variable changed;
    int failures = 0, acked = 0;
    {
        // Declared before the outbox that uses them, so they are destroyed after it.
        ThreadAsyncSleeper sleeper;
        ThreadExecutor executor;
        Outbox::Services services{executor, [] { return std::chrono::system_clock::now(); },
            [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
            },
            [] { return randomLowercaseUUID(); }, [] { return 0.0; }, FileOps::system()};
        auto outbox = std::make_unique<Outbox>(
            folder / "outbox.json", transport, clock, "d", [] { return true; },
            [&](const OutboxEvent& e) {
                std::lock_guard guard(lock);
                if (std::holds_alternative<OutboxEvents::TransportFailure>(e)) ++failures;
                if (std::holds_alternative<OutboxEvents::Acked>(e)) ++acked;
                changed.notify_all();
            },
            sleeper, services);
        std::promise<void> queued;
        JSONObject args;
        args.emplace("task_id", JSONValue("t"));
        // The outbox and the arguments are passed as parameters, not captured: the lambda object
        // is gone at the end of this statement, while the coroutine may still be suspended and
        // keeps its parameters in its own frame.
        spawn([](Outbox& o, JSONObject a) -> Task<void> { co_await o.enqueue(MutationVerb::taskTouch, std::move(a)); }(
                                              *outbox, std::move(args)),
            [&](std::exception_ptr) { queued.set_value(); });
        queued.get_future().get();
        {
            std::unique_lock guard(lock);
            // The condition is tested before the first wait, so an acknowledgement that came
            // earlier is not missed.
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return acked == 1; }));
        }
        std::promise<void> gone;
        // The outbox is destroyed on its own executor, in turn with the other work posted there,
        // and the test waits for that before the executor goes out of scope.
        executor.post([&] {
            outbox.reset();
            gone.set_value();
        });
        gone.get_future().get();
    }
    // Each of the two resets is reported as one failure, and the third attempt is the single one
    // applied.
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(cloud.appliedMutations().size(), 1u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmere::core
