#pragma once
// A child program with pipes on its standard input and output, as the host's supervisors need it.
// The Linux backend is QtChildProcess; FakeChildProcess lets tests play the child's part.
// Both signals are delivered on the owner's (main) thread, output chunks in the order read.

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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
    virtual bool running() const = 0;
    virtual qint64 pid() const = 0;
    // Bytes written but not yet taken by the child.
    virtual qint64 pendingInput() const = 0;
    // Blocks for at most `msecs` until the child has exited; answers whether it has.
    virtual bool waitForExited(int msecs) = 0;

signals:
    void output(const QByteArray& chunk);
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
