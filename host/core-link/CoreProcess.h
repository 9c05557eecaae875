#pragma once
// The agent runtime's process and its one line-JSON channel: starts, feeds, reads, stops and
// counts the exits of the runtime. It decides nothing: the application model says when to start
// and what to do after an exit.
//
// Every child carries its own "stopped on purpose" mark, so replacing a runtime never mistakes the
// new one's exit for an asked-for one (or the old one's for an unasked one). A child that ignores
// the terminate request is killed after a grace period, so two runtimes never run side by side.

#include "host/HostError.h"
#include "host/core-link/ChannelLimits.h"
#include "host/core-link/CoreChannel.h"
#include "host/core-link/CoreCommand.h"
#include "host/core-link/CoreEvent.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/CoreLog.h"
#include "host/core-link/HostLog.h"
#include "platform/clock/Clock.h"
#include "platform/process/ChildProcess.h"
#include "platform/tasks/TaskScope.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillmere::host {

class CoreProcess : public QObject {
    Q_OBJECT
public:
    static constexpr auto stopGrace = std::chrono::seconds(3);     // closed input, then terminate
    static constexpr auto killGrace = std::chrono::seconds(2);     // terminate, then kill
    static constexpr auto waitDeadline = std::chrono::seconds(5);  // waitForExit's patience
    static constexpr auto budgetWindow = std::chrono::seconds(600);
    static constexpr int budgetExits = 5;
    // What a start throws when this copy has no runtime to run: the one start failure that a restart
    // cannot mend, so the user is told it as it is.
    static constexpr const char* missingAgent = "This copy of Quillmere is missing its agent. Reinstall it.";

    struct AgentPaths {
        std::filesystem::path executable;
        std::filesystem::path script;
        bool operator==(const AgentPaths&) const = default;
    };

    CoreProcess(HostLog& log, platform::Clock& clock, platform::ProcessLauncher& launcher);
    ~CoreProcess() override;

    // "node" (the override, else the first one in an absolute entry of `path`, the composed login
    // PATH) and "core.mjs" (the override, else in the installed runtime folder); nothing when
    // either is missing. Relative entries are skipped: they would resolve against whatever folder
    // the host was started from, and the runtime is handed every secret on its first line.
    static std::optional<AgentPaths> agentPaths(const HostConfig& config, const std::string& path);
    // The "node" of agentPaths alone: the override when it is an executable file, else the first
    // one in an absolute entry of `path`.
    static std::optional<std::filesystem::path> nodeProgram(const HostConfig& config, const std::string& path);
    // <prefix>/share/quillmere: beside the running executable's prefix, else the install prefix.
    static std::filesystem::path resourceFolder();

    // Replaces any current runtime with a new one and writes the launch line. Throws
    // HostError(coreStartFailed); when only the launch line failed the child stays current.
    //
    // A previous runtime that was let go but still runs must leave first: it gets a second, then
    // terminate, then kill, and the launch follows from the event loop once it is gone (at most
    // `previousPatience` later), so the caller never blocks. Such a deferred start reports its
    // failure through onStartFailed.
    void start(const CoreLaunch& launch, const HostConfig& config, const std::string& path);
    static constexpr auto previousPatience = std::chrono::seconds(5);
    // Whether a start waits for a previous runtime to leave.
    bool startPending() const { return pendingStart_.has_value(); }
    void stop();
    // Returns once the child has exited; one that outlives the deadline is terminated and, if it
    // ignores that, killed.
    QCoro::Task<> waitForExit(QPointer<platform::ChildProcess> child);
    // At quit: every waitForExit still waiting ends now with platform::TaskCancelled (the runtime
    // itself is ended by the quit), and every later one at once.
    void endWaits() { waits_.cancel(); }
    void send(const CoreCommand& command);
    // One object as one line, without a log line (the session vault's requests and replies).
    bool writeLine(const core::JSONObject& object);

    // The current child, or null.
    platform::ChildProcess* process() const { return current_ ? current_->child.get() : nullptr; }
    bool isRunning() const { return process() && process()->running(); }
    // Unasked exits in the budget window (inspection).
    const std::vector<platform::WallTime>& restarts() const { return restarts_; }
    static std::string logSummary(const std::string& line) { return coreLineSummary(line); }

    std::function<void(const CoreEvent&)> onEvent;
    std::function<void(int)> onExit;
    std::function<void(const HostError&)> onStartFailed;
    // The session vault's hooks: offered every line first (true: the line was the vault's), and
    // told when the runtime it served is gone.
    std::function<bool(const std::string&)> vaultLine;
    std::function<void()> clearVault;
    // Told of each start before the launch line is written, so the vault serves the new runtime.
    std::function<void(const CoreLaunch&, const HostConfig&)> installVault;

private:
    struct Child {
        std::unique_ptr<platform::ChildProcess> child;
        bool stopRequested = false;
        std::unique_ptr<platform::Timer> terminateTimer;
        std::unique_ptr<platform::Timer> killTimer;
    };
    Child* find(platform::ChildProcess* child);
    void consume(platform::ChildProcess* child, const QByteArray& chunk);
    void processExited(platform::ChildProcess* child, int status);
    void escalate(Child& record);
    void dropVault();
    void launch(const CoreLaunch& launch, const HostConfig& config, const std::string& path);
    void launchPending();
    bool previousRunning() const;
    // Writes one line; a runtime whose unread input would pass the queue limit is treated as dead.
    bool writeToChild(platform::ChildProcess& child, const QByteArray& line);

    struct PendingStart {
        CoreLaunch launch;
        HostConfig config;
        std::string path;
    };

    HostLog& log_;
    std::unique_ptr<CoreLog> coreLog_;  // where the runtimes' standard error goes
    platform::Clock& clock_;
    platform::ProcessLauncher& launcher_;
    std::vector<std::unique_ptr<Child>> children_;  // every child not yet exited, current included
    Child* current_ = nullptr;
    bool stdinOpen_ = false;
    CoreLineReader reader_;
    std::vector<platform::WallTime> restarts_;
    std::optional<PendingStart> pendingStart_;
    std::unique_ptr<platform::Timer> pendingDeadline_;
    // An exited runtime's object stays while the helpers it left in its process group have their
    // grace (the object ends them), then goes.
    struct Leaving {
        std::unique_ptr<platform::ChildProcess> child;
        std::unique_ptr<platform::Timer> drop;
    };
    std::vector<std::unique_ptr<Leaving>> leaving_;
    platform::TaskScope waits_;
};

}  // namespace quillmere::host
