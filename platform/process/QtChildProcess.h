#pragma once
// ChildProcess over QProcess. The child is tied to the host: it gets SIGKILL when the host dies
// (PR_SET_PDEATHSIG), so a crashed host never leaves an orphaned runtime behind.

#include "platform/process/ChildProcess.h"

#include <QProcess>
#include <QTimer>

#include <memory>
#include <sys/types.h>

namespace quillmere::platform {

class QtChildProcess final : public ChildProcess {
    Q_OBJECT
public:
    explicit QtChildProcess(QObject* parent = nullptr);
    ~QtChildProcess() override;

    void start(const ProcessSpec& spec) override;
    bool write(const QByteArray& bytes) override;
    void closeStdin() override;
    void terminate() override;
    void kill() override;
    void stopGroup(std::chrono::milliseconds grace) override;
    bool running() const override;
    qint64 pid() const override;
    qint64 pendingInput() const override;
    bool endedBySignal() const override { return signalled_; }
    bool waitForExited(int msecs) override;
    // Whether a group stop's kill after the grace is still to come.
    bool groupKillPending() const { return groupKillPid_ > 0; }

private:
    QProcess process_;
    bool exitReported_ = false;
    bool writeFailed_ = false;
    bool ownGroup_ = false;
    pid_t leaderPid_ = 0;  // the child's id, which names its group while a member is left
    std::chrono::milliseconds groupGrace_{2000};
    bool signalled_ = false;
    void endGroupAfterExit();
    std::unique_ptr<QTimer> groupKill_;
    pid_t groupKillPid_ = 0;
};

class QtProcessLauncher final : public ProcessLauncher {
public:
    std::unique_ptr<ChildProcess> create() override;
};

// Keeps this process's memory (secrets included) out of core dumps and away from other programs of
// the same user: not dumpable, and a core size limit of zero. True when both took.
bool keepOutOfCoreDumps();

// SIGPIPE would end the host when it writes to a child that has just exited; the host ignores it
// and handles the failed write instead. Safe to call more than once.
void ignoreBrokenPipes();

}  // namespace quillmere::platform
