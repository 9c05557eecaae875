#pragma once
// Installs one downloaded update archive into the program's own install prefix: the archive's
// version must be newer than this copy, its length the feed's and its Ed25519 signature good
// before anything touches the disk. It is then unpacked by tar (run directly, never through a
// shell) into a private staging folder inside the prefix, every entry is checked to be a plain
// file or folder inside that folder, a journal of the swap is written there, and each file is
// moved into place by rename (a file it replaces by an atomic exchange, or where the file system
// has none by a second name for the old file in the staging folder and then one rename over it, so
// the file's name is never missing from the prefix). Only a prefix
// that belongs to this user and that the user may write to is ever updated; a copy installed by
// the system's package manager is updated by the package manager.

#include "platform/process/OneShotRun.h"
#include "platform/updater/Appcast.h"
#include "platform/updater/UpdateSignature.h"

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

namespace UpdateInstaller {

inline constexpr const char* stagingPrefix = ".quillmere-staging-";
// The archive's manifest at its top: a JSON object whose "version" is the version the archive
// holds. The signature covers the whole archive, so the version it names is signed too; the
// manifest itself is not installed.
inline constexpr const char* manifestName = "quillmere-update.json";

// The file system steps of putting files in place, replaceable so a test can fail any one of them
// (or stop the install there). `rename` moves a new file in, replacing what is there atomically;
// `exchange` swaps a new file with the one it replaces in one atomic step and answers 0, or the
// errno of the refusal (EINVAL, ENOSYS or ENOTSUP: this file system cannot exchange two names);
// `keepAside` gives the file about to be replaced a second, complete name in the staging folder (a
// hard link, or a copy where the file system has no links); `makeFolder` makes a folder. `begin`,
// when given, is asked once just before the first change: false ends the install then, with
// nothing changed.
struct FileSteps {
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> exchange;
    std::function<bool(const std::filesystem::path& file, const std::filesystem::path& aside)> keepAside;
    std::function<bool(const std::filesystem::path& folder)> makeFolder;
    std::function<bool()> begin;
};

// Whether an exchange's errno means the file system cannot exchange names at all.
bool exchangeUnsupported(int error);

// `keepAside` where the file system has no hard links: a whole copy with the file's permissions,
// written under a hidden name, synced, then renamed to `aside`.
bool copyAside(const std::filesystem::path& file, const std::filesystem::path& aside);

// The readers of what the install reads back from outside the signature's reach or from its own
// earlier run: tar's listing of the archive, the manifest's text, and the swap's journal.

// The entries of tar's listing, one name a line (empty lines skipped). Throws UpdateError
// unpackFailed when a name is absolute or climbs out with "..", or when there are more entries
// than an archive of ours holds.
struct Listing {
    std::vector<std::string> names;
    bool hasManifest = false;
};
Listing readListing(const std::string& output);

// The version the manifest's text names; nothing when it is not a JSON object with a non-empty
// "version" text.
std::optional<std::string> manifestVersion(const std::string& text);

// One file of a swap: its place in the prefix, where it was unpacked in the staging folder, and the
// inode numbers of the new file and of the file it replaces. Inodes survive renames, so they tell
// where each file is whatever step the swap reached.
struct SwapFile {
    std::filesystem::path to;      // relative to the prefix
    std::filesystem::path staged;  // relative to the staging folder
    std::uint64_t incoming = 0;
    std::optional<std::uint64_t> outgoing;
    bool operator==(const SwapFile&) const = default;
};

// Everything a swap will change, written whole to the staging folder before its first change.
struct SwapPlan {
    std::vector<std::filesystem::path> folders;  // made in the prefix, outermost first
    std::vector<SwapFile> files;                 // in swap order
    bool operator==(const SwapPlan&) const = default;
};

// The journal's bytes as the swap wrote them, and read back; nothing when they are not a whole
// journal whose every name stays inside its folder.
QByteArray journalBytes(const SwapPlan& plan);
std::optional<SwapPlan> readJournal(const QByteArray& bytes);

// The prefix of an installed executable (…/bin/quillmere-host gives …), or nothing when the
// executable does not lie in a folder named bin.
std::optional<std::filesystem::path> prefixOf(const std::filesystem::path& executable);

// Whether the prefix and its bin folder belong to this user and the user may write to them.
bool userOwned(const std::filesystem::path& prefix);

// Finishes what an install cut short (killed, or the power lost) left in the prefix, by the
// journal it wrote in its staging folder before its first change: a swap whose new files are all in
// place is kept, any other is undone, so the prefix holds one copy whole, old or new. Then removes
// every staging folder that no running install holds. Called when the program starts and before
// every install.
void recover(const std::filesystem::path& prefix);

// Checks (version, length, signature, the signed manifest's version), then unpacks and swaps in.
// Throws UpdateError: notNewer, lengthMismatch, badSignature, versionMismatch (nothing written),
// unpackFailed (staging removed, prefix untouched) or installFailed (a step of putting the files in
// place failed: every file already moved is put back, so the prefix holds the old copy whole).
void install(const QByteArray& archive, const AppcastItem& item, const std::string& currentVersion,
    const UpdateSignature::PublicKey& key, const std::filesystem::path& prefix, OneShotRunner& runner,
    const FileSteps& steps = {});

}  // namespace UpdateInstaller

}  // namespace quillmere::platform
