#pragma once
// One copy of a program per user session and profile. The first copy takes a lock file with
// flock and listens on a local socket beside it, both in the user's private runtime folder; a
// later copy finds the lock taken, hands the first its reopen request over the socket and is told
// to leave. The lock goes with the process however it ends, so a crashed copy never blocks the
// next one; its stale socket file is replaced.

#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

class QLocalServer;

namespace quillmere::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this process holds the guard and serves reopen requests
        secondary,  // another copy holds it and was asked to reopen; this one must exit
        failed,     // the runtime folder cannot hold the guard
    };

    // `name` is used in file names as it is: letters, digits, ".", "-" and "_" only.
    SingleInstance(std::filesystem::path folder, std::string name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // With `waitForPrevious`, a guard held by another copy is waited for that long before this copy
    // hands over and leaves: a copy started to replace one that is quitting (after an update) must
    // not hand its request to the copy on its way out.
    Role acquire(std::chrono::milliseconds waitForPrevious = std::chrono::milliseconds(0));

    // Set in the environment of a copy started to replace this one; the new copy waits for the guard.
    static constexpr const char* successorVariable = "QUILLMERE_SUCCESSOR";

    std::filesystem::path lockPath() const { return folder_ / (name_ + ".lock"); }
    std::filesystem::path socketPath() const { return folder_ / (name_ + ".socket"); }

    // $XDG_RUNTIME_DIR when set, else the private runtime folder Qt makes for the user.
    static std::filesystem::path runtimeFolder();

signals:
    // A later copy was started: show the program's window.
    void reopenRequested();

private:
    bool handOver() const;

    std::filesystem::path folder_;
    std::string name_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace quillmere::platform
