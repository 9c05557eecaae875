#include "host/shares/MacShareBox.h"

#include "core/documents/WireCoding.h"
#include "core/share-delivery/ShareRecords.h"
#include "core/sync/DurableFile.h"
#include "crypto/AccountCipher.h"
#include "work/WorkError.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;

// "active" is two ids; "tasks" at most a few hundred titles. Anything far larger is not the host's.
constexpr std::size_t kMaxActiveBytes = 64 * 1024;
constexpr std::size_t kMaxTasksBytes = 16 * 1024 * 1024;

[[noreturn]] void invalid() { throw work::WorkError(work::WorkError::Code::invalid); }

// The file's bytes, at most `limit` of them; none when the file holds more. Throws std::system_error
// when it cannot be opened or read.
std::optional<std::string> readAtMost(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "read " + path.filename().string());
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "read " + path.filename().string());
        }
        if (got == 0) break;
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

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
    return MacShareBox(
        work::ShareSpool(*folder, work::BoardCipher::work(uid, std::move(cipher)), hostId), *folder, hostId);
}

std::pair<std::string, std::string> MacShareBox::readActive(std::string_view bytes) {
    const auto strings = core::wire::decode<std::vector<std::string>>(bytes);
    if (strings.size() != 2) invalid();
    return {strings[0], strings[1]};
}

MacShareBox MacShareBox::fromActive(const ShareBoxPlace& place) {
    const auto folder = directory(place);
    if (!folder) invalid();
    const auto bytes = readAtMost(*folder / std::string(activeFile), kMaxActiveBytes);
    if (!bytes) invalid();
    const auto [uid, hostId] = readActive(*bytes);
    return open(place, uid, hostId, false);
}

void MacShareBox::writeActive() const {
    const std::vector<std::string> pair{uid(), hostId_};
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
        const auto bytes = readAtMost(directory_ / std::string(tasksFile), kMaxTasksBytes);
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
