#pragma once
// Whole-file writes that survive a crash or a power cut: the bytes go to a hidden temporary file in
// the same folder, which is synced, renamed over the target, and then the folder itself is synced, so
// a reader finds either the old file or the new one, never an empty or torn one. Folders made on the
// way get mode 0700, the file 0600. Every system call goes through a FileOps seam, so tests can see
// the order of the calls and make any of them fail.
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace quillmere::core {

class FileOps;

// What makePrivateFolder asks of the folder it ends at.
enum class FolderCheck {
    // A folder, reached through a link or not.
    folder,
    // A folder itself, never a link to one.
    realFolder,
    // A real folder owned by this user and writable by nobody else.
    ownFolder,
};

// Creates the folder and its missing parents, each made here with mode 0700 (a link on the way to
// it is followed, as the system follows it), then checks the folder as `check` asks. An existing
// folder keeps its mode. 0, or an errno: that of the first folder that could not be made or of the
// check's lookup, ENOTDIR when the check finds a link or anything but a folder at the name, EACCES
// when the folder is not ours. An empty path is the current folder.
int makePrivateFolder(const std::filesystem::path& folder, FileOps& ops, FolderCheck check);

class FileOps {
public:
    virtual ~FileOps() = default;
    // Each returns what the system call returns (-1 with errno set on failure).
    virtual int openFile(const char* path, int flags, mode_t mode);
    virtual ssize_t writeSome(int fd, const void* data, std::size_t size);
    virtual int syncFile(int fd);
    virtual int closeFile(int fd);
    virtual int renameFile(const char* from, const char* to);
    virtual int makeFolder(const char* path, mode_t mode);
    virtual int removeFile(const char* path);
    virtual int changeMode(const char* path, mode_t mode);

    // The seam of the real system.
    static FileOps& system();
};

// Writes bytes as the whole new content of path. Throws std::system_error naming the failed step
// (never the bytes); on failure the previous file is untouched and no temporary file is left.
// The temporary copies that writers killed mid-write left behind are removed first.
void writeFileDurably(const std::filesystem::path& path, std::string_view bytes, FileOps& ops);

// Removes the hidden temporary copies ".<name>.tmp-*" of path that no live writer holds (a writer
// holds a lock on its copy until the rename; one killed mid-write holds none). Copies can hold
// what the file held, so none may outlive the write that made it.
void removeStaleCopies(const std::filesystem::path& path);

// Removes the file and every copy of it: its temporary copies (held or not) and the copies moved
// aside as unreadable ("<name>.unreadable-*", with their own temporary copies). For data that must
// not stay on disk once given up (a sign-out).
void removeAllCopies(const std::filesystem::path& path, FileOps& ops);

// Why readWholeFile gave nothing.
enum class ReadProblem { missing, notRegularFile, tooLarge, unreadable };

// The problem in words, for a log line: "it is missing", "it is not a regular file", ...
std::string_view describe(ReadProblem problem);
// The problem as an error code, for an exception that names the file.
std::errc errorCode(ReadProblem problem);

// The whole content of a regular file, or none when it cannot be read; its stale temporary copies
// are removed first (see removeStaleCopies). A link is not followed, and
// anything but a regular file (a pipe, a device, a folder) is refused without blocking, so a
// planted pipe can never hold the caller in open or read. A file over maxBytes is refused too.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max(), ReadProblem* problem = nullptr);

// readWholeFile without the sweep of temporary copies, for files no durable write makes (so none
// can be left beside them) that are read too often to list their folder each time.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max(), ReadProblem* problem = nullptr);

// Moves an unreadable file out of the way to a sibling "<name>.unreadable-<stamp>" with mode 0600,
// so what it held is kept for a person to look at. Returns the new path, or none when nothing moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path, FileOps& ops);

}  // namespace quillmere::core
