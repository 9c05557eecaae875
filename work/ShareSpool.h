// The sealed on-disk queue through which the share sheet hands shares to the host. The share sheet
// enqueues one record per share; the host lists the records, uploads their files, keeps each finished
// step with checkpoint so a retried delivery does not repeat it, and acknowledges a record once it is
// delivered. Both processes find the same folder from the same uid and board epoch; a hidden stage
// folder and one rename are all that coordinates them, so either may be killed at any moment and the
// other still sees only whole records.
//
// Every file is sealed with the board cipher under a path that names the record and the file, so a
// file moved to another record or put in another file's place no longer opens.
#pragma once

#include "core/share-delivery/ShareDelivery.h"
#include "core/share-delivery/ShareIntake.h"
#include "core/share-delivery/ShareRecords.h"
#include "core/sync/DurableFile.h"
#include "crypto/Bytes.h"
#include "work/BoardCipher.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::work {

// Where a share goes: the one route type the share sheet and the spool both use.
using ShareRoute = core::ShareRoute;

class ShareSpool {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Flushes a folder's entries to disk: 0, or the errno of the failure. fsync(2) unless replaced.
    using FolderFlush = std::function<int(const std::filesystem::path&)>;
    // Takes the spool's lines about what it carried on past; none unless given.
    using Log = std::function<void(const std::string&)>;

    struct Record {
        enum class Kind { link, pictures, task };
        Kind kind = Kind::task;
        core::ShareQueueItem item;
        // A pictures record's new block ids, one per attachment in order.
        std::vector<std::string> blocks;
        // The plain byte count of every attachment, by its file name.
        std::map<std::string, std::int64_t> sizes;
        bool operator==(const Record&) const = default;
    };

    // The largest attachment the spool takes (the field envelope refuses more than 64 MiB on its own).
    static constexpr std::int64_t maxAttachmentBytes = 209715200;
    // Hidden stage and removal folders older than this are taken for leftovers of a stopped process.
    static constexpr std::chrono::hours staleStage{36};

    // Computes the folder only; touches nothing. Throws WorkError invalid unless the board is an
    // encrypting one with a cipher, not readable, with a uid.
    ShareSpool(const std::filesystem::path& container, BoardCipher board, const std::optional<std::string>& boardEpoch,
        Clock clock = std::chrono::system_clock::now);

    const std::filesystem::path& root() const { return root_; }
    void setFolderFlush(FolderFlush flush) { flush_ = std::move(flush); }
    void setLog(Log log) { log_ = std::move(log); }
    const BoardCipher& board() const { return board_; }

    // Writes one record; `bytes` gives each attachment's plain bytes, once each, in order. Nothing of
    // the record is visible unless all of it is; once it is, it counts as filed, also when the flush of
    // the spool folder after the move fails (that is logged). A stop asked for before the move ends
    // the write with nothing of it left and returns false; after the move the record stands and true
    // is returned. Throws WorkError invalid, CoreError invalidURL (a link Discover refuses), the
    // cipher's errors, std::filesystem_error, or what `bytes` throws.
    bool enqueue(const core::ShareQueueItem& item, const ShareRoute& route,
        const std::function<crypto::Bytes(const core::ShareStagedFile&)>& bytes,
        core::ShareIdSource& ids = core::ShareIdSource::system(), std::stop_token stop = {}) const;

    // Every record that opens, earliest `at` first. Names that do not open are left alone; hidden
    // leftovers older than staleStage are removed. A record file that is not a regular file of at
    // most the largest envelope (a pipe, a link, a folder) is skipped without blocking, with one log
    // line for it in this spool's life.
    std::vector<Record> records() const;

    // The result of a delivery step: the stored one when the step finished before, else `make`'s,
    // which is then stored. A stored step that is not a regular file (read as records reads) fails
    // with std::filesystem_error and one log line.
    crypto::Bytes checkpoint(
        const Record& record, std::int64_t index, const std::function<crypto::Bytes()>& make) const;

    // Whether the step's result is stored (a regular file at its name).
    bool hasCheckpoint(const Record& record, std::int64_t index) const;

    // Delivers a pictures or task record's files and mutations; each staged file is opened in memory
    // and sealed again for its storage path by the environment's sealBytes.
    void upload(const Record& record, const core::ShareDeliveryEnv& env, const core::ShareSession& session) const;

    // Removes the record with its files and checkpoints.
    void acknowledge(const Record& record) const;

    // The spool folder's name: SHA-256 of the uid (and a zero byte and the epoch, when given) in hex.
    static std::string spoolId(std::string_view uid, const std::optional<std::string>& boardEpoch);
    static std::string_view toString(Record::Kind kind);

private:
    std::string sealPath(std::string_view itemId, std::string_view file) const;
    // Throws std::filesystem_error when the flush fails.
    void flushFolder(const std::filesystem::path& folder) const;
    // One log line for an entry that could not be read, the first time it is met.
    void note(const std::string& entry, core::ReadProblem problem) const;

    struct Reported {
        std::mutex mutex;
        std::set<std::string> lines;
    };

    std::filesystem::path root_;
    BoardCipher board_;
    Clock clock_;
    FolderFlush flush_;
    Log log_;
    // Shared by the copies of one spool, which list on workers one at a time.
    std::shared_ptr<Reported> reported_ = std::make_shared<Reported>();
};

}  // namespace quillmere::work
