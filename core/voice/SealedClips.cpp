/*
 * Keeps played audio as files, one folder per uid, so that the same words need not be made into
 * audio again. A caller derives a name with key, tries load, and on a miss makes the audio and
 * hands it to save. Clips are optional: a failed read or write counts as no clip, and only a
 * failed digest throws. The file times are the sole record of use: load renews them, and save
 * evicts the oldest files by them after each write.
 */
#include "core/voice/SealedClips.h"

#include "core/documents/CoreError.h"
#include "crypto/Sha256.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <stdexcept>
#include <system_error>

namespace quillmere::core::SealedClips {
namespace {

namespace fs = std::filesystem;

// encode and decode place the rate at byte 4 and the samples at byte 12, so the length of this
// mark must stay four.
constexpr std::string_view kMagic = "QML1";
constexpr std::string_view kSuffix = ".pcm";
constexpr std::string_view kAppFolder = "Quillmere Host";

// A name that stays one component inside its folder.
bool usableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
        name.find('\0') == std::string_view::npos;
}

// Each field as its length (four bytes, least significant first) and its bytes, so that no two
// lists of fields give the same digest input.
void putField(std::string& input, std::string_view field) {
    // Without the lengths, the fields "a", "bc" and "ab", "c" would both read "abc". With them,
    // "ab" is stored as 02 00 00 00 61 62.
    const auto size = static_cast<std::uint32_t>(field.size());
    const char length[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
        static_cast<char>((size >> 16) & 0xFF), static_cast<char>(size >> 24)};
    input.append(length, 4);
    input.append(field);
}

std::optional<fs::path> clipPath(std::string_view uid, std::string_view key, const std::optional<fs::path>& root) {
    auto dir = folder(uid, root);
    if (!dir || !usableName(key)) return std::nullopt;
    return *dir / (std::string(key) + std::string(kSuffix));
}

// The cache holds decrypted audio: every folder made on the way is 0700, and the two folders of the
// cache itself are narrowed to 0700 when found wider.
void makePrivateFolders(const fs::path& dir, FileOps& ops) {
    // A folder that cannot be made shows when the clip is written into it.
    (void)makePrivateFolder(dir, ops, FolderCheck::folder);
    // The parent is the listen folder shared by the uids; folders above it are not narrowed. lstat
    // describes a link itself, so a link in place of a folder fails the directory test.
    for (const auto& own : {dir.parent_path(), dir}) {
        struct stat info { };
        if (::lstat(own.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0)
            ops.changeMode(own.c_str(), 0700);
    }
}

}  // namespace

// An absent field becomes an empty string, so absent and empty give the same key.
Words::Words(std::string taskId_, std::string kind_, std::optional<std::string> depth_,
    std::optional<std::string> runId_, std::optional<std::string> messageId_, std::optional<std::string> text_,
    std::optional<std::string> userMessage_, std::optional<std::string> title_, std::optional<std::string> name_)
    : taskId(std::move(taskId_)), kind(std::move(kind_)), depth(std::move(depth_).value_or("")),
      runId(std::move(runId_).value_or("")), messageId(std::move(messageId_).value_or("")),
      text(std::move(text_).value_or("")), userMessage(std::move(userMessage_).value_or("")),
      title(std::move(title_).value_or("")), name(std::move(name_).value_or("")) { }

// The order of the fields and the leading "c1" are part of the digest. Changing either, or adding
// a field, changes the keys, and clips already stored are no longer found.
std::string key(std::string_view uid, const Words& words) {
    std::string input;
    for (std::string_view field : {std::string_view("c1"), uid, std::string_view(words.taskId),
             std::string_view(words.kind), std::string_view(words.depth), std::string_view(words.runId),
             std::string_view(words.messageId), std::string_view(words.text), std::string_view(words.userMessage),
             std::string_view(words.title), std::string_view(words.name)})
        putField(input, field);
    try {
        return crypto::sha256Hex(input);
    } catch (const std::runtime_error&) {
        // SHA-256 fails only when the library cannot allocate; no key is better than a shared one.
        throw CoreError(CoreError::Code::encodingFailed, "", "the clip key digest could not be computed");
    }
}

// Writes the mark, the rate's eight bytes least significant first, then the samples. A rate of
// 24000 has the bits 40D7700000000000 and is stored as 00 00 00 00 00 70 D7 40, whatever the
// machine's byte order.
std::vector<std::uint8_t> encode(const Clip& clip) {
    std::vector<std::uint8_t> out(12 + clip.pcm.size());
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    const auto bits = std::bit_cast<std::uint64_t>(clip.rate);
    for (int i = 0; i < 8; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    if (!clip.pcm.empty()) std::memcpy(out.data() + 12, clip.pcm.data(), clip.pcm.size());
    return out;
}

std::optional<Clip> decode(std::string_view data) {
    // A file of exactly 12 bytes has a header but no samples and counts as no clip.
    if (data.size() <= 12 || data.substr(0, 4) != kMagic) return std::nullopt;
    std::uint64_t bits = 0;
    // The cast to unsigned char matters: a byte of 80 or more could otherwise be sign-extended and
    // set the higher bits.
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t(static_cast<unsigned char>(data[4 + i])) << (8 * i);
    const double rate = std::bit_cast<double>(bits);
    // Any bit pattern can be read as a double, so infinities, NaN, zero and negative rates are
    // turned away here.
    if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    Clip clip;
    clip.rate = rate;
    clip.pcm.assign(reinterpret_cast<const std::uint8_t*>(data.data()) + 12,
        reinterpret_cast<const std::uint8_t*>(data.data()) + data.size());
    return clip;
}

std::optional<fs::path> cacheRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // An unset, empty or relative value falls through to HOME, which must be absolute as well;
    // otherwise there is no cache.
    if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / kAppFolder;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return fs::path(home) / ".cache" / kAppFolder;
}

std::optional<fs::path> folder(std::string_view uid, const std::optional<fs::path>& root) {
    const auto base = root ? root : cacheRoot();
    // The uid becomes a folder name, and forget deletes that folder with all its contents, so a
    // name that could lead elsewhere gives no path.
    if (!base || !usableName(uid)) return std::nullopt;
    return *base / "listen" / std::string(uid);
}

std::optional<Clip> load(std::string_view uid, std::string_view key, const std::optional<fs::path>& root) {
    const auto path = clipPath(uid, key, root);
    if (!path) return std::nullopt;
    const auto data = readWholeFile(*path);
    if (!data) return std::nullopt;
    auto clip = decode(*data);
    if (!clip) return std::nullopt;
    // A clip just played is the last one to evict; a failed touch only makes it look older.
    ::utimensat(AT_FDCWD, path->c_str(), nullptr, 0);
    return clip;
}

void save(
    std::string_view uid, std::string_view key, const Clip& clip, const std::optional<fs::path>& root, FileOps& ops) {
    // A clip larger than the whole cache's limit is not written, since it would exceed that limit
    // by itself.
    if (clip.pcm.empty() || clip.pcm.size() > static_cast<std::size_t>(maxBytes)) return;
    const auto path = clipPath(uid, key, root);
    if (!path) return;
    const fs::path dir = path->parent_path();
    makePrivateFolders(dir, ops);
    const auto bytes = encode(clip);
    try {
        writeFileDurably(*path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ops);
    } catch (const std::exception&) {
        // No clip this time; the next play makes the audio again.
    }

    // The folder is listed after the write, so the new clip counts towards the limits; this also
    // runs when the write failed.
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        Entry entry;
        entry.name = it->path().filename().string();
        std::error_code attributes;
        const auto written = it->last_write_time(attributes);
        // A file whose time can't be read keeps the entry's default time, and one whose size can't
        // be read counts as 0 bytes.
        if (!attributes)
            entry.at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(written));
        const auto size = it->file_size(attributes);
        entry.bytes = attributes ? 0 : static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX));
        entries.push_back(std::move(entry));
    }
    // A listing that broke off is dropped, so nothing is evicted on the strength of a partial
    // view.
    if (ec) entries.clear();
    for (const auto& name : evictions(std::move(entries), maxClips, maxBytes)) {
        std::error_code removal;
        fs::remove(dir / name, removal);
    }
}

// Does nothing when no folder can be named; errors while deleting are not reported.
void forget(std::string_view uid, const std::optional<fs::path>& root) {
    const auto dir = folder(uid, root);
    if (!dir) return;
    std::error_code ec;
    fs::remove_all(*dir, ec);
}

// Goes from newest to oldest and returns the names to delete; equal times keep their given order.
std::vector<std::string> evictions(std::vector<Entry> entries, std::int64_t maxClips, std::int64_t maxBytes) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at > b.at; });
    std::vector<std::string> out;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Saturating, so a wrapped total never keeps a file past the limit.
        if (__builtin_add_overflow(total, entries[i].bytes, &total))
            total = entries[i].bytes > 0 ? INT64_MAX : INT64_MIN;
        // Evicted files stay in the total, so with sizes of zero or more all older files go too:
        // with a limit of 100 and sizes 60, 50 and 10, the totals are 60, 110 and 120, and the
        // last two are evicted.
        if (static_cast<std::int64_t>(i) >= maxClips || total > maxBytes) out.push_back(std::move(entries[i].name));
    }
    return out;
}

}  // namespace quillmere::core::SealedClips
