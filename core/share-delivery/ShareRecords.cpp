/*
 * Converts share dates to and from the system clock, writes share records as JSON, and reads and
 * writes the queue of shared items. Encoding goes through writeShareJSON, while decoding uses the
 * plain wire reader, since "\/" is an ordinary JSON escape for a slash. The queue functions turn
 * coding errors into an empty list or an absent value.
 */
#include "core/share-delivery/ShareRecords.h"

#include <cmath>

namespace quillmere::core {

// A moment 978307200.5 seconds after 1970 becomes 0.5.
ShareDate ShareDate::from(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Subtract in whole nanoseconds first, so the fraction keeps all the precision a double allows.
    const auto since2001 =
        duration_cast<nanoseconds>(moment.time_since_epoch()) - std::chrono::seconds(kSecondsFrom1970To2001);
    return ShareDate{duration<double>(since2001).count()};
}

std::chrono::system_clock::time_point ShareDate::timePoint() const {
    using namespace std::chrono;
    // An infinite or NaN value cannot be converted to clock ticks, so it is read as the start of
    // 2001.
    const auto since2001 = duration<double>(std::isfinite(seconds) ? seconds : 0.0);
    return system_clock::time_point(std::chrono::seconds(kSecondsFrom1970To2001)) +
        round<system_clock::duration>(since2001);
}

ShareQueueItem::ShareQueueItem(std::string id, std::optional<std::string> uid, std::string title,
    std::optional<std::string> url, std::optional<std::string> linkTitle, ShareDate at, std::optional<bool> autoRun,
    std::optional<std::vector<ShareStagedFile>> attachments, std::optional<std::string> taskId,
    std::optional<ShareDeliveryPlan> delivery, std::optional<ShareDate> claimedUntil, std::optional<std::string> note)
    : id(std::move(id)), uid(std::move(uid)), title(std::move(title)), url(std::move(url)),
      linkTitle(std::move(linkTitle)), at(at), autoRun(autoRun), attachments(std::move(attachments)),
      taskId(std::move(taskId)), delivery(std::move(delivery)), note(std::move(note)), claimedUntil(claimedUntil) { }

std::string writeShareJSON(const JSONValue& value) {
    const std::string plain = writeWireJSON(value);
    // A "/" byte of compact JSON stands only inside a string (no UTF-8 sequence holds 0x2F).
    std::string out;
    out.reserve(plain.size() + plain.size() / 16);
    for (char c : plain) {
        // Turns a/b into a\/b.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

namespace ShareQueue {

std::vector<ShareQueueItem> decode(const std::optional<std::string>& bytes) {
    if (!bytes) return {};
    try {
        return wire::decode<std::vector<ShareQueueItem>>(*bytes);
    } catch (const CoreError&) {
        return {};
    }
}

std::optional<std::string> encode(const std::vector<ShareQueueItem>& items) {
    try {
        return encodeShareRecord(items);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// An item without a uid suits any reader. A claim blocks until its time is reached, so one ending
// exactly at now no longer does. An item with a delivery plan may be taken before the board is
// ready; one with only a task id may not.
bool takeable(const ShareQueueItem& item, std::string_view uid, bool boardReady, ShareDate now) {
    const std::string_view owner = item.uid ? std::string_view(*item.uid) : uid;
    if (owner != uid) return false;
    if (item.claimedUntil && *item.claimedUntil > now) return false;
    if (item.delivery) return true;
    if (!item.taskId) return true;
    return boardReady;
}

}  // namespace ShareQueue

}  // namespace quillmere::core
