/*
 * Runs the agent runtime as a child process and carries lines to and from it. A start lets go of
 * the current child, waits on the event loop for running ones to leave, then launches the new one
 * and writes its first line. Output of the current child is cut into lines and passed on as
 * events, and exits nobody asked for are counted and reported. Timers and signals keep a raw child
 * pointer and look its record up again, since the record may be gone by then.
 */
#include "host/core-link/CoreProcess.h"

#include "host/BuildSettings.h"

#include "crypto/Bytes.h"
#include "platform/files/PrivateFiles.h"
#include "platform/process/QtChildProcess.h"
#include "platform/system-info/SystemInfo.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <system_error>
#include <unistd.h>

namespace quillmere::host {

using namespace std::chrono_literals;

namespace {

using platform::SystemInfo::isExecutableFile;

// Goes through the colon-separated entries from left to right and returns the first match. For
// "bin::/usr/bin" it skips "bin" as relative and the empty entry, and tries only /usr/bin.
std::optional<std::filesystem::path> findInAbsoluteEntries(std::string_view name, std::string_view path) {
    while (true) {
        const auto colon = path.find(':');
        const auto entry = path.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            const auto candidate = std::filesystem::path(entry) / name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

HostError startFailed(std::string message) { return HostError(HostError::Code::coreStartFailed, std::move(message)); }

}  // namespace

CoreProcess::CoreProcess(HostLog& log, platform::Clock& clock, platform::ProcessLauncher& launcher)
    : log_(log), clock_(clock), launcher_(launcher) {
    // Writing to a child that has just exited would otherwise raise SIGPIPE, whose default action
    // ends the host.
    platform::ignoreBrokenPipes();
}

CoreProcess::~CoreProcess() {
    // The host is going away: no runtime may outlive it.
    for (auto& record : children_) {
        // Disconnected first, so the exit caused below does not call back into an object that is
        // being destroyed.
        record->child->disconnect(this);
        if (record->child->running()) {
            record->child->closeStdin();
            record->child->kill();
            record->child->waitForExited(2000);
        }
    }
}

std::filesystem::path CoreProcess::resourceFolder() {
    if (const auto executable = platform::SystemInfo::executablePath()) {
        // An executable at /opt/q/bin/app gives /opt/q/share/quillmere. When that is not a folder,
        // the install prefix is used without a check.
        const auto beside = executable->parent_path().parent_path() / "share" / "quillmere";
        std::error_code ec;
        if (std::filesystem::is_directory(beside, ec)) return beside;
    }
    return std::filesystem::path(BuildSettings::installDataDir) / "quillmere";
}

std::optional<std::filesystem::path> CoreProcess::nodeProgram(const HostConfig& config, const std::string& path) {
    if (!config.nodeOverride) return findInAbsoluteEntries("node", path);
    // An override that cannot be run gives nothing; it does not fall back to the search in `path`.
    if (!isExecutableFile(*config.nodeOverride)) return std::nullopt;
    return *config.nodeOverride;
}

std::optional<CoreProcess::AgentPaths> CoreProcess::agentPaths(const HostConfig& config, const std::string& path) {
    const auto executable = nodeProgram(config, path);
    if (!executable) return std::nullopt;
    const std::filesystem::path script =
        config.coreOverride ? *config.coreOverride : resourceFolder() / "runtime" / "core.mjs";
    std::error_code ec;
    // The script only has to exist, because it is handed to node as an argument and is not
    // executed itself.
    if (!std::filesystem::exists(script, ec)) return std::nullopt;
    return AgentPaths{*executable, script};
}

CoreProcess::Child* CoreProcess::find(platform::ChildProcess* child) {
    for (auto& record : children_)
        if (record->child.get() == child) return record.get();
    return nullptr;
}

bool CoreProcess::previousRunning() const {
    return std::any_of(children_.begin(), children_.end(), [](const auto& r) { return r->child->running(); });
}

// The latest start wins: a start still waiting from before is discarded. If an old runtime ignores
// everything, its input closes at 0 s, terminate comes at 1 s and kill at 3 s, and the new launch
// happens at 5 s at the latest.
void CoreProcess::start(const CoreLaunch& launch, const HostConfig& config, const std::string& path) {
    stop();
    pendingStart_.reset();
    pendingDeadline_.reset();
    if (!previousRunning()) return this->launch(launch, config, path);

    // A runtime that was let go but still runs is made to leave before its successor starts: a
    // second on its own, then terminate, then kill; the launch waits for it on the event loop.
    for (auto& record : children_) {
        auto* old = record->child.get();
        if (!old->running()) continue;
        // Replaces the longer timer that stop() has just set, so the old runtime gets one second
        // here instead of three.
        record->terminateTimer = clock_.start(std::chrono::seconds(1), [this, old] {
            if (auto* r = find(old)) escalate(*r);
        });
    }
    pendingStart_ = PendingStart{launch, config, path};
    // The normal trigger is the exit of the last old runtime; this timer covers the case where
    // that exit does not arrive in time.
    pendingDeadline_ = clock_.start(previousPatience, [this] { launchPending(); });
}

// Reached from both the deadline and the exit of an old runtime. The request is taken out before
// launching, so whichever comes second finds nothing to do. The caller of start() has long
// returned, so a failure goes to the callback.
void CoreProcess::launchPending() {
    if (!pendingStart_) return;
    auto pending = std::move(*pendingStart_);
    pendingStart_.reset();
    pendingDeadline_.reset();
    try {
        launch(pending.launch, pending.config, pending.path);
    } catch (const HostError& e) {
        if (onStartFailed) onStartFailed(e);
    }
}

// Failures up to and including the process start leave no current child. Once the child is
// recorded as current, a failure to encode or write the launch line still throws, but the child
// stays.
void CoreProcess::launch(const CoreLaunch& launch, const HostConfig& config, const std::string& path) {
    const auto agent = agentPaths(config, path);
    if (!agent) throw startFailed(missingAgent);

    platform::ProcessSpec spec;
    spec.program = QString::fromStdString(agent->executable.string());
    spec.arguments = {QString::fromStdString(agent->script.string())};
    spec.workingDirectory = QString::fromStdString(config.workFolder().string());

    // The child gets a copy of the host's environment, so a variable it must not inherit has to be
    // removed by name below.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QString::fromStdString(path));
    env.insert("QUILLMERE_ORVO_HOST", (launch.messagesAvailable || launch.orvoEnabled) ? "1" : "0");
    if (launch.orvoEnabled) {
        env.remove("QUILLMERE_GOOGLE_OPT_IN");
        env.insert("QUILLMERE_PUBLIC_EDITIONS", "0");
        env.insert("QUILLMERE_ORVO_ONLY", "1");
    }
    for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "NODE_OPTIONS"})
        env.remove(name);
    spec.environment = env;
    // The host writes core.log itself, so it can rotate it however much the runtime writes.
    spec.errorsToCaller = true;
    // The agents and helpers the runtime starts share its group: they end with it.
    spec.ownProcessGroup = true;
    spec.groupGrace = std::chrono::duration_cast<std::chrono::milliseconds>(killGrace);

