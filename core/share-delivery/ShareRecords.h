#pragma once
// The records of one share as it travels from the share sheet to the board: the queued item, the
// files staged with it and the delivery plan that fixes every id once. They are one JSON format shared
// by the share extension, the work library's spool and the host: camel-case keys, absent optionals
// left out, dates as seconds since 2001-01-01T00:00:00Z, "/" written "\/".
#include "core/documents/WireCoding.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

// A moment as the share records hold it: seconds, with fraction, since 2001-01-01T00:00:00Z. Held as
// that number, so a date read back from its JSON equals the date written.
struct ShareDate {
    static constexpr std::int64_t kSecondsFrom1970To2001 = 978307200;  // seconds from 1970 to 2001

    double seconds = 0;

    static ShareDate from(std::chrono::system_clock::time_point moment);
    std::chrono::system_clock::time_point timePoint() const;

    friend bool operator==(const ShareDate&, const ShareDate&) = default;
    friend auto operator<=>(const ShareDate& a, const ShareDate& b) { return a.seconds <=> b.seconds; }
};

namespace wire {
template <> struct Coder<ShareDate> {
    static ShareDate read(const JSONValue& v, KeyPath& path) { return ShareDate{Coder<double>::read(v, path)}; }
    static JSONValue write(const ShareDate& d) { return JSONValue(d.seconds); }
};
}  // namespace wire

// One file staged with a share.
struct ShareStagedFile {
    std::string file{};  // the key its bytes were staged under; unique within the item
    std::string name{};
    std::string mime{};
    bool image = false;

    bool operator==(const ShareStagedFile&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("file", &ShareStagedFile::file), required("name", &ShareStagedFile::name),
            required("mime", &ShareStagedFile::mime), required("image", &ShareStagedFile::image));
    }
};

// Every id one share's delivery uses, fixed before the first attempt so a repeated delivery creates
// nothing twice.
struct ShareDeliveryPlan {
    struct Upload {
        std::string file{};
        std::string attachmentId{};
        std::string path{};
        std::string mutationId{};

        bool operator==(const Upload&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("file", &Upload::file), required("attachmentId", &Upload::attachmentId),
                required("path", &Upload::path), required("mutationId", &Upload::mutationId));
        }
    };
    struct Start {
        std::string runId{};
        std::string mutationId{};

        bool operator==(const Start&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("runId", &Start::runId), required("mutationId", &Start::mutationId));
        }
    };

    std::string taskId{};
    bool creates = false;
    std::optional<std::string> createMutationId{};
    std::optional<std::string> linkId{};
    std::optional<std::string> linkMutationId{};
    std::vector<Upload> uploads{};
    std::vector<Start> starts{};
    std::int64_t intentTs = 0;
    bool sealed = false;

    bool operator==(const ShareDeliveryPlan&) const = default;
    static auto wireFields() {
        using namespace wire;
        using P = ShareDeliveryPlan;
        return fields(required("taskId", &P::taskId), required("creates", &P::creates),
            optional("createMutationId", &P::createMutationId), optional("linkId", &P::linkId),
            optional("linkMutationId", &P::linkMutationId), required("uploads", &P::uploads),
            required("starts", &P::starts), required("intentTs", &P::intentTs), required("sealed", &P::sealed));
    }
};

// One queued share.
struct ShareQueueItem {
    std::string id{};
    std::optional<std::string> uid{};
    std::string title{};
    std::optional<std::string> url{};
    std::optional<std::string> linkTitle{};
    ShareDate at{};
    std::optional<bool> autoRun{};  // absent counts as true
    std::optional<std::vector<ShareStagedFile>> attachments{};
    std::optional<std::string> taskId{};
    std::optional<ShareDeliveryPlan> delivery{};
    std::optional<std::string> note{};
    std::optional<ShareDate> claimedUntil{};

    ShareQueueItem() = default;
    // The fields in the order clients build them (note last).
    ShareQueueItem(std::string id, std::optional<std::string> uid, std::string title, std::optional<std::string> url,
        std::optional<std::string> linkTitle, ShareDate at, std::optional<bool> autoRun,
        std::optional<std::vector<ShareStagedFile>> attachments, std::optional<std::string> taskId,
        std::optional<ShareDeliveryPlan> delivery, std::optional<ShareDate> claimedUntil,
        std::optional<std::string> note);

    bool operator==(const ShareQueueItem&) const = default;
    static auto wireFields() {
        using namespace wire;
        using I = ShareQueueItem;
        return fields(required("id", &I::id), optional("uid", &I::uid), required("title", &I::title),
            optional("url", &I::url), optional("linkTitle", &I::linkTitle), required("at", &I::at),
            optional("autoRun", &I::autoRun), optional("attachments", &I::attachments), optional("taskId", &I::taskId),
            optional("delivery", &I::delivery), optional("note", &I::note), optional("claimedUntil", &I::claimedUntil));
    }
};

// A plain JSON queue file of items (an array), for clients that keep one.
namespace ShareQueue {

// Absent bytes, bytes that are no JSON array, or an array with one unreadable item give an empty list.
std::vector<ShareQueueItem> decode(const std::optional<std::string>& bytes);

// The items as one compact JSON array in list order; absent when a value cannot be written.
std::optional<std::string> encode(const std::vector<ShareQueueItem>& items);

// Whether a reader signed in as `uid` may take the item at `now`.
bool takeable(const ShareQueueItem& item, std::string_view uid, bool boardReady, ShareDate now);

}  // namespace ShareQueue

// The share records' JSON writer: the wire writer's bytes with every "/" inside a string written "\/".
// Throws CoreError(encodingFailed) as the wire writer does.
std::string writeShareJSON(const JSONValue& value);

template <class T> std::string encodeShareRecord(const T& record) { return writeShareJSON(wire::toJSON(record)); }

}  // namespace quillmere::core
