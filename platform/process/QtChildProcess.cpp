#include "platform/process/QtChildProcess.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quillmere::platform {

void ignoreBrokenPipes()
{
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

namespace {

// Creates the file with mode 0600 when missing; answers whether it can be appended to.
bool prepareAppendFile(const QString& path)
{
    if (path.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

QtChildProcess::QtChildProcess(QObject* parent) : ChildProcess(parent)
{
    ignoreBrokenPipes();
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray chunk = process_.readAllStandardOutput();
        if (!chunk.isEmpty()) emit output(chunk);
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
        // Output still in the pipe belongs before the exit.
        const QByteArray rest = process_.readAllStandardOutput();
        if (!rest.isEmpty()) emit output(rest);
        if (exitReported_) return;
        exitReported_ = true;
        emit exited(code);
    });
}

QtChildProcess::~QtChildProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.blockSignals(true);
        process_.kill();
        process_.waitForFinished(2000);
    }
}

void QtChildProcess::start(const ProcessSpec& spec)
{
    process_.setProgram(spec.program);
    process_.setArguments(spec.arguments);
    process_.setWorkingDirectory(spec.workingDirectory);
    process_.setProcessEnvironment(spec.environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    if (prepareAppendFile(spec.stderrFile))
        process_.setStandardErrorFile(spec.stderrFile, QIODevice::Append);
    else
        process_.setStandardErrorFile(QProcess::nullDevice());
    const pid_t host = ::getpid();
    process_.setChildProcessModifier([host] {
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
}

bool QtChildProcess::write(const QByteArray& bytes)
{
    if (process_.state() != QProcess::Running) return false;
    if (process_.write(bytes) != bytes.size()) return false;
    // Hand the line to the pipe now so a line never waits behind a later event loop turn.
    while (process_.bytesToWrite() > 0) {
        if (!process_.waitForBytesWritten(5000)) return process_.bytesToWrite() == 0;
    }
    return true;
}

void QtChildProcess::closeStdin() { process_.closeWriteChannel(); }

void QtChildProcess::terminate()
{
    if (process_.state() != QProcess::NotRunning) process_.terminate();
}

void QtChildProcess::kill()
{
    if (process_.state() != QProcess::NotRunning) process_.kill();
}

bool QtChildProcess::running() const { return process_.state() != QProcess::NotRunning; }

qint64 QtChildProcess::pid() const { return process_.processId(); }

bool QtChildProcess::waitForExited(int msecs)
{
    if (process_.state() == QProcess::NotRunning) return true;
    return process_.waitForFinished(msecs);
}

std::unique_ptr<ChildProcess> QtProcessLauncher::create() { return std::make_unique<QtChildProcess>(); }

ProcessLauncher& ProcessLauncher::system()
{
    static QtProcessLauncher launcher;
    return launcher;
}

} // namespace quillmere::platform
