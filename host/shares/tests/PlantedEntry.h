#pragma once
// What another program may plant at a name the share box or its spool reads: a pipe (which blocks a
// plain open for ever), a link, a folder that will not go with a plain remove, a link to a pipe, or
// a file one byte over what the reader takes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quillmere::testsupport {

enum class Plant { pipe, link, folder, linkToPipe, oversized };

inline const char* plantName(Plant p) {
    static const char* names[] = {"Pipe", "Link", "Folder", "LinkToPipe", "Oversized"};
    return names[static_cast<int>(p)];
}

// Puts the kind at `path` (whose folder is made), with its other files in `scratch`: the link leads to
// a regular file holding `linked`. False when the system refused.
inline bool plantEntry(const std::filesystem::path& path, Plant kind, std::uintmax_t limit,
    const std::filesystem::path& scratch, const std::string& linked = "[]") {
    namespace fs = std::filesystem;
    fs::create_directories(path.parent_path());
    std::error_code ignored;
    fs::remove(path, ignored);
    switch (kind) {
    case Plant::pipe: return ::mkfifo(path.c_str(), 0600) == 0;
    case Plant::link:
        std::ofstream(scratch / "elsewhere") << linked;
        fs::create_symlink(scratch / "elsewhere", path);
        return true;
    case Plant::folder:
        fs::create_directories(path / "inside");
        std::ofstream(path / "inside" / "file") << "x";
        return true;
    case Plant::linkToPipe:
        if (::mkfifo((scratch / "pipe").c_str(), 0600) != 0) return false;
        fs::create_symlink(scratch / "pipe", path);
        return true;
    case Plant::oversized:
        std::ofstream(path).put('[');
        fs::resize_file(path, limit + 1);
        return true;
    }
    return false;
}

// A folder at `path` that cannot be removed: its child is read-only to the folder's owner (the folder
// has no write permission), and, for a process that permissions do not bind (root), the child is
// immutable as well. False when neither could be made, as on a file system without the flag.
inline bool plantStuckFolder(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::create_directories(path);
    const fs::path child = path / "stays";
    std::ofstream(child) << "x";
    if (::geteuid() == 0) {
        const int fd = ::open(child.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        if (!set) return false;
    }
    return ::chmod(path.c_str(), 0500) == 0;
}

// Undoes plantStuckFolder, so the folder can go with the test's scratch folder.
inline void unstickFolder(const std::filesystem::path& path) {
    const std::filesystem::path child = path / "stays";
    ::chmod(path.c_str(), 0700);
    const int fd = ::open(child.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

}  // namespace quillmere::testsupport
