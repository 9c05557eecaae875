#pragma once
// The agent check played by the test: every check waits until the test answers it, so overlapping
// runs end in exactly the order the test chooses.

#include "host/providers/AgentCheck.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::host::testing {

class FakeAgentCheck final : public AgentCheck {
public:
    struct Call {
        AgentCheckInput input;
        std::optional<CLIInfo> answer;
        std::coroutine_handle<> waiter;
    };

    QCoro::Task<CLIInfo> check(AgentCheckInput input) override {
        auto call = std::make_shared<Call>();
        call->input = std::move(input);
        calls.push_back(call);
        // A plain pointer: g++ 12 may destroy a co_await operand's temporaries twice.
        co_await Wait{call.get()};
        co_return *call->answer;
    }

    // Calls not yet answered, oldest first.
    std::vector<std::shared_ptr<Call>> pending() const {
        std::vector<std::shared_ptr<Call>> open;
        for (const auto& call : calls)
            if (!call->answer) open.push_back(call);
        return open;
    }
    // Answers one call; what awaited it runs on before this returns.
    static void answer(const std::shared_ptr<Call>& call, CLIInfo info) {
        call->answer = std::move(info);
        if (auto waiter = std::exchange(call->waiter, {})) waiter.resume();
    }
    // Answers every open call by its kind.
    template <class F> void answerAll(F&& by) {
        for (const auto& call : pending()) answer(call, by(call->input.kind));
    }

    std::vector<std::shared_ptr<Call>> calls;

private:
    struct Wait {
        Call* call;
        bool await_ready() const noexcept { return call->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { call->waiter = handle; }
        void await_resume() const noexcept { }
    };
};

}  // namespace quillmere::host::testing
