#include "platform/process/QtChildProcess.h"

#include "platform/files/PrivateFiles.h"

#include <QFile>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quillmere::platform {

void ignoreBrokenPipes() {
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

bool keepOutOfCoreDumps() {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

namespace {

// Creates the file with mode 0600 when missing; answers whether it can be appended to (a link,
// or a file that is not ours, cannot).
bool prepareAppendFile(const QString& path) {
    if (path.isEmpty()) return false;
    const auto fd = PrivateFiles::openFile(QFile::encodeName(path).toStdString(), PrivateFiles::Mode::append);
    if (!fd) return false;
    ::close(*fd);
    return true;
}

}  // namespace

QtChildProcess::QtChildProcess(QObject* parent) : ChildProcess(parent) {
    ignoreBrokenPipes();
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray chunk = process_.readAllStandardOutput();
        if (!chunk.isEmpty()) emit output(chunk);
    });
    connect(&process_, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray chunk = process_.readAllStandardError();
        if (!chunk.isEmpty()) emit errorOutput(chunk);
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::WriteError) writeFailed_ = true;
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        // Output still in the pipe belongs before the exit.
        const QByteArray rest = process_.readAllStandardOutput();
        if (!rest.isEmpty()) emit output(rest);
        const QByteArray errors = process_.readAllStandardError();
        if (!errors.isEmpty()) emit errorOutput(errors);
        endGroupAfterExit();
        if (exitReported_) return;
        exitReported_ = true;
        signalled_ = how == QProcess::CrashExit;
        emit exited(code);
    });
}

QtChildProcess::~QtChildProcess() {
    // Helpers of an exited child still within their grace: the owner is going, so they go now.
    if (groupKillPid_ > 0 && process_.state() == QProcess::NotRunning) ::killpg(groupKillPid_, SIGKILL);
    if (process_.state() != QProcess::NotRunning) {
        process_.blockSignals(true);
        if (ownGroup_ && process_.processId() > 0) ::killpg(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.kill();
        process_.waitForFinished(2000);
    }
}

void QtChildProcess::start(const ProcessSpec& spec) {
    process_.setProgram(spec.program);
    process_.setArguments(spec.arguments);
    process_.setWorkingDirectory(spec.workingDirectory);
    process_.setProcessEnvironment(spec.environment);
    if (spec.mergedOutput) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
    } else {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        if (spec.errorsToCaller)
            process_.setStandardErrorFile(QString());
        else if (prepareAppendFile(spec.stderrFile))
            process_.setStandardErrorFile(spec.stderrFile, QIODevice::Append);
        else
            process_.setStandardErrorFile(QProcess::nullDevice());
    }
    ownGroup_ = spec.ownProcessGroup;
    groupGrace_ = spec.groupGrace;
    const pid_t host = ::getpid();
    process_.setChildProcessModifier([host, group = spec.ownProcessGroup] {
        if (group) ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The host may have died between fork and prctl; then nobody would ever kill us.
        if (::getppid() != host) ::_exit(127);
    });
    process_.start(QIODevice::ReadWrite);
    if (!process_.waitForStarted(10000)) {
        const QString reason = process_.errorString();
        process_.kill();
        throw ProcessError(reason.toStdString());
    }
    leaderPid_ = static_cast<pid_t>(process_.processId());
}

bool QtChildProcess::write(const QByteArray& bytes) {
    if (process_.state() != QProcess::Running) return false;
    if (process_.write(bytes) != bytes.size()) return false;
    // Hand the pipe what it takes now, without waiting for the child: the rest goes from the event
    // loop, so a child that stops reading never blocks the caller (pendingInput() tells how much
    // waits). A pipe without a reader fails here.
    process_.waitForBytesWritten(0);
    return !writeFailed_;
}

void QtChildProcess::closeStdin() { process_.closeWriteChannel(); }

void QtChildProcess::terminate() {
    if (process_.state() != QProcess::NotRunning) process_.terminate();
}

void QtChildProcess::kill() {
    if (process_.state() != QProcess::NotRunning) process_.kill();
}

void QtChildProcess::stopGroup(std::chrono::milliseconds grace) {
    if (process_.state() == QProcess::NotRunning || process_.processId() <= 0) return;
    const auto pid = static_cast<pid_t>(process_.processId());
    if (!ownGroup_) {
        process_.terminate();
        QTimer::singleShot(grace, this, [this] { kill(); });
        return;
    }
    ::killpg(pid, SIGTERM);
    groupKillPid_ = pid;
    groupKill_ = std::make_unique<QTimer>();
    groupKill_->setSingleShot(true);
    connect(groupKill_.get(), &QTimer::timeout, this, [this] {
        // Still not reaped, so the id is still this child's group.
        const pid_t group = groupKillPid_;
        groupKillPid_ = 0;
        if (group > 0) ::killpg(group, SIGKILL);
    });
    groupKill_->start(grace);
}

void QtChildProcess::endGroupAfterExit() {
    // A stop asked for: once the child is gone its grace is over. Helpers it left behind hold the
    // group (and so the id) right now: they end here.
    if (groupKill_) groupKill_->stop();
    const pid_t group = groupKillPid_;
    groupKillPid_ = 0;
    if (group > 0) {
        ::killpg(group, SIGKILL);
        return;
    }
    if (!ownGroup_ || leaderPid_ <= 0) return;
    // The child left on its own: what it started is asked to stop and, within the grace, ended.
    // The id stays taken while any helper holds the group, and one that reached a new group of
    // that id within the grace would need the whole id range to wrap first.
    if (::killpg(leaderPid_, SIGTERM) != 0) return;  // nothing left in the group
    groupKillPid_ = leaderPid_;
    groupKill_ = std::make_unique<QTimer>();
    groupKill_->setSingleShot(true);
    connect(groupKill_.get(), &QTimer::timeout, this, [this] {
        const pid_t left = groupKillPid_;
        groupKillPid_ = 0;
        if (left > 0) ::killpg(left, SIGKILL);
    });
    groupKill_->start(groupGrace_);
}

bool QtChildProcess::running() const { return process_.state() != QProcess::NotRunning; }

qint64 QtChildProcess::pendingInput() const { return process_.bytesToWrite(); }

qint64 QtChildProcess::pid() const { return process_.processId(); }

bool QtChildProcess::waitForExited(int msecs) {
    if (process_.state() == QProcess::NotRunning) return true;
    return process_.waitForFinished(msecs);
}

std::unique_ptr<ChildProcess> QtProcessLauncher::create() { return std::make_unique<QtChildProcess>(); }

ProcessLauncher& ProcessLauncher::system() {
    static QtProcessLauncher launcher;
    return launcher;
}

}  // namespace quillmere::platform
