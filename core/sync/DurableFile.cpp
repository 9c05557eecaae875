#include "core/sync/DurableFile.h"

#include "core/documents/SecureRandom.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::core {

int FileOps::openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::writeSome(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileOps::syncFile(int fd) { return ::fsync(fd); }
int FileOps::closeFile(int fd) { return ::close(fd); }
int FileOps::renameFile(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::makeFolder(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileOps::removeFile(const char* path) { return ::unlink(path); }
int FileOps::changeMode(const char* path, mode_t mode) { return ::chmod(path, mode); }

FileOps& FileOps::system() {
    static FileOps ops;
    return ops;
}

namespace {

[[noreturn]] void fail(int error, const std::string& step) {
    throw std::system_error(error, std::generic_category(), step);
}

std::string randomSuffix() {
    std::array<unsigned char, 6> bytes{};
    fillSecureRandom(bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Creates the missing folders of the chain, each 0700; an existing folder is fine.
void makeFolders(const std::filesystem::path& folder, FileOps& ops) {
    if (folder.empty()) return;
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = folder; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::is_directory(p, ec)) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (ops.makeFolder(it->c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "make folder");
    }
}

void syncFolder(const std::filesystem::path& folder, FileOps& ops) {
    const auto name = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ops.openFile(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) fail(errno, "open folder");
    const int synced = ops.syncFile(fd);
    const int error = errno;
    ops.closeFile(fd);
    if (synced != 0) fail(error, "sync folder");
}

}  // namespace

void writeFileDurably(const std::filesystem::path& path, std::string_view bytes, FileOps& ops) {
    const auto folder = path.parent_path();
    makeFolders(folder, ops);
    const auto temp = folder / ("." + path.filename().string() + ".tmp-" + randomSuffix());

    const int fd = ops.openFile(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(errno, "create temporary file");
    auto abandon = [&](int error, const char* step) {
        ops.closeFile(fd);
        ops.removeFile(temp.c_str());
        fail(error, step);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ops.writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "write");
        }
        if (n == 0) abandon(EIO, "write");
        done += static_cast<std::size_t>(n);
    }
    if (ops.syncFile(fd) != 0) abandon(errno, "sync");
    if (ops.closeFile(fd) != 0) {
        const int error = errno;
        ops.removeFile(temp.c_str());
        fail(error, "close");
    }
    if (ops.renameFile(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ops.removeFile(temp.c_str());
        fail(error, "rename");
    }
    syncFolder(folder, ops);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes, ReadProblem* problem) {
    auto refuse = [&](ReadProblem why) -> std::optional<std::string> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refuse(errno == ENOENT ? ReadProblem::missing
                : errno == ELOOP      ? ReadProblem::notRegularFile
                                      : ReadProblem::unreadable);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st { };
    if (::fstat(fd, &st) != 0) return refuse(ReadProblem::unreadable);
    if (!S_ISREG(st.st_mode)) return refuse(ReadProblem::notRegularFile);
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) return refuse(ReadProblem::tooLarge);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(ReadProblem::unreadable);
        }
        if (n == 0) break;
        // The file may grow while it is read: the cap holds for what is read, not what was stated.
        if (static_cast<std::size_t>(n) > maxBytes - out.size()) return refuse(ReadProblem::tooLarge);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path, FileOps& ops) {
    const auto aside = path.parent_path() / (path.filename().string() + ".unreadable-" + randomSuffix());
    if (ops.renameFile(path.c_str(), aside.c_str()) != 0) return std::nullopt;
    ops.changeMode(aside.c_str(), 0600);
    return aside;
}

}  // namespace quillmere::core
