/*
 * Runs the agent's programs command through the shell and turns its output into a result for the
 * caller. run builds the command line and environment, logs standard error and parses the events;
 * status, update and install add a subcommand and read those events. update and install share
 * busy_, so a second one is refused while the first waits. run and status do not look at the flag,
 * which lets update call them while holding it.
 */
#include "host/providers/ProgramRunner.h"

#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostLog.h"
#include "host/providers/CLIChecks.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace quillmere::host {

namespace {

const char* const missingAgent = "This copy of Quillmere is missing its agent. Reinstall it.";
const char* const busySentence = "Another install or update is running. Try again in a minute.";

// Clears `busy` on every way out, also when the waiting operation is dropped.
struct BusyGuard {
    bool& busy;
    // Holds a reference to the runner's flag, so the runner must outlive the guarded operation.
    explicit BusyGuard(bool& b) : busy(b) { busy = true; }
    ~BusyGuard() { busy = false; }
};

std::string stringMember(const nlohmann::json& object, const char* key, const std::string& otherwise) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : otherwise;
}

// Missing parents are made as usual; the programs folder itself only its owner may enter.
void makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Stops at the parents, so that mkdir creates the last folder with owner-only access from the
    // start instead of narrowing it afterwards.
    std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);
}

std::vector<std::string> words(std::string first, std::string second = {}) {
    std::vector<std::string> list;
    list.push_back(std::move(first));
    if (!second.empty()) list.push_back(std::move(second));
    return list;
}

}  // namespace

std::string ProgramRunner::installWord(CLIKind kind) { return programName(kind); }

QCoro::Task<ProgramRunner::RunResult> ProgramRunner::run(
    std::vector<std::string> words, std::string path, double limit) {
    const auto agent = CoreProcess::agentPaths(config_, path);
    // A missing agent is reported as a failed event with a reason, so install words it like a
    // failure of the command itself.
    if (!agent) {
        RunResult missing;
        missing.events.push_back(nlohmann::json{{"event", "failed"}, {"reason", missingAgent}});
        missing.status = -1;
        co_return missing;
    }
    makePrivateFolder(config_.programsFolder());
    auto env = shell_->environment(path);
    // Node takes extra flags from this variable, so an inherited value could change how the agent
    // starts.
    env.erase("NODE_OPTIONS");
    std::vector<std::string> arguments = {
        agent->script.string(), "programs", "--dir", config_.programsFolder().string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    // Named first: g++ 12 mishandles conditional temporaries inside a co_await.
    std::optional<std::string> folder;
    if (!ec) folder = temp.string();
    std::string program = agent->executable.string();
    const auto result =
        co_await shell_->run(std::move(program), std::move(arguments), std::move(env), std::move(folder), limit);
    for (const auto& line : lastLines(result.err, 40)) log_.write("programs: " + maskTokens(line));
    // A passed time limit replaces the exit status with -2; events printed before it are kept.
    co_return RunResult{readEvents(result.out), result.timedOut ? -2 : result.status};
}

QCoro::Task<ProgramRunner::Snapshot> ProgramRunner::status(std::string path) {
    const auto result = co_await run(words("status"), std::move(path), limits_.status);
    Snapshot snapshot;
    if (result.events.empty()) co_return snapshot;
    const auto programs = result.events.front().find("programs");
    if (programs == result.events.front().end() || !programs->is_array()) co_return snapshot;
    for (const auto& entry : *programs) {
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        snapshot[name->get<std::string>()] = stringMember(entry, "bin", "") + "@" + stringMember(entry, "version", "");
    }
    co_return snapshot;
}

QCoro::Task<bool> ProgramRunner::update(std::string path) {
    // No await stands between this test and the guard, so two calls on one thread cannot both get
    // through.
    if (busy_) co_return false;
    BusyGuard guard(busy_);
    const auto before = co_await status(path);
    const auto result = co_await run(words("update"), path, limits_.update);
    for (const auto& event : result.events)
        if (stringMember(event, "event", "") == "checked")
            log_.write("programs: " + stringMember(event, "name", "?") + ": " + stringMember(event, "line", ""));
    const auto after = co_await status(path);
    // Comparing snapshots makes a changed path or version count, whatever the events or exit
    // status said.
    co_return before != after;
}

QCoro::Task<std::pair<bool, std::optional<std::string>>> ProgramRunner::install(CLIKind kind, std::string path) {
    if (busy_) co_return std::pair{false, std::optional<std::string>(busySentence)};
    BusyGuard guard(busy_);
    log_.write("programs: installing " + toString(kind));
    const auto result = co_await run(words("install", installWord(kind)), std::move(path), limits_.install);
    // The first installed event decides for success; the exit status is not consulted.
    for (const auto& event : result.events) {
        if (stringMember(event, "event", "") != "installed") continue;
        log_.write("programs: " + stringMember(event, "line", "installed"));
        co_return std::pair{true, std::optional<std::string>()};
    }
    // Later reasons overwrite earlier ones, so the last one reported reaches the user; without
    // one, status -2 picks the sentence about time.
    std::optional<std::string> reason;
    for (const auto& event : result.events)
        if (auto found = event.find("reason"); found != event.end() && found->is_string())
            reason = found->get<std::string>();
    if (!reason) reason = result.status == -2 ? "The download took too long." : "The download did not finish.";
    log_.write("programs: install " + toString(kind) + " failed: " + maskTokens(*reason));
    co_return std::pair{false, std::optional<std::string>(displayName(kind) + " could not be installed. " + *reason)};
}

}  // namespace quillmere::host
