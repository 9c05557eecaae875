#include "host/shares/MacShareBox.h"

#include "core/documents/WireCoding.h"
#include "core/share-delivery/ShareRecords.h"
#include "core/sync/DurableFile.h"
#include "crypto/AccountCipher.h"
#include "work/WorkError.h"

#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;

// "active" is two ids; "tasks" at most a few hundred titles. Anything far larger is not the host's.
constexpr std::size_t kMaxActiveBytes = 64 * 1024;
constexpr std::size_t kMaxTasksBytes = 16 * 1024 * 1024;

[[noreturn]] void invalid() { throw work::WorkError(work::WorkError::Code::invalid); }

// A broken entry stays broken from one read to the next (the sheet reads "tasks" every second, the
// host "active" at every start): one line is said for each entry in this process, the first, and a
// separate one when it cannot be removed: that one must be seen even when the entry was already
// said as skipped, or a box that stays stuck would never say why.
void sayOnce(const std::function<void(const std::string&)>& log, const fs::path& entry, std::string_view kind,
    const std::string& line) {
    if (!log) return;
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        const std::lock_guard lock(mutex);
        // A few kinds for the box's three names in the one or two box folders a process meets: a
        // small set.
        if (!said.insert(entry.string() + '\n' + std::string(kind)).second) return;
    }
    log(line);
}

// One of the box's files, read by the rules of readWholeFile (no link followed, nothing but a
// regular file, never blocking, at most `limit` bytes); none when it is missing or breaks them,
// which is logged.
std::optional<std::string> readBoxFile(const fs::path& path, std::size_t limit,
    const std::function<void(const std::string&)>& log, core::ReadProblem* found = nullptr) {
    core::ReadProblem problem = core::ReadProblem::missing;
    auto bytes = core::readWholeFile(path, limit, &problem);
    if (found) *found = problem;
    if (!bytes && problem != core::ReadProblem::missing)
        sayOnce(log, path, "odd",
            "share box: skipped \"" + path.filename().string() + "\": " + std::string(core::describe(problem)));
    return bytes;
}

}  // namespace

bool MacShareBox::clearOddEntry(const fs::path& path, const std::function<void(const std::string&)>& log) {
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    const std::string name = "\"" + path.filename().string() + "\"";
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        sayOnce(log, path, "stuck", "share box: " + name + " is not a regular file and cannot be removed");
        return false;
    }
    sayOnce(log, path, "odd", "share box: removed " + name + ", which was not a regular file");
    return true;
}

namespace {

platform::KeychainItemRef keyItem(const ShareBoxPlace& place, const std::string& uid) {
    return {std::string(MacShareBox::keyServicePrefix) + std::string(MacShareBox::boxFolder), uid, place.accessGroup,
        false};
}

}  // namespace

std::optional<fs::path> MacShareBox::directory(const ShareBoxPlace& place) {
    if (!place.dataFolder || place.dataFolder->empty()) return std::nullopt;
    return *place.dataFolder / "group" / std::string(boxFolder);
}

MacShareBox MacShareBox::open(
    const ShareBoxPlace& place, const std::string& uid, const std::string& hostId, bool create) {
    if (uid.empty() || hostId.empty()) invalid();
    const auto folder = directory(place);
    if (!folder || !place.keychain) invalid();

    const auto item = keyItem(place, uid);
    std::optional<platform::Bytes> key;
    try {
        key = place.keychain->read(item);
        if (!key) {
            if (!create) invalid();
            const crypto::AccountCipher fresh = crypto::AccountCipher::generate();
            const auto secret = fresh.accountSecret();
            key = platform::Bytes(secret.begin(), secret.end());
            place.keychain->write(item, *key, std::string(keyLabel));
        }
    } catch (const platform::KeychainFailure&) {
        invalid();
    }
    std::shared_ptr<const crypto::Cipher> cipher;
    try {
        cipher = std::make_shared<crypto::AccountCipher>(*key);
    } catch (...) {
        crypto::wipe(key->data(), key->size());
        throw;
    }
    crypto::wipe(key->data(), key->size());
    work::ShareSpool spool(*folder, work::BoardCipher::work(uid, std::move(cipher)), hostId);
    if (place.log) spool.setLog(place.log);
    return MacShareBox(std::move(spool), *folder, hostId, place.log);
}

std::pair<std::string, std::string> MacShareBox::readActive(std::string_view bytes) {
    const auto strings = core::wire::decode<std::vector<std::string>>(bytes);
    if (strings.size() != 2) invalid();
    return {strings[0], strings[1]};
}

MacShareBox MacShareBox::fromActive(const ShareBoxPlace& place) {
    const auto folder = directory(place);
    if (!folder) invalid();
    core::ReadProblem problem = core::ReadProblem::missing;
    const auto bytes = readBoxFile(*folder / std::string(activeFile), kMaxActiveBytes, place.log, &problem);
    if (!bytes) throw std::system_error(std::make_error_code(core::errorCode(problem)), "read active");
    const auto [uid, hostId] = readActive(*bytes);
    return open(place, uid, hostId, false);
}

void MacShareBox::writeActive() const {
    const std::vector<std::string> pair{uid(), hostId_};
    clearOddEntry(directory_ / std::string(activeFile), log_);
    core::writeFileDurably(
        directory_ / std::string(activeFile), core::encodeShareRecord(pair), core::FileOps::system());
}

std::string MacShareBox::tasksPath() const { return "users/" + uid() + "/share-inbox/" + hostId_ + "/tasks"; }

void MacShareBox::writeTasks(const std::vector<core::ShareDestination>& tasks) const {
    const std::string json = core::encodeShareRecord(tasks);
    const auto& board = spool_.board();
    if (board.encrypts() && !board.canWrite()) throw work::WorkError(work::WorkError::Code::locked);
    const crypto::Bytes sealed = board.sealBytes(tasksPath(), crypto::bytesOf(json));
    // Publishing "active" makes the folder; a folder gone since then means the box was withdrawn.
    if (!fs::is_directory(directory_))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "write tasks");
    clearOddEntry(directory_ / std::string(tasksFile), log_);
    core::writeFileDurably(directory_ / std::string(tasksFile),
        std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), core::FileOps::system());
}

std::vector<core::ShareDestination> MacShareBox::openTasks(std::string_view sealed) const {
    try {
        const crypto::Bytes opened = spool_.board().openBytes(tasksPath(), crypto::bytesOf(sealed));
        return core::wire::decode<std::vector<core::ShareDestination>>(
            std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()));
    } catch (...) {
        return {};
    }
}

std::vector<core::ShareDestination> MacShareBox::readTasks() const {
    try {
        const auto bytes = readBoxFile(directory_ / std::string(tasksFile), kMaxTasksBytes, log_);
        if (!bytes) return {};
        return openTasks(*bytes);
    } catch (...) {
        return {};
    }
}

void MacShareBox::requestRefresh() const noexcept {
    try {
        // Only the host makes the folder: a request to a withdrawn box is dropped.
        std::error_code error;
        if (!fs::is_directory(directory_, error)) return;
        core::writeFileDurably(directory_ / std::string(refreshFile), {}, core::FileOps::system());
    } catch (...) { }
}

}  // namespace quillmere::host
