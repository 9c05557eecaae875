#include "platform/files/PrivateFiles.h"

#include "core/sync/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform::PrivateFiles {

namespace fs = std::filesystem;

namespace {

// Ours: owned by this user, and nobody else may write to it.
bool ours(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0; }

// The folder opened without following a link at its last step, when it is a folder of ours.
int openOwnFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !ours(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool makeFolder(const fs::path& folder) {
    return core::makePrivateFolder(folder, core::FileOps::system(), core::FolderCheck::ownFolder) == 0;
}

std::optional<int> openFile(const fs::path& file, Mode mode) {
    const fs::path path = file.lexically_normal();
    const int folder = openOwnFolder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    if (folder < 0) return std::nullopt;
    // Non-blocking, so a pipe planted at the name cannot hold us in open; it is refused below.
    int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= mode == Mode::truncate ? O_CREAT : mode == Mode::append ? O_CREAT | O_APPEND : O_APPEND;
    const int fd = ::openat(folder, path.filename().c_str(), flags, 0600);
    ::close(folder);
    if (fd < 0) return std::nullopt;
    struct stat st { };
    // Any program of this user can plant a pipe or a device in a folder of ours: only a regular
    // file is taken, and it is written with ordinary blocking writes from here on.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ours(st) ||
        (mode == Mode::truncate && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

}  // namespace quillmere::platform::PrivateFiles
