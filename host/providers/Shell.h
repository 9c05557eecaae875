#pragma once
// The runner of short child programs, the environment the AI programs run in, and the PATH of the
// user's login shell, which the AI programs and the agent runtime are given so they find what the
// user's own terminal finds.

#include "platform/process/OneShotRun.h"
#include "platform/tasks/TaskScope.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class Shell {
public:
    using Environment = std::map<std::string, std::string>;

    struct Result {
        int status = -1;  // exit code, or the signal number; -1 when the program did not start
        std::string out;  // UTF-8, invalid sequences replaced by U+FFFD
        std::string err;  // likewise; the system's reason when the start failed
        bool timedOut = false;
        bool operator==(const Result&) const = default;
    };

    struct Setup {
        platform::OneShotRunner* runner = &platform::OneShotRunner::system();
        Environment environment;  // the host's own environment
        std::string home;
        std::chrono::milliseconds grace{2000};
        std::size_t outputCap = 4 * 1024 * 1024;
        double loginTimeout = 10;
    };

    // The system runner over the process's environment and the user's home folder.
    Shell();
    explicit Shell(Setup setup) : setup_(std::move(setup)) { }
    virtual ~Shell() = default;

    // Resumes on the calling thread once the child is over (see OneShotRun.h for how a child that
    // outlives `timeout` seconds is ended). Throws only platform::TaskCancelled, once endRuns() was
    // called: the caller's work ends with the host's.
    QCoro::Task<Result> run(std::string path, std::vector<std::string> arguments, std::optional<Environment> env,
        std::optional<std::string> cwd, double timeout) const;
    // The host's environment with PATH set to `path` and the AI keys and agent markers removed.
    Environment environment(const std::string& path) const;
    // Never fails: the login shell's folders, then the well-known program folders.
    virtual QCoro::Task<std::string> loginPATH();

    // SHELL when it is an absolute path, else the user's shell from the password database, else /bin/sh.
    std::string loginShell() const;
    // The login shell's answer (none when it failed) with empty, relative and repeated entries
    // dropped and the eleven program folders under `home` and the system appended.
    static std::string composeLoginPATH(const std::optional<std::string>& answer, const std::string& home);
    static std::string decodeUTF8(const std::string& bytes);

    const Setup& setup() const { return setup_; }

    // At quit: every run waited for now, and every later one, ends with platform::TaskCancelled.
    // The child itself dies with its thread when the host exits.
    void endRuns() { runs_->cancel(); }

private:
    Setup setup_;
    // Shared with the runs in flight, which may outlive a shell the model dropped.
    std::shared_ptr<platform::TaskScope> runs_ = std::make_shared<platform::TaskScope>();
};

}  // namespace quillmere::host
