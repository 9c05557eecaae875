#pragma once
// One provider's setup as the views show it: an overall state, a status line, an explanation,
// three steps (add the program, sign in, check that it answers) and at most one main action. It is
// built afresh from a handful of inputs by one decision table, so every combination can be
// checked without the model.

#include "host/providers/CLIKind.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::host {

class ProviderChecksHost;

// The host names of the claude and codex sign-in pages, as the setup texts name them.
struct SignInPages {
    std::string claude;
    std::string codex;
    // The pages this build names.
    static SignInPages standard();
    bool operator==(const SignInPages&) const = default;
};

struct ProviderFlow {
    using When = std::chrono::system_clock::time_point;

    enum class StepID { install, signIn, test };
    enum class StepState { todo, active, done, failed };
    enum class Action { install, signIn, switchAccount, test, retry };
    enum class Overall { checking, notSetUp, working, connected, attention };

    struct Step {
        StepID id = StepID::install;
        std::string title;
        std::string detail;
        StepState state = StepState::todo;
        bool operator==(const Step&) const = default;
    };

    // The provider's current sign-in, as the builder reads it.
    struct SignInState {
        struct Waiting {
            bool wantsCode = false;
            bool submitted = false;
            bool operator==(const Waiting&) const = default;
        };
        struct Failed {
            std::string text;
            bool operator==(const Failed&) const = default;
        };
        struct Finished {
            bool operator==(const Finished&) const = default;
        };
        std::variant<Waiting, Failed, Finished> value;
        bool operator==(const SignInState&) const = default;
    };

    CLIKind kind = CLIKind::claude;
    Overall overall = Overall::checking;
    std::string status;
    std::optional<std::string> detail;
    std::vector<Step> steps;  // install, sign in, test
    std::optional<Action> primary;

    bool operator==(const ProviderFlow&) const = default;
};

std::string toString(ProviderFlow::StepID id);  // "install", "signIn", "test"
std::optional<ProviderFlow::StepID> stepIDFromString(const std::string& text);

// The builder: the provider's last check (none before the first), whether it is being installed,
// its current sign-in, whether its one-word test runs, when it last answered, and now.
ProviderFlow providerFlow(CLIKind kind, const std::optional<CLIInfo>& info, bool installing,
    const std::optional<ProviderFlow::SignInState>& signIn, bool testing,
    const std::optional<ProviderFlow::When>& answeredAt, ProviderFlow::When now,
    const SignInPages& pages = SignInPages::standard());
// The same inputs read from the model.
ProviderFlow providerFlow(CLIKind kind, const ProviderChecksHost& model, ProviderFlow::When now,
    const SignInPages& pages = SignInPages::standard());

// "just now" below a minute (a time still to come included), "12 min ago" below an hour, else "at "
// and the time of day in the user's locale's short style.
std::string relativeTime(ProviderFlow::When time, ProviderFlow::When now);

}  // namespace quillmere::host
