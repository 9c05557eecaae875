#include "host/shares/NamedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::host {
namespace {

class Opened {
public:
    explicit Opened(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        if (fd_ >= 0 && (::fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode))) close();
    }
    ~Opened() { close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    bool regular() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    FileIdentity identity() const { return {st_.st_dev, st_.st_ino}; }
    std::int64_t size() const { return static_cast<std::int64_t>(st_.st_size); }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
    struct stat st_ { };
};

}  // namespace

std::optional<FileIdentity> regularFileAt(const std::filesystem::path& path) {
    const Opened file(path);
    if (!file.regular()) return std::nullopt;
    return file.identity();
}

std::optional<crypto::Bytes> readRegularFile(
    const std::filesystem::path& path, std::int64_t limit, const std::optional<FileIdentity>& expected) {
    const Opened file(path);
    if (!file.regular() || (expected && file.identity() != *expected)) return std::nullopt;
    if (file.size() < 0 || file.size() > limit) return std::nullopt;
    crypto::Bytes out;
    out.reserve(static_cast<std::size_t>(file.size()));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (got > limit - static_cast<std::int64_t>(out.size())) return std::nullopt;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

}  // namespace quillmere::host
