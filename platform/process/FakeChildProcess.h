#pragma once
// Test double of ChildProcess: the test plays the child. It sees every byte the host writes, can
// emit output in any chunking, and decides whether terminate() ends the child.

#include "platform/process/ChildProcess.h"

#include <QPointer>
#include <functional>
#include <vector>

namespace quillmere::platform {

class FakeChildProcess final : public ChildProcess {
    Q_OBJECT
public:
    using ChildProcess::ChildProcess;

    void start(const ProcessSpec& spec) override;
    bool write(const QByteArray& bytes) override;
    void closeStdin() override;
    void terminate() override;
    void kill() override;
    // Counts the call and behaves like terminate(); the grace kill is the test's to play.
    void stopGroup(std::chrono::milliseconds grace) override;
    bool running() const override { return running_; }
    qint64 pid() const override { return pid_; }
    qint64 pendingInput() const override { return stopsReading ? unread : 0; }
    bool waitForExited(int) override { return !running_; }
    bool endedBySignal() const override { return signalled_; }

    // The child's side.
    void emitOutput(const QByteArray& chunk) { emit output(chunk); }
    void emitErrorOutput(const QByteArray& chunk) { emit errorOutput(chunk); }
    void exit(int status);          // ends the child and reports the status
    void exitBySignal(int signal);  // ends the child as the signal would
    // Configuration before start.
    QString failStartWith;           // non-empty: start() throws this reason
    bool ignoresTerminate = false;   // SIGTERM does nothing (SIGKILL always ends it)
    bool exitsOnStdinClose = false;  // closing stdin ends it with status 0
    bool refusesWrites = false;      // write() answers false
    bool stopsReading = false;       // what is written stays unread (counted in `unread`)

    // What the host did.
    ProcessSpec spec;
    QByteArray written;
    qint64 unread = 0;
    bool stdinClosed = false;
    int terminateCalls = 0;
    int killCalls = 0;
    int stopGroupCalls = 0;
    std::chrono::milliseconds stopGrace{0};
    bool started = false;

private:
    bool running_ = false;
    bool signalled_ = false;
    qint64 pid_ = 0;
};

class FakeProcessLauncher final : public ProcessLauncher {
public:
    std::unique_ptr<ChildProcess> create() override;
    // Every child made so far, oldest first; entries become null once the owner deletes them.
    std::vector<QPointer<FakeChildProcess>> children;
    // Runs on each new child before it is handed out (to set its behaviour).
    std::function<void(FakeChildProcess&)> configure;
    FakeChildProcess* last() const { return children.empty() ? nullptr : children.back().data(); }
};

}  // namespace quillmere::platform
