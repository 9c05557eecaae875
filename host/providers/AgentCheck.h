#pragma once
// One agent check as the model starts it: given the kind, the service's floor, whether the agent
// worked before, the PATH for programs, the host's own programs folder and the log line topic, it
// yields what it found. It reads nothing from the model and never fails; it waits for programs
// off the main thread and resumes on it. CLIAgentCheck is the real one; tests answer by hand.

#include "host/providers/CLIChecks.h"
#include "host/providers/CLIKind.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

namespace quillmere::host {

struct AgentCheckInput {
    CLIKind kind = CLIKind::claude;
    std::optional<std::string> floor;
    bool wasWorking = false;
    std::string path;
    std::optional<std::string> dir;
    std::string topic = "checks";
    bool operator==(const AgentCheckInput&) const = default;
};

class AgentCheck {
public:
    virtual ~AgentCheck() = default;
    virtual QCoro::Task<CLIInfo> check(AgentCheckInput input) = 0;
};

// The checks of CLIChecks: find the program, read its version and account, hold it against the
// floor and ask it for a one-word reply.
class CLIAgentCheck final : public AgentCheck {
public:
    explicit CLIAgentCheck(CLIChecks::Setup setup) : checks_(std::make_shared<CLIChecks>(std::move(setup))) { }
    QCoro::Task<CLIInfo> check(AgentCheckInput input) override {
        // The check keeps its checker for as long as it runs.
        auto checks = checks_;
        co_return co_await checks->check(input.kind, input.floor, input.wasWorking, input.path, input.dir, input.topic);
    }

private:
    std::shared_ptr<CLIChecks> checks_;
};

}  // namespace quillmere::host