    auto record = std::make_unique<Child>();
    record->child = launcher_.create();
    auto* child = record->child.get();
    // Queued, like the exit below, so the two are handled in the order they were emitted: output
    // sent before an exit is read while the child still counts as current.
    connect(
        child, &platform::ChildProcess::output, this, [this, child](const QByteArray& chunk) { consume(child, chunk); },
        Qt::QueuedConnection);
    // Looks up the log for each chunk, so late errors of an old runtime go to whichever log is
    // open at that moment.
    connect(child, &platform::ChildProcess::errorOutput, this, [this](const QByteArray& chunk) {
        if (coreLog_) coreLog_->append(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    });
    connect(
        child, &platform::ChildProcess::exited, this, [this, child](int status) { processExited(child, status); },
        Qt::QueuedConnection);

    if (!platform::PrivateFiles::makeFolder(config.workFolder()))
        throw startFailed("The work folder could not be made private: " + config.workFolder().string());
    // The old log is closed before the new one opens. Two of them on one file would count its size
    // separately and rename it under each other.
    coreLog_.reset();
    if (!launch.logPath.empty()) {
        platform::PrivateFiles::makeFolder(std::filesystem::path(launch.logPath).parent_path());
        // A link, pipe or device planted at core.log is not written through; the runtime's
        // standard error then goes nowhere, and this says so once.
        coreLog_ = std::make_unique<CoreLog>(launch.logPath);
        if (!coreLog_->usable())
            log_.write("core.log cannot be opened as a regular file of ours, so the core's errors are not kept: " +
                launch.logPath);
    }
    try {
        child->start(spec);
    } catch (const platform::ProcessError& e) {
        throw startFailed(e.what());
    }
    children_.push_back(std::move(record));
    // The vector holds pointers, so this address stays valid when the vector grows or other
    // records are erased.
    current_ = children_.back().get();
    // An unfinished line from the previous runtime must not be joined to the first line of this
    // one.
    reader_.clear();
    // After the child has become current and before the first write, so a hook that needs the
    // current process finds the new one.
    if (installVault) installVault(launch, config);
    stdinOpen_ = true;

    // The launch line holds the account secret and the refresh token: it lives in a wiping buffer,
    // and the encoder's text is wiped as soon as it is copied there.
    crypto::SecretBytes line;
    try {
        std::string text = launch.encode();
        text.push_back('\n');
        line = crypto::SecretBytes::fromText(text);
        crypto::wipe(text.data(), text.size());
    } catch (const std::exception& e) {
        throw startFailed(std::string("The launch configuration could not be encoded: ") + e.what());
    }
    // This array does not copy the bytes, so it adds no further copy of the secrets, and it is
    // valid only as long as `line` is.
    const auto raw =
        QByteArray::fromRawData(reinterpret_cast<const char*>(line.data()), static_cast<qsizetype>(line.size()));
    if (!writeToChild(*child, raw)) throw startFailed("The launch configuration could not be written to the agent.");
    log_.write("core started (pid " + std::to_string(child->pid()) + ", " + agent->script.filename().string() + ")");
}

void CoreProcess::dropVault() {
    if (clearVault) clearVault();
}

// Returns at once and leaves the ending to timers: closed input is the request, terminate follows
// after 3 s and kill 2 s later. The record stays in the list until the exit arrives, but it is no
// longer current, so its remaining output is ignored. The vault is dropped even when there is no
// child.
void CoreProcess::stop() {
    dropVault();
    if (!current_) return;
    Child* record = current_;
    // Set before the input closes, since closing it may already make the runtime leave, and that
    // exit must count as asked for.
    record->stopRequested = true;
    record->child->closeStdin();
    current_ = nullptr;
    stdinOpen_ = false;
    if (record->child->running()) {
        auto* child = record->child.get();
        record->terminateTimer = clock_.start(stopGrace, [this, child] {
            if (auto* r = find(child)) escalate(*r);
        });
    }
}

// Sends terminate and arms the kill timer. A child that has already stopped is left alone.
void CoreProcess::escalate(Child& record) {
    auto* child = record.child.get();
    if (!child->running()) return;
    child->terminate();
    record.killTimer = clock_.start(killGrace, [this, child] {
        auto* r = find(child);
        if (r && r->child->running()) {
            log_.write("core ignored the request to stop (pid " + std::to_string(child->pid()) + "); ending it");
            r->child->kill();
        }
    });
}

// Polls every 100 ms instead of blocking. The three phases add up: 5 s to leave by itself, 2 s
// after terminate and 5 s after kill, so it gives up after about 12 s. The pointer turns null when
// the child object is deleted, which counts as gone, so it is tested again after each sleep.
QCoro::Task<> CoreProcess::waitForExit(QPointer<platform::ChildProcess> child) {
    const auto deadline = clock_.now() + waitDeadline;
    while (child && child->running() && clock_.now() < deadline) co_await waits_.sleep(clock_, 100ms);
    if (!child || !child->running()) co_return;
    child->terminate();
    const auto killAt = clock_.now() + killGrace;
    while (child && child->running() && clock_.now() < killAt) co_await waits_.sleep(clock_, 100ms);
    if (!child || !child->running()) co_return;
    log_.write("core ignored the request to stop (pid " + std::to_string(child->pid()) + "); ending it");
    child->kill();
    const auto goneBy = clock_.now() + 5s;
    while (child && child->running() && clock_.now() < goneBy) co_await waits_.sleep(clock_, 100ms);
}

// Without a running current child whose input is open, the command is dropped without a word in
// the log. One that is too long or cannot be written is logged.
void CoreProcess::send(const CoreCommand& command) {
    auto* child = process();
    if (!child || !stdinOpen_ || !child->running()) return;
    auto line = command.line();
    if (!line) return;
    // The line comes with its line feed.
    if (line->size() > kMaxChannelLineBytes + 1) {
        log_.write("could not write to the core: the command is longer than " + std::to_string(kMaxChannelLineBytes) +
            " bytes");
    } else {
        if (!writeToChild(*child, QByteArray::fromStdString(*line)))
            log_.write("could not write to the core: the agent is not reading its input");
    }
    if (auto text = command.logText()) log_.write(*text);
}

// Applies the same limits as send(), but tells the caller through the result and writes no log
// line for the object.
bool CoreProcess::writeLine(const core::JSONObject& object) {
    auto* child = process();
    if (!child || !stdinOpen_ || !child->running()) return false;
    auto line = CoreCommand(CoreCommand::Raw{object}).line();
    if (!line || line->size() > kMaxChannelLineBytes + 1) return false;
    return writeToChild(*child, QByteArray::fromStdString(*line));
}

// Counts what is already queued plus the new line; a sum exactly at the limit is still written.
// The kill does not set the stop mark, so the exit that follows counts as unasked and reaches
// onExit.
bool CoreProcess::writeToChild(platform::ChildProcess& child, const QByteArray& line) {
    if (static_cast<std::size_t>(child.pendingInput()) + static_cast<std::size_t>(line.size()) >
        kMaxQueuedChannelBytes) {
        log_.write("core stopped reading its input (pid " + std::to_string(child.pid()) + "); ending it");
        child.kill();
        return false;
    }
    return child.write(line);
}

// Output of a child that is no longer current is ignored. A chunk may hold several lines or only
// part of one, so the reader decides what is complete.
void CoreProcess::consume(platform::ChildProcess* child, const QByteArray& chunk) {
    if (!current_ || current_->child.get() != child) return;
    for (const auto& piece : reader_.feed(chunk)) {
        // A handler below may replace or stop the runtime; its later lines are then stale.
        if (!current_ || current_->child.get() != child) return;
        if (piece.tooLong) {
            log_.write("core said something too long to read (" + std::to_string(piece.bytes) + " bytes); dropped it");
            continue;
        }
        const std::string& line = piece.text;
        // The text search is only a cheap filter; the hook decides whether the line is its own. A
        // line it takes is neither logged nor parsed as an event.
        if (vaultLine && line.find("orvo-google-") != std::string::npos && vaultLine(line)) continue;
        const auto event = CoreEvent::fromLine(line, clock_.now());
        if (!event) {
            if (!isBlankLine(line)) log_.write(coreLineSummary(line));
            continue;
        }
        // Logged before the handler runs, so the log shows the event ahead of whatever the handler
        // writes.
        log_.write(coreLineSummary(line));
        if (onEvent) onEvent(*event);
    }
}

// Runs once the exit has been delivered: it clears the current state if this child held it, lets a
// waiting start go on, moves the child object aside and then counts the exit if nobody asked for
// it.
void CoreProcess::processExited(platform::ChildProcess* child, int status) {
    Child* record = find(child);
    if (!record) return;
    const bool asked = record->stopRequested;
    log_.write("core exited with status " + std::to_string(status) + (asked ? " (asked to)" : ""));
    // The late exit of a replaced runtime must not clear the vault or close the input of its
    // successor.
    if (current_ == record) {
        dropVault();
        current_ = nullptr;
        stdinOpen_ = false;
    }
    // A start that waited for this runtime to leave goes ahead once none is left.
    if (pendingStart_ && !previousRunning())
        QMetaObject::invokeMethod(
            this, [this] { launchPending(); }, Qt::QueuedConnection);
    // The child object is still inside its own signal; it goes once control returns to the loop.
    auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& r) { return r.get() == record; });
    std::unique_ptr<Child> gone = std::move(*it);
    children_.erase(it);
    // The timers go with the record: a kill still armed for this child has no more use.
    gone->terminateTimer.reset();
    gone->killTimer.reset();
    gone->child->disconnect(this);
    auto leaving = std::make_unique<Leaving>();
    leaving->child = std::move(gone->child);
    Leaving* raw = leaving.get();
    // 2 s + 1 s = 3 s, one second more than the grace given to the process group, so the object
    // outlasts that grace.
    leaving->drop = clock_.start(std::chrono::duration_cast<std::chrono::milliseconds>(killGrace) + 1s,
        [this, raw] { std::erase_if(leaving_, [raw](const auto& l) { return l.get() == raw; }); });
    leaving_.push_back(std::move(leaving));
    // An exit that was asked for does not use up the restart budget and is not reported.
    if (asked) return;

    const auto now = clock_.now();
    // Keeps only exits from the last 600 s. Exits at 0, 100, 200, 300 and 400 s pass their real
    // status, and a sixth at 500 s makes six and reports -1. Had the sixth come at 600 s, the one
    // at 0 s would have been dropped and the status passed on.
    std::erase_if(restarts_, [&](const auto& at) { return now - at >= budgetWindow; });
    restarts_.push_back(now);
    if (onExit) onExit(restarts_.size() <= static_cast<std::size_t>(budgetExits) ? status : -1);
}

}  // namespace quillmere::host
