#pragma once
// The outcome of claiming an account's onboarding starter tasks. Read only: decoded and compared.
#include <optional>
#include <string>
#include <vector>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct OnboardingStarter {
    std::string slot;
    std::string title;
    std::string notes;
    std::optional<std::string> brief;
    bool autoRun = false;  // the agent starts on the task by itself
    std::string taskId;
    std::optional<std::string> runId;
    bool operator==(const OnboardingStarter&) const = default;

    // The keys mix styles: "autoRun" in camel case, "task_id" and "run_id" in snake case.
    static auto wireFields() {
        using namespace wire;
        using S = OnboardingStarter;
        return fields(required("slot", &S::slot), required("title", &S::title), required("notes", &S::notes),
            optional("brief", &S::brief), optional("autoRun", &S::autoRun, false), required("task_id", &S::taskId),
            optional("run_id", &S::runId));
    }
};

struct OnboardingClaim {
    bool seed = false;  // the board was seeded with starter tasks
    std::vector<OnboardingStarter> starters;
    std::optional<std::string> reason;
    bool operator==(const OnboardingClaim&) const = default;

    static auto wireFields() {
        using namespace wire;
        using C = OnboardingClaim;
        return fields(required("seed", &C::seed), optional("starters", &C::starters, std::vector<OnboardingStarter>{}),
            optional("reason", &C::reason));
    }
};

}  // namespace quillmere::core
