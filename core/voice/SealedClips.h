#pragma once
// The device cache of spoken clips of sealed boards: root/"listen"/<uid>/<key>.pcm, one file per
// clip, named by a digest of everything that decides what the clip says, kept to 24 files and
// 120 MiB per user by evicting the least recently used. The files hold decrypted audio, so folders
// are 0700 and files 0600. No state in memory; every file-system failure is silent (a failed read is
// a miss, a failed write is no clip).
#include "core/sync/DurableFile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::SealedClips {

// Everything that decides what a clip says; an absent field is the empty text.
struct Words {
    std::string taskId;
    std::string kind;
    std::string depth;
    std::string runId;
    std::string messageId;
    std::string text;
    std::string userMessage;
    std::string title;
    std::string name;

    Words(std::string taskId, std::string kind, std::optional<std::string> depth = std::nullopt,
        std::optional<std::string> runId = std::nullopt, std::optional<std::string> messageId = std::nullopt,
        std::optional<std::string> text = std::nullopt, std::optional<std::string> userMessage = std::nullopt,
        std::optional<std::string> title = std::nullopt, std::optional<std::string> name = std::nullopt);

    bool operator==(const Words&) const = default;
};

struct Clip {
    std::vector<std::uint8_t> pcm;  // the samples, stored unchanged
    double rate = 0;                // samples per second
    bool operator==(const Clip&) const = default;
};

// One item of a user's folder as the eviction rule sees it.
struct Entry {
    std::string name;
    std::chrono::system_clock::time_point at = std::chrono::system_clock::time_point::min();
    std::int64_t bytes = 0;
    bool operator==(const Entry&) const = default;
};

inline constexpr std::int64_t maxClips = 24;
inline constexpr std::int64_t maxBytes = 120 * 1048576;

// SHA-256 of the length-prefixed fields "c1", uid and the nine words, as 64 lowercase hex digits.
// Throws CoreError (encodingFailed) only when the digest cannot be computed at all.
std::string key(std::string_view uid, const Words& words);

// "QML1", the rate as a little-endian double, then the samples.
std::vector<std::uint8_t> encode(const Clip& clip);
// None unless the magic, a finite positive rate and at least one byte of samples are there.
std::optional<Clip> decode(std::string_view data);

// The folder that holds a user's clips: root (or the user's cache folder when none is given, see
// cacheRoot) / "listen" / uid. None for a uid that is empty, ".", "..", or holds "/" or NUL.
std::optional<std::filesystem::path> folder(std::string_view uid, const std::optional<std::filesystem::path>& root);

// The application's folder in the user's XDG cache folder ($XDG_CACHE_HOME when it is absolute,
// else ~/.cache); none without either.
std::optional<std::filesystem::path> cacheRoot();

// The clip under that key, touching the file so it counts as the newest at the next eviction.
std::optional<Clip> load(std::string_view uid, std::string_view key, const std::optional<std::filesystem::path>& root);

// Writes the clip whole, then evicts down to the limits. A clip with no samples or with more than
// maxBytes of samples is not saved.
void save(std::string_view uid, std::string_view key, const Clip& clip,
    const std::optional<std::filesystem::path>& root, FileOps& ops = FileOps::system());

// Removes the user's whole folder.
void forget(std::string_view uid, const std::optional<std::filesystem::path>& root);

// The names to remove, in walking order: newest first (a stable sort), an entry goes from the
// maxClips-th on or once the running total of bytes, evicted ones included, passes maxBytes.
std::vector<std::string> evictions(std::vector<Entry> entries, std::int64_t maxClips, std::int64_t maxBytes);

}  // namespace quillmere::core::SealedClips
