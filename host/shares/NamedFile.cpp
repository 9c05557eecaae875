/*
 * Opens the path first and judges it afterwards through the descriptor, so type, size, identity
 * and bytes all concern one file even if the name changes meanwhile. Opened does this and holds
 * the descriptor until its scope ends; both public functions build one and turn its problem into
 * an empty result. A caller can keep the identity from regularFileAt and hand it to
 * readRegularFile, which opens the name anew and compares.
 */
#include "host/shares/NamedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::host {
namespace {

class Opened {
public:
    // O_NONBLOCK keeps a pipe with no writer from holding the open, and O_NOCTTY keeps a terminal
    // from becoming the process's controlling one.
    explicit Opened(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        if (fd_ < 0) {
            problem_ = errno == ENOENT || errno == ENOTDIR ? core::ReadProblem::missing : core::ReadProblem::unreadable;
            return;
        }
        if (::fstat(fd_, &st_) != 0) {
            problem_ = core::ReadProblem::unreadable;
            // Closing sets fd_ to -1, which makes regular() false and leaves the destructor
            // nothing to close a second time.
            close();
        } else if (!S_ISREG(st_.st_mode)) {
            problem_ = core::ReadProblem::notRegularFile;
            close();
        }
    }
    ~Opened() { close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    bool regular() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    FileIdentity identity() const { return {st_.st_dev, st_.st_ino}; }
    std::int64_t size() const { return static_cast<std::int64_t>(st_.st_size); }
    core::ReadProblem problem() const { return problem_; }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
    struct stat st_ { };
    core::ReadProblem problem_ = core::ReadProblem::unreadable;
};

void tell(core::ReadProblem* out, core::ReadProblem problem) {
    if (out) *out = problem;
}

}  // namespace

std::optional<FileIdentity> regularFileAt(
    const std::filesystem::path& path, std::int64_t limit, core::ReadProblem* problem) {
    const Opened file(path);
    if (!file.regular()) {
        tell(problem, file.problem());
        return std::nullopt;
    }
    if (file.size() < 0 || file.size() > limit) {
        tell(problem, core::ReadProblem::tooLarge);
        return std::nullopt;
    }
    return file.identity();
}

std::optional<crypto::Bytes> readRegularFile(const std::filesystem::path& path, std::int64_t limit,
    const std::optional<FileIdentity>& expected, core::ReadProblem* problem) {
    const Opened file(path);
    if (!file.regular()) {
        tell(problem, file.problem());
        return std::nullopt;
    }
    if (expected && file.identity() != *expected) {
        tell(problem, core::ReadProblem::unreadable);
        return std::nullopt;
    }
    if (file.size() < 0 || file.size() > limit) {
        tell(problem, core::ReadProblem::tooLarge);
        return std::nullopt;
    }
    crypto::Bytes out;
    out.reserve(static_cast<std::size_t>(file.size()));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            tell(problem, core::ReadProblem::unreadable);
            return std::nullopt;
        }
        if (got == 0) break;
        // Tested before appending, since the file may have grown after fstat. With a limit of 100
        // and 95 bytes held, 5 more fit and 6 are refused; subtracting also avoids overflow when
        // the limit is INT64_MAX.
        if (got > limit - static_cast<std::int64_t>(out.size())) {
            tell(problem, core::ReadProblem::tooLarge);
            return std::nullopt;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

}  // namespace quillmere::host
