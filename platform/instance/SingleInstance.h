#pragma once
// One copy of a program per profile. The first copy takes a lock file with flock in the folder
// the guard protects (the profile's data folder, whatever session or runtime folder a copy starts
// from) and listens on a local socket in the user's private runtime folder; a later copy finds the
// lock taken, hands the first its reopen request over the socket and is told to leave. The lock
// goes with the process however it ends, so a crashed copy never blocks the next one; its stale
// socket file is replaced.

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
        failed,     // the folder cannot hold the lock (see failure())
    };

    // `name` is used in file names as it is: letters, digits, ".", "-" and "_" only. The lock goes
    // in lockFolder, the socket in socketFolder; both must exist.
    SingleInstance(std::filesystem::path lockFolder, std::filesystem::path socketFolder, std::string name,
        QObject* parent = nullptr);
    SingleInstance(std::filesystem::path folder, std::string name, QObject* parent = nullptr)
        : SingleInstance(folder, folder, std::move(name), parent) { }
    ~SingleInstance() override;

    // With `waitForPrevious`, a guard held by another copy is waited for that long before this copy
    // hands over and leaves: a copy started to replace one that is quitting (after an update) must
    // not hand its request to the copy on its way out.
    Role acquire(std::chrono::milliseconds waitForPrevious = std::chrono::milliseconds(0));

    // Set in the environment of a copy started to replace this one; the new copy waits for the guard.
    static constexpr const char* successorVariable = "QUILLMERE_SUCCESSOR";

    std::filesystem::path lockPath() const { return lockFolder_ / (name_ + ".lock"); }
    std::filesystem::path socketPath() const { return socketFolder_ / (name_ + ".socket"); }

    // After Role::failed: why, as a sentence naming the lock file.
    const std::string& failure() const { return failure_; }
    // After Role::secondary: whether the copy holding the guard took the reopen request (it may
    // listen in another runtime folder, or not at all).
    bool reopenDelivered() const { return reopenDelivered_; }

    // $XDG_RUNTIME_DIR when set, else the private runtime folder Qt makes for the user.
    static std::filesystem::path runtimeFolder();

signals:
    // A later copy was started: show the program's window.
    void reopenRequested();

private:
    bool handOver() const;

    std::filesystem::path lockFolder_;
    std::filesystem::path socketFolder_;
    std::string name_;
    std::string failure_;
    bool reopenDelivered_ = false;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace quillmere::platform
