#pragma once
// Our own folders and files, made so that nobody else can read them and a planted symbolic link
// cannot redirect them. A folder is created with mode 0700 or, when it exists, must be a real
// folder (not a link) of ours; a file is opened inside such a folder without following a link,
// created with mode 0600, and must be a regular file of ours. "Ours" means owned by this user and
// writable by nobody else. Every folder and file the host writes goes through here.
#include <filesystem>
#include <optional>

namespace quillmere::platform::PrivateFiles {

// Creates the folder and its missing parents (each made here gets 0700), then checks the folder
// itself. False when it is a link, not ours, not a folder, or cannot be made.
bool makeFolder(const std::filesystem::path& folder);

// append: created when missing; appendExisting: only an existing file (one that was deleted stays
// gone); truncate: created or emptied.
enum class Mode { append, appendExisting, truncate };

// Opens the file for writing (appending or emptied), creating it with mode 0600; refuses a link (at
// the file or at its folder), a folder or file that is not ours, and anything but a regular file
// (a planted pipe is refused at once, never waited on). The open descriptor (close-on-exec), or
// nothing.
std::optional<int> openFile(const std::filesystem::path& file, Mode mode);

}  // namespace quillmere::platform::PrivateFiles
