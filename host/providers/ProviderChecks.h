#pragma once
// The model's side of the AI command-line agents: check runs over the three agents at once (only
// the newest of overlapping runs publishes, and only under the pairing it began with), the recheck
// back-off while an agent does not answer, the one-provider test, installs through the program
// runner and the agent's own sign-in in the browser, and what the runtime is told about them.

#include "host/core-link/CoreLaunch.h"
#include "host/providers/AgentCheck.h"
#include "host/providers/CLIKind.h"
#include "host/providers/CheckState.h"
#include "host/HostServices.h"
#include "host/providers/ProviderChecksHost.h"
#include "host/providers/ProviderFlow.h"
#include "host/providers/Shell.h"
#include "platform/tasks/TaskScope.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class SignInSession;

// The state shown for one AI program: its version and account, or what is wrong.
CheckState checkState(const CLIInfo& info, CLIKind kind);

// The search path: the folders of `first`, then those of `rest`, dropping empty and relative
// entries (a "." or "" would make the working folder, where agents write files, searched).
std::string composeSearchPath(const std::string& first, const std::string& rest);

// The sentences the model shows about installs and sign-ins.
std::string installFailureText(CLIKind kind);    // "Couldn’t install Claude. Choose Set Up to try again."
std::string signInUnverifiedText(CLIKind kind);  // "Quillmere couldn’t verify Claude. Check the connection again."
std::string signInCancelledText(CLIKind kind, bool working);
// The provider whose not-working sign-in a notice says was cancelled (that notice asks the user to
// choose Sign In), if it is one.
std::optional<CLIKind> cancelledSignInOf(const std::string& notice);

class ProviderChecks {
public:
    using Date = std::chrono::system_clock::time_point;

    // Without an agent check, the real one runs the programs through `shell`.
    // `services` names the runtime's process.
    ProviderChecks(ProviderChecksHost& model, HostServices services, std::shared_ptr<Shell> shell,
        std::shared_ptr<AgentCheck> check = {});
    ~ProviderChecks();

    // Checks.
    QCoro::Task<> runChecks();
    // Starts a check run followed by a heartbeat.
    void runChecksTask();
    void testProvider(CLIKind kind);
    void recheckIfStale();
    std::map<std::string, CoreLaunch::CLI> coreCLIInfo() const;
    std::vector<CLIKind> workingProviders() const;
    bool needsSubscription() const;
    const std::optional<CLIInfo>& cliInfo(CLIKind kind) const;
    // The published antigravity result when the program was found.
    std::optional<CLIInfo> foundAntigravity() const;
    std::optional<std::string> cliPath(CLIKind kind) const;
    // The host's programs folder before everything the login shell has.
    QCoro::Task<std::string> programsPATH();

    // Installs and sign-ins.
    void startSignIn(CLIKind kind);
    QCoro::Task<> install(CLIKind kind);
    void cancelSignIn();
    // The environment of a sign-in command for the model's PATH.
    std::map<std::string, std::string> signInEnvironment() const;
    // The setup flow's main action.
    void perform(ProviderFlow::Action action, CLIKind kind);

    std::optional<Date> lastChecksAt() const { return lastChecksAt_; }
    // The number of check runs started so far; the number of the newest.
    std::int64_t checksGeneration() const { return checksGeneration_; }
    // Seconds before the next recheck while an agent does not answer.
    double recheckDelay() const { return recheckDelay_; }
    bool recheckPending() const { return recheckTimer_ && recheckTimer_->active(); }
    // How long a stopped sign-in command has between TERM and KILL.
    void setSignInGrace(std::chrono::milliseconds grace) { signInGrace_ = grace; }
    const std::shared_ptr<Shell>& shell() const { return shell_; }

    // At quit: no recheck is left armed, every program run waited for ends, and the checks this
    // started unwind. running() counts those still ending.
    void endWork();
    std::size_t running() const { return tasks_.running(); }
    QCoro::Task<> settled() { return tasks_.wait(); }

private:
    AgentCheckInput inputFor(CLIKind kind, const std::string& topic) const;
    void publish(CLIKind kind, const CLIInfo& info);
    void noteAnswered(CLIKind kind);
    void scheduleRecheck();
    void recheckAndReportTask();
    void signInDidEnd(std::weak_ptr<SignInSession> session);
    QPointer<QObject> guard() { return QPointer<QObject>(&model_.modelObject()); }

    ProviderChecksHost& model_;
    HostServices services_;
    std::shared_ptr<Shell> shell_;
    std::shared_ptr<AgentCheck> check_;
    std::optional<Date> lastChecksAt_;
    std::int64_t checksGeneration_ = 0;
    // The program the shown install error and the shown sign-in notice are about: each clears once
    // a check finds that program past it (installed, or working).
    std::optional<CLIKind> installErrorFor_, noticeFor_;
    std::unique_ptr<platform::Timer> recheckTimer_;
    double recheckDelay_ = 30;
    std::vector<std::unique_ptr<platform::Timer>> demoTests_;
    std::chrono::milliseconds signInGrace_{3000};
    // Owns the checks, tests and installs started here and not awaited by a caller.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
