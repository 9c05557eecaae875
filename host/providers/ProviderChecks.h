#pragma once
// The checks of the AI command-line agents: each agent counts as found when its program is on the
// PATH the programs get (no version, account or sign-in probing), what the runtime is told about
// them, and the search path handed to the programs.

#include "host/core-link/CoreLaunch.h"
#include "host/providers/CLIKind.h"
#include "host/providers/CheckState.h"
#include "host/providers/ProviderChecksHost.h"
#include "host/providers/Shell.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

// The state shown for one AI program: its version and account, or what is wrong.
CheckState checkState(const CLIInfo& info, CLIKind kind);

// The search path: the folders of `first`, then those of `rest`, dropping empty and relative
// entries (a "." or "" would make the working folder, where agents write files, searched).
std::string composeSearchPath(const std::string& first, const std::string& rest);

class ProviderChecks {
public:
    using Date = std::chrono::system_clock::time_point;

    ProviderChecks(ProviderChecksHost& model, std::shared_ptr<Shell> shell)
        : model_(model), shell_(std::move(shell)) { }

    QCoro::Task<> runChecks();
    std::map<std::string, CoreLaunch::CLI> coreCLIInfo() const;
    std::vector<CLIKind> workingProviders() const;
    // The host's programs folder before everything the login shell has.
    QCoro::Task<std::string> programsPATH();

    std::optional<Date> lastChecksAt() const { return lastChecksAt_; }
    // Counts every finished round of checks.
    int checksGeneration() const { return checksGeneration_; }
    // Seconds between rechecks while a provider is missing.
    double recheckDelay() const { return recheckDelay_; }

private:
    ProviderChecksHost& model_;
    std::shared_ptr<Shell> shell_;
    std::optional<Date> lastChecksAt_;
    int checksGeneration_ = 0;
    double recheckDelay_ = 30;
};

}  // namespace quillmere::host
