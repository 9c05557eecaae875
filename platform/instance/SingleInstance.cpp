/*
 * Keeps one running copy per lock file. acquire() tries for an exclusive flock: the holder becomes
 * primary and listens on a local socket, while a later copy calls handOver() to send one line that
 * makes the first emit reopenRequested. The lock alone decides the role; the socket just carries
 * the request and needs the primary's event loop running.
 */
#include "platform/instance/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {
constexpr char reopenLine[] = "reopen\n";
}  // namespace

SingleInstance::SingleInstance(
    std::filesystem::path lockFolder, std::filesystem::path socketFolder, std::string name, QObject* parent)
    : QObject(parent), lockFolder_(std::move(lockFolder)), socketFolder_(std::move(socketFolder)),
      name_(std::move(name)) { }

// The socket file goes before the lock is released. In the other order a new primary could already
// be listening, and its socket file would be deleted. A secondary has no server, so it leaves the
// file alone.
SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
        ::unlink(socketPath().c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::filesystem::path SingleInstance::runtimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

SingleInstance::Role SingleInstance::acquire(std::chrono::milliseconds waitForPrevious) {
    // flock treats a second open of the file as a rival, so a repeated call would be refused by
    // its own lock.
    if (lockFd_ >= 0) return Role::primary;
    const auto refuse = [this](const std::string& why) {
        failure_ = "the one-copy lock " + lockPath().string() + " cannot be taken: " + why;
        return Role::failed;
    };
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // after this copy ends.
    const int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return refuse(std::strerror(errno));
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse("it is not a regular file");
    }
    const auto deadline = std::chrono::steady_clock::now() + waitForPrevious;
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(50);
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
        // close() may change errno, so it is saved first.
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) return refuse(std::strerror(error));
        reopenDelivered_ = handOver();
        return Role::secondary;
    }
    lockFd_ = fd;

    // Holding the lock means any socket file left here belongs to a copy that is gone.
    const QString socket = QString::fromStdString(socketPath().string());
    // A leftover socket file would make listen() fail.
    QLocalServer::removeServer(socket);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket)) {
        // Still the only copy (the lock is held); it just cannot be asked to reopen.
        server_.reset();
        return Role::primary;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections.
        while (auto* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                while (peer->canReadLine()) {
                    if (peer->readLine(64) == reopenLine) emit reopenRequested();
                }
                // A peer that sends more than a short line without ending it is not one of ours.
                if (peer->bytesAvailable() > 64) peer->abort();
            });
        }
    });
    return Role::primary;
}

// Each try uses a new socket, and 60 pauses of 50 ms give about three seconds when connecting
// fails at once. True means the line was written, not that the first copy acted on it.
bool SingleInstance::handOver() const {
    // The first copy may hold the lock a moment before it listens: try for a few seconds.
    const QString socket = QString::fromStdString(socketPath().string());
    for (int attempt = 0; attempt < 60; ++attempt) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(1000)) {
            peer.write(reopenLine);
            const bool written = peer.waitForBytesWritten(2000);
            peer.disconnectFromServer();
            if (peer.state() != QLocalSocket::UnconnectedState) peer.waitForDisconnected(1000);
            return written;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace quillmere::platform
