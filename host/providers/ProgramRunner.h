#pragma once
// The runner of the agent runtime's programs command, which installs and updates the AI
// command-line agents in the host's programs folder. One command at a time; its standard output is
// read as JSON event lines and its standard error goes to the host log, masked.

#include "host/core-link/HostConfig.h"
#include "host/providers/CLIKind.h"
#include "host/providers/Shell.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::host {

class HostLog;

// Seconds each subcommand may take.
struct ProgramLimits {
    double status = 120;
    double update = 2700;
    double install = 900;
};

class ProgramRunner {
public:
    using Limits = ProgramLimits;
    struct RunResult {
        std::vector<nlohmann::json> events;  // objects, in output order
        int status = 0;                      // exit status; -1 not started; -2 time limit passed
    };
    // Program name to "<bin>@<version>".
    using Snapshot = std::map<std::string, std::string>;

    ProgramRunner(
        HostConfig config, HostLog& log, std::shared_ptr<Shell> shell = std::make_shared<Shell>(), Limits limits = {})
        : config_(std::move(config)), log_(log), shell_(std::move(shell)), limits_(limits) { }

    // Whether anything installed changed; false at once while another command runs.
    QCoro::Task<bool> update(std::string path);
    // (true, none) or (false, the sentence for the user).
    QCoro::Task<std::pair<bool, std::optional<std::string>>> install(CLIKind kind, std::string path);
    QCoro::Task<RunResult> run(std::vector<std::string> words, std::string path, double limit);
    QCoro::Task<Snapshot> status(std::string path);
    bool busy() const { return busy_; }

    // Every non-empty line that is a JSON object, in order; other lines are skipped.
    static std::vector<nlohmann::json> readEvents(std::string_view out);
    // The last `count` non-empty lines.
    static std::vector<std::string> lastLines(std::string_view text, std::size_t count);
    static std::string installWord(CLIKind kind);  // "claude", "codex", "agy"

private:
    HostConfig config_;
    HostLog& log_;
    std::shared_ptr<Shell> shell_;
    Limits limits_;
    bool busy_ = false;
};

}  // namespace quillmere::host
