/*
 * Replaces whole files through a locked temporary copy beside the target, and reads regular files
 * back under a size cap. The lock is how writers and sweeps cooperate: a sweep deletes just the
 * copies it can lock, and a writer that has its lock checks that its copy still has its name.
 * Writing and whole-file reading both sweep first. Locks, lookups, sweeps and reads call the
 * system directly, so a substitute FileOps sees the steps of a write, folder making and the
 * removals that take an ops argument.
 */
#include "core/sync/DurableFile.h"

#include "core/documents/SecureRandom.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <sys/file.h>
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

// One shared instance, built on first use. It holds no state, so callers can share it freely.
FileOps& FileOps::system() {
    static FileOps ops;
    return ops;
}

namespace {

[[noreturn]] void fail(int error, const std::string& step) {
    throw std::system_error(error, std::generic_category(), step);
}

// Six random bytes become twelve hex digits, two for each byte: 0x3f gives "3f".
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

void makeFolders(const std::filesystem::path& folder, FileOps& ops) {
    if (const int error = makePrivateFolder(folder, ops, FolderCheck::folder)) fail(error, "make folder");
}

void syncFolder(const std::filesystem::path& folder, FileOps& ops) {
    // A bare file name has an empty parent path, which cannot be opened, so the current folder is
    // named instead.
    const auto name = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ops.openFile(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) fail(errno, "open folder");
    const int synced = ops.syncFile(fd);
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ops.closeFile(fd);
    if (synced != 0) fail(error, "sync folder");
}

std::string tempPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

// The names in the file's folder that satisfy `match`; nothing when the folder cannot be listed.
template <typename Match> std::vector<std::filesystem::path> siblings(const std::filesystem::path& path, Match match) {
    // Paths are gathered in full before the caller deletes any, so the folder does not change
    // under the iterator. A listing error ends the loop without throwing.
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (match(it->path().filename().string())) found.push_back(it->path());
    return found;
}

// Whether the temporary file still has the name it was made under: a sweep may have taken the
// name in the moment between its creation and its lock.
bool stillNamed(int fd, const std::filesystem::path& temp) {
    struct stat open {
    }, named{};
    // Device and inode together identify a file. lstat looks at the name itself, so a link put
    // there does not count as the file.
    return ::fstat(fd, &open) == 0 && ::lstat(temp.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
        open.st_ino == named.st_ino;
}

}  // namespace

int makePrivateFolder(const std::filesystem::path& folder, FileOps& ops, FolderCheck check) {
    std::filesystem::path target = folder.lexically_normal();
    if (!target.empty() && target.filename().empty()) target = target.parent_path();  // "a/b/" is "a/b"
    if (target.empty()) target = ".";
    std::vector<std::filesystem::path> missing;
    // Climbs from the target to the first name that exists. With only "a" present, "a/b/c"
    // collects "a/b/c" and then "a/b"; the reverse loop below makes "a/b" first, since a folder
    // needs its parent.
    for (auto p = target; !p.empty(); p = p.parent_path()) {
        struct stat st { };
        // Whatever stands at a name, a link included, is not made again; the check below judges it.
        if (::lstat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        // The root is its own parent, so without this stop the climb would never end.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may make the same folder in the meantime.
        if (ops.makeFolder(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    // The parents may be anyone's (the home folder, /tmp); only the folder itself is checked.
    struct stat st { };
    // stat follows a link to the folder behind it, lstat reports the link itself. That difference
    // is what makes the two stricter checks refuse a link with ENOTDIR.
    const int looked = check == FolderCheck::folder ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st);
    if (looked != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // 022 covers the write bits of group and others: mode 0755 passes, 0775 gives EACCES.
    if (check == FolderCheck::ownFolder && (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)) return EACCES;
    return 0;
}

void removeStaleCopies(const std::filesystem::path& path) {
    const auto prefix = tempPrefix(path);
    for (const auto& copy : siblings(path, [&](const std::string& name) { return name.starts_with(prefix); })) {
        // O_NONBLOCK keeps the open from waiting on a pipe that happens to match the prefix, and
        // O_NOFOLLOW refuses a link.
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        // LOCK_NB makes a held lock fail at once instead of waiting for the writer. The name is
        // removed while this lock is held, so a writer waiting for it finds the name gone in
        // stillNamed and starts again.
        struct stat st { };
        // A live writer holds its copy locked until the rename; a killed one's lock went with it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(copy.c_str());
        ::close(fd);
    }
}

void removeAllCopies(const std::filesystem::path& path, FileOps& ops) {
    const std::string name = path.filename().string();
    const std::string aside = name + ".unreadable-";
    const std::string hiddenAside = "." + aside;
    const auto prefix = tempPrefix(path);
    // For "a.json" this matches "a.json", "a.json.unreadable-*", ".a.json.tmp-*" and
    // ".a.json.unreadable-*" names that contain ".tmp-". No lock is consulted, so a copy still
    // being written goes too.
    const auto copies = siblings(path, [&](const std::string& n) {
        return n == name || n.starts_with(aside) || n.starts_with(prefix) ||
            (n.starts_with(hiddenAside) && n.find(".tmp-") != std::string::npos);
    });
    for (const auto& copy : copies) ops.removeFile(copy.c_str());
}

void writeFileDurably(const std::filesystem::path& path, std::string_view bytes, FileOps& ops) {
    const auto folder = path.parent_path();
    makeFolders(folder, ops);
    removeStaleCopies(path);
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        temp = folder / (tempPrefix(path) + randomSuffix());
        // O_EXCL makes the open fail if the name exists, so a file already there is never reused
        // or truncated.
        fd = ops.openFile(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) fail(errno, "create temporary file");
        // Held until this write ends, so another writer's sweep leaves this copy alone.
        if (::flock(fd, LOCK_EX) != 0 || stillNamed(fd, temp)) break;
        ops.closeFile(fd);
        if (attempt == 8) fail(EAGAIN, "create temporary file");
    }
    // The error comes in as an argument, read from errno before the close and the removal can
    // change it. This never returns, because fail() throws.
    auto abandon = [&](int error, const char* step) {
        ops.closeFile(fd);
        ops.removeFile(temp.c_str());
        fail(error, step);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
        // byte 4 with 6 left.
        const ssize_t n = ops.writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "write");
        }
        // Zero progress would repeat forever, so it counts as an input/output error.
        if (n == 0) abandon(EIO, "write");
        done += static_cast<std::size_t>(n);
    }
    // Must come before the rename: otherwise a power cut could leave the final name pointing at
    // content that never reached the disk.
    if (ops.syncFile(fd) != 0) abandon(errno, "sync");
    // abandon() is not used from here on, as it would close the descriptor a second time.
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

std::string_view describe(ReadProblem problem) {
    switch (problem) {
    case ReadProblem::missing: return "it is missing";
    case ReadProblem::notRegularFile: return "it is not a regular file";
    case ReadProblem::tooLarge: return "it is too large";
    case ReadProblem::unreadable: break;
    }
    return "it cannot be read";
}

std::errc errorCode(ReadProblem problem) {
    switch (problem) {
    case ReadProblem::missing: return std::errc::no_such_file_or_directory;
    case ReadProblem::tooLarge: return std::errc::file_too_large;
    case ReadProblem::notRegularFile:
    case ReadProblem::unreadable: break;
    }
    return std::errc::invalid_argument;
}

std::optional<std::string> readWholeFile(
    const std::filesystem::path& path, std::size_t maxBytes, ReadProblem* problem) {
    removeStaleCopies(path);
    return readRegularFile(path, maxBytes, problem);
}

std::optional<std::string> readRegularFile(
    const std::filesystem::path& path, std::size_t maxBytes, ReadProblem* problem) {
    // Records the reason if the caller asked for one, then gives none. On success *problem is left
    // as it was.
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
    // Looks at the open descriptor and not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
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
    // The new name stays in the same folder, so the rename does not cross file systems, and the
    // random suffix keeps earlier set-aside copies from being replaced.
    const auto aside = path.parent_path() / (path.filename().string() + ".unreadable-" + randomSuffix());
    if (ops.renameFile(path.c_str(), aside.c_str()) != 0) return std::nullopt;
    ops.changeMode(aside.c_str(), 0600);
    return aside;
}

}  // namespace quillmere::core
