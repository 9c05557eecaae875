#include "work/ShareSpool.h"

#include "crypto/Sha256.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/orvo/DiscoverLink.h"
#include "core/orvo/WebAddress.h"
#include "core/sync/DurableFile.h"
#include "work/BoardUUID.h"
#include "work/WorkError.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace quillmere::work {
namespace fs = std::filesystem;
using Kind = ShareSpool::Record::Kind;

namespace {

constexpr std::string_view kRecordFile = "record";
// Up to this many attachments each file is flushed on its own.
constexpr std::size_t kFlushEachUpTo = 16;
// Nothing sealed is longer than the largest envelope: 64 MiB of plaintext and its 29 bytes.
constexpr std::size_t kMaxSealedFile = 67108864 + 29;

[[noreturn]] void invalid() { throw WorkError(WorkError::Code::invalid); }

[[noreturn]] void failErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// 8-4-4-4-12 hexadecimal digits of either case.
bool readsAsUUID(std::string_view text) { return BoardUUID::parse(text).has_value(); }

bool emptyText(const std::optional<std::string>& text) { return !text || text->empty(); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) { }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int fsyncFolder(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
    return 0;
}

// Creates the folder and every missing parent, each private to the user; the folder itself must
// be a folder, not a link to one.
void makeFolders(const fs::path& path) {
    if (const int error = core::makePrivateFolder(path, core::FileOps::system(), core::FolderCheck::realFolder))
        throw fs::filesystem_error("create folder", path, std::error_code(error, std::generic_category()));
}

// A new file written whole, and flushed to disk when `flush` asks; an existing name is an error.
void writeNewFile(const fs::path& path, crypto::ByteView bytes, bool flush = true) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) failErrno("create file", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failErrno("write file", path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (flush && ::fsync(fd.get()) != 0) failErrno("flush file", path);
}

// Flushes every file written under the folder's file system in one call, where one fsync per file
// would cost a disk round trip each.
void flushFileSystem(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0) failErrno("flush files", folder);
}

