#pragma once
// Files that a person or an install names by path (a file shared from the command line, the canvas
// script in the resource folder): a link to one is followed, as any program follows it, but only a
// regular file is read, and opening never blocks, so a pipe or a device at the name fails at once
// instead of holding the caller. The file's identity (device and inode, taken from the opened file)
// lets a later read check that the name still leads to the file that was checked.
#include "core/sync/DurableFile.h"
#include "crypto/Bytes.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere::host {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at the name, when it is one this process may open for reading
// and holds at most `limit` bytes; otherwise none, with why in `problem` (missing: nothing at the
// name; unreadable: it cannot be opened, a link loop among them).
std::optional<FileIdentity> regularFileAt(const std::filesystem::path& path,
    std::int64_t limit = INT64_MAX, core::ReadProblem* problem = nullptr);

// The file's bytes; none when the name is not a regular file now, is not the file `expected` names
// (unreadable), holds more than `limit` bytes (also when it grows while read), or cannot be read,
// with why in `problem`.
std::optional<crypto::Bytes> readRegularFile(const std::filesystem::path& path, std::int64_t limit,
    const std::optional<FileIdentity>& expected = std::nullopt, core::ReadProblem* problem = nullptr);

}  // namespace quillmere::host
