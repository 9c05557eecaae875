#pragma once
// A child program with pipes on its standard input and output, as the host's supervisors need it.
// The Linux backend is QtChildProcess; FakeChildProcess lets tests play the child's part.
// Both signals are delivered on the owner's (main) thread, output chunks in the order read.

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace quillmere::platform {

class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProcessSpec {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QProcessEnvironment environment;
    // Appended to; created with mode 0600 when missing. Empty, or a file that cannot be opened:
    // the child's standard error goes to the null device.
    QString stderrFile;
    // Standard error shares the output pipe (stderrFile is then not used), in the order written.
    bool mergedOutput = false;
    // Standard error comes back to the caller through errorOutput() (stderrFile is then not used).
    bool errorsToCaller = false;
    // The child leads a new process group, so stopGroup() reaches the helpers it starts too.
    bool ownProcessGroup = false;
    // With ownProcessGroup: once the child has exited on its own, the helpers left in its group get
    // SIGTERM, and SIGKILL after this grace, so nothing it started outlives it.
    std::chrono::milliseconds groupGrace{2000};
};

class ChildProcess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChildProcess() override = default;

    // Launches the child; throws ProcessError with the system's reason when it cannot run.
    virtual void start(const ProcessSpec& spec) = 0;
    // Queues all of `bytes` for the child's standard input without waiting for the child to read
    // them; false when the child is gone or the pipe refused them. Never raises SIGPIPE.
    virtual bool write(const QByteArray& bytes) = 0;
    virtual void closeStdin() = 0;
    virtual void terminate() = 0;  // asks the child to stop (SIGTERM)
    virtual void kill() = 0;       // ends it (SIGKILL)
    // SIGTERM to the child's process group (the child alone without ownProcessGroup), then SIGKILL
    // to the group once `grace` has passed, also when the child itself has exited by then, so a
    // child that ignores TERM or leaves a helper behind does not linger.
    virtual void stopGroup(std::chrono::milliseconds grace) = 0;
    virtual bool running() const = 0;
    virtual qint64 pid() const = 0;
    // Whether a signal ended the child, as the last exited() reported.
    virtual bool endedBySignal() const = 0;
    // Bytes written but not yet taken by the child.
    virtual qint64 pendingInput() const = 0;
    // Blocks for at most `msecs` until the child has exited; answers whether it has.
    virtual bool waitForExited(int msecs) = 0;

signals:
    void output(const QByteArray& chunk);
    // Standard error, with ProcessSpec::errorsToCaller.
    void errorOutput(const QByteArray& chunk);
    // The exit status, or the signal number when a signal ended the child.
    void exited(int status);
};

// Makes children; the host holds one and tests replace it.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual std::unique_ptr<ChildProcess> create() = 0;
    static ProcessLauncher& system();
};

}  // namespace quillmere::platform