// A sealed file of the spool, read by the rules of readRegularFile: no link followed, nothing but a
// regular file, never blocking (a planted pipe must not hold the drain), at most the largest
// envelope. Throws std::filesystem_error naming the problem.
crypto::Bytes readSealed(const fs::path& path, core::ReadProblem& problem) {
    problem = core::ReadProblem::missing;
    auto bytes = core::readRegularFile(path, kMaxSealedFile, &problem);
    if (!bytes) throw fs::filesystem_error("read file", path, std::make_error_code(core::errorCode(problem)));
    return crypto::Bytes(bytes->begin(), bytes->end());
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string hiddenName(core::ShareIdSource& ids) { return "." + ids.uuid(); }

core::JSONValue encodeRecord(const ShareSpool::Record& record) {
    core::JSONArray blocks(record.blocks.begin(), record.blocks.end());
    core::JSONObject sizes;
    for (const auto& [name, size] : record.sizes) sizes.emplace(name, size);
    return core::JSONObject{{"kind", std::string(ShareSpool::toString(record.kind))},
        {"item", core::wire::toJSON(record.item)}, {"blocks", std::move(blocks)}, {"sizes", std::move(sizes)}};
}

std::optional<ShareSpool::Record> decodeRecord(std::string_view json) {
    try {
        const core::JSONValue value = core::readWireJSON(json);
        const core::JSONValue* kind = value.find("kind");
        const core::JSONValue* item = value.find("item");
        const core::JSONValue* blocks = value.find("blocks");
        const core::JSONValue* sizes = value.find("sizes");
        if (!kind || !item || !blocks || !sizes || !kind->stringValue() || !blocks->arrayValue() ||
            !sizes->objectValue())
            return std::nullopt;
        ShareSpool::Record record;
        if (*kind->stringValue() == "link")
            record.kind = Kind::link;
        else if (*kind->stringValue() == "pictures")
            record.kind = Kind::pictures;
        else if (*kind->stringValue() == "task")
            record.kind = Kind::task;
        else
            return std::nullopt;
        record.item = item->decoded<core::ShareQueueItem>();
        for (const auto& block : *blocks->arrayValue()) {
            if (!block.stringValue()) return std::nullopt;
            record.blocks.push_back(*block.stringValue());
        }
        for (const auto& [name, size] : *sizes->objectValue()) {
            auto number = size.doubleValue();
            auto count = number ? core::toInt64(*number) : std::nullopt;
            if (!count) return std::nullopt;
            record.sizes.emplace(name, *count);
        }
        return record;
    } catch (const core::CoreError&) {
        return std::nullopt;
    }
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::string_view ShareSpool::toString(Record::Kind kind) {
    switch (kind) {
    case Kind::link: return "link";
    case Kind::pictures: return "pictures";
    case Kind::task: return "task";
    }
    return "task";
}

std::string ShareSpool::spoolId(std::string_view uid, const std::optional<std::string>& boardEpoch) {
    std::string input(uid);
    if (boardEpoch) {
        input.push_back('\0');
        input += *boardEpoch;
    }
    return crypto::sha256Hex(input);
}

ShareSpool::ShareSpool(
    const fs::path& container, BoardCipher board, const std::optional<std::string>& boardEpoch, Clock clock)
    : board_(std::move(board)), clock_(std::move(clock)) {
    if (!board_.encrypts() || !board_.canWrite() || board_.isReadable() || board_.uid().empty()) invalid();
    root_ = container / ("sealed-shares/" + spoolId(board_.uid(), boardEpoch));
}

void ShareSpool::flushFolder(const fs::path& folder) const {
    const int error = flush_ ? flush_(folder) : fsyncFolder(folder);
    if (error != 0) throw fs::filesystem_error("fsync folder", folder, std::error_code(error, std::generic_category()));
}

std::string ShareSpool::sealPath(std::string_view itemId, std::string_view file) const {
    std::string path = "users/" + board_.uid() + "/share-inbox/";
    path += itemId;
    path += '/';
    path += file;
    return path;
}

bool ShareSpool::enqueue(const core::ShareQueueItem& original, const ShareRoute& route,
    const std::function<crypto::Bytes(const core::ShareStagedFile&)>& bytes, core::ShareIdSource& ids,
    std::stop_token stop) const {
    if (!original.uid || *original.uid != board_.uid()) invalid();
    if (!readsAsUUID(original.id)) invalid();
    if (original.delivery) invalid();

    core::ShareQueueItem item = original;
    const auto now = clock_();
    const std::vector<core::ShareStagedFile> none;
    const auto& attachments = item.attachments ? *item.attachments : none;
    Record record;
    if (const auto* existing = std::get_if<ShareRoute::ExistingTask>(&route.value)) {
        if (existing->id.empty() || !item.taskId || *item.taskId != existing->id) invalid();
        record.kind = Kind::task;
    } else if (std::holds_alternative<ShareRoute::NewTask>(route.value)) {
        if (!emptyText(item.taskId)) invalid();
        record.kind = Kind::task;
    } else if (std::holds_alternative<ShareRoute::MakePictures>(route.value)) {
        if (!emptyText(item.url) || !emptyText(item.taskId) || attachments.empty()) invalid();
        for (const auto& attachment : attachments)
            if (!attachment.image) invalid();
        item.autoRun = false;
        record.kind = Kind::pictures;
        for (std::size_t i = 0; i < attachments.size(); ++i) record.blocks.push_back(ids.uuid());
    } else {
        if (!attachments.empty() || !emptyText(item.taskId) || !item.url) invalid();
        auto address = core::WebAddress::parse(*item.url);
        if (!address) invalid();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // Only proves that Discover takes the link; the host builds the record it stores.
        (void)core::DiscoverLink::pending(board_.uid(), *address, std::nullopt, ms);
        record.kind = Kind::link;
    }
    if (record.kind != Kind::link) item.delivery = core::ShareDelivery::plan(item, board_.uid(), true, now, ids);

    makeFolders(root_);
    // A few files are flushed one by one; many at once with one flush of their file system, which
    // costs a round trip to the disk where one per file costs thousands (it also writes out what
    // others left unwritten on that file system, which a few files are not worth).
    const bool flushEach = attachments.size() <= kFlushEachUpTo;
    const fs::path stage = root_ / hiddenName(ids);
    if (::mkdir(stage.c_str(), 0700) != 0) failErrno("create stage", stage);
    try {
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            if (stop.stop_requested()) {
                removeQuietly(stage);
                return false;
            }
            const auto& attachment = attachments[i];
            crypto::Bytes plain = bytes(attachment);
            if (plain.empty() || plain.size() > static_cast<std::size_t>(maxAttachmentBytes) ||
                record.sizes.contains(attachment.file))
                invalid();
            record.sizes.emplace(attachment.file, static_cast<std::int64_t>(plain.size()));
            const std::string name = std::to_string(i);
            const crypto::Bytes sealed = board_.sealBytes(sealPath(item.id, name), plain);
            crypto::wipe(plain.data(), plain.size());
            writeNewFile(stage / name, sealed, flushEach);
        }
        record.item = item;
        const std::string json = core::writeShareJSON(encodeRecord(record));
        writeNewFile(
            stage / kRecordFile, board_.sealBytes(sealPath(item.id, kRecordFile), crypto::bytesOf(json)), flushEach);
        // Every file of the record reaches the disk before the move makes it visible.
        if (!flushEach) flushFileSystem(stage);
        flushFolder(stage);
        const fs::path target = root_ / item.id;
        // The last moment a stop can still leave nothing: from the move on the record is filed.
        if (stop.stop_requested()) {
            removeQuietly(stage);
            return false;
        }
        // Never over an existing name: rename(2) would silently replace an empty folder.
        if (::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            failErrno("publish record", target);
    } catch (...) {
        removeQuietly(stage);
        throw;
    }
    // From the move on the record is whole and listed, and the host will deliver it; a failed flush
    // only leaves the move's own durability to the file system. Throwing now would make the caller
    // retry a share that is already filed, and the retry would fail on the taken name.
    try {
        flushFolder(root_);
    } catch (const fs::filesystem_error& e) {
        if (log_)
            log_("share spool: filed " + item.id + " though the spool folder could not be flushed (" +
                e.code().message() + ")");
    }
    return true;
}

std::vector<ShareSpool::Record> ShareSpool::records() const {
    std::error_code missing;
    if (!fs::exists(root_, missing)) return {};
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());

    std::vector<Record> out;
    const auto now = clock_();
    for (const std::string& name : names) {
        const fs::path path = root_ / name;
        struct stat st { };
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (name.starts_with(".")) {
            // A stage or a removal that a stopped process left behind.
            if (S_ISDIR(st.st_mode) && now - modified(st) > staleStage) removeQuietly(path);
            continue;
        }
        if (!readsAsUUID(name) || !S_ISDIR(st.st_mode)) continue;
        try {
            core::ReadProblem problem{};
            crypto::Bytes sealed;
            try {
                sealed = readSealed(path / kRecordFile, problem);
            } catch (const fs::filesystem_error&) {
                // Skipped, and the others still listed: a pipe or a folder here never holds the drain.
                note(name + "/" + std::string(kRecordFile), problem);
                continue;
            }
            const crypto::Bytes plain = board_.openBytes(sealPath(name, kRecordFile), sealed);
            auto record = decodeRecord(crypto::textOf(plain));
            if (!record || record->item.id != name || !record->item.uid || *record->item.uid != board_.uid()) continue;
            out.push_back(std::move(*record));
        } catch (const std::exception&) {
            // Half-written by another process, damaged, sealed under another key: not a record.
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.item.at < b.item.at; });
    return out;
}

crypto::Bytes ShareSpool::checkpoint(
    const Record& record, std::int64_t index, const std::function<crypto::Bytes()>& make) const {
    const std::string name = "commit-" + std::to_string(index);
    const fs::path folder = root_ / record.item.id;
    const fs::path file = folder / name;
    const std::string path = sealPath(record.item.id, name);
    struct stat st { };
    if (::lstat(file.c_str(), &st) == 0) {
        core::ReadProblem problem{};
        try {
            return board_.openBytes(path, readSealed(file, problem));
        } catch (const fs::filesystem_error&) {
            // Not a checkpoint this spool wrote: the record fails and stays, the others go on.
            note(record.item.id + "/" + name, problem);
            throw;
        }
    }
    if (errno != ENOENT) failErrno("read checkpoint", file);
    crypto::Bytes result = make();
    const crypto::Bytes sealed = board_.sealBytes(path, result);
    const fs::path temporary = folder / ("." + name + "." + core::ShareIdSource::system().uuid());
    try {
        writeNewFile(temporary, sealed);
        if (::rename(temporary.c_str(), file.c_str()) != 0) failErrno("store checkpoint", file);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    flushFolder(folder);
    return result;
}

bool ShareSpool::hasCheckpoint(const Record& record, std::int64_t index) const {
    struct stat st { };
    const fs::path file = root_ / record.item.id / ("commit-" + std::to_string(index));
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ShareSpool::note(const std::string& entry, core::ReadProblem problem) const {
    if (!log_) return;
    const std::string line = "share spool: skipped " + entry + ": " + std::string(core::describe(problem));
    {
        const std::lock_guard lock(reported_->mutex);
        if (!reported_->lines.insert(line).second) return;
    }
    log_(line);
}

void ShareSpool::upload(
    const Record& record, const core::ShareDeliveryEnv& env, const core::ShareSession& session) const {
    if (record.kind == Kind::link) invalid();
    if (!record.item.delivery) invalid();
    const core::ShareDeliveryPlan plan = *record.item.delivery;
    if (!plan.sealed) invalid();
    if (!env.sealBytes) invalid();
    if (!record.item.uid || *record.item.uid != board_.uid()) invalid();

    std::map<std::string, std::string> positions;  // file name -> staged file name
    for (std::size_t i = 0; i < plan.uploads.size(); ++i) positions.emplace(plan.uploads[i].file, std::to_string(i));

    const fs::path folder = root_ / record.item.id;
    // Delivery turns a sealer's failure into its own error; the cause is kept to be thrown instead.
    auto cause = std::make_shared<std::exception_ptr>();
    core::ShareDeliveryEnv wrapped = env;
    wrapped.sealBytes = [spool = *this, record, plan, positions, outer = env.sealBytes, cause](
                            const std::string& storagePath, const core::ShareDeliveryEnv::Bytes& staged) {
        try {
            auto upload = std::find_if(
                plan.uploads.begin(), plan.uploads.end(), [&](const auto& u) { return u.path == storagePath; });
            if (upload == plan.uploads.end()) invalid();
            auto position = positions.find(upload->file);
            if (position == positions.end()) invalid();
            crypto::Bytes plain = spool.board().openBytes(spool.sealPath(record.item.id, position->second), staged);
            auto size = record.sizes.find(upload->file);
            if (size == record.sizes.end() || size->second != static_cast<std::int64_t>(plain.size())) invalid();
            auto out = outer(storagePath, plain);
            crypto::wipe(plain.data(), plain.size());
            return out;
        } catch (...) {
            if (!*cause) *cause = std::current_exception();
            throw;
        }
    };
    const core::ShareDelivery::StagedLocator staged =
        [folder, positions](const core::ShareStagedFile& file) -> std::optional<fs::path> {
        auto position = positions.find(file.file);
        if (position == positions.end()) return std::nullopt;
        return folder / position->second;
    };
    try {
        core::ShareDelivery::deliver(record.item, plan, wrapped, staged, session, record.sizes, [](double) {});
    } catch (...) {
        if (*cause) std::rethrow_exception(*cause);
        throw;
    }
}

void ShareSpool::acknowledge(const Record& record) const {
    const fs::path folder = root_ / record.item.id;
    // Hidden first, so a delete cut short never leaves a visible half-record.
    const fs::path hidden = root_ / hiddenName(core::ShareIdSource::system());
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, hidden.c_str(), RENAME_NOREPLACE) != 0)
        failErrno("remove record", folder);
    flushFolder(root_);
    // What a cut-short removal leaves stays hidden, and listing clears it later.
    removeQuietly(hidden);
}

}  // namespace quillmere::work
