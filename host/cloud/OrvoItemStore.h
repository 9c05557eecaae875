#pragma once

// The host's client of the encrypted board's item tree: reads one item, writes a new version of an
// item under optimistic concurrency (the revision must follow the stored one, and the write carries
// the stored document's update time, or "does not exist", as its precondition), reads Discover layout
// documents, decodes listings of items and messages, and offers watches. It seals and opens nothing
// itself and sends no request of its own: the caller's OrvoSession seals and opens, and an
// OrvoDocuments client reaches the database.
//
// A store lives on the main thread and its operations run there as coroutines; other main-thread
// work runs between their requests. The store can be closed: from then on every operation in flight
// fails with orvoUnavailable at its next check (a request already sent is not called back, so a
// write may have been stored although put() reports orvoUnavailable), and later calls fail at once.
// The closed flag is atomic, so the session's `current` may be asked from any thread.
//
// Errors are HostError: orvoUnavailable, orvoInvalid, orvoConflict (see OrvoItems.h), badRecord for a
// plaintext that does not decode, and whatever the document client, `seal` and `open` throw.

#include "host/cloud/OrvoItems.h"
#include "platform/system-log/SystemLog.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::host {

// The caller's side of a store.
struct OrvoSession {
    std::string uid;
    // True while the caller's work is still wanted; asked many times within one operation, from any thread.
    std::function<bool()> current;
    // Seals a plaintext under the board key with the document path bound to it, and the inverse.
    std::function<std::string(const std::string& path, const std::string& plaintext)> seal;
    std::function<std::string(const std::string& path, const std::string& sealed)> open;
    // The board key generation; when set the tree lives under "orvo_versions/<namespace>".
    std::optional<std::string> namespace_;

    std::string itemsPath() const;
    // Throws orvoUnavailable unless the uid is usable (not empty, no "/", not "." or "..") and
    // `current` answers true.
    void ensureUsable() const;
    OrvoItem readItem(const std::string& key, const std::string& sealed) const;
    OrvoMessage readMessage(const std::string& id, const std::string& sealed, const OrvoItem& item) const;
    std::string sealItem(const OrvoItem& item, const std::string& path) const;
};

// The document client a store is given.
class OrvoDocuments {
public:
    using Fields = nlohmann::json::object_t;
    using Query = std::vector<std::pair<std::string, std::string>>;

    virtual ~OrvoDocuments() = default;
    // One request to a document below "users/<uid>": a read without fields, a whole-document write with
    // them (stored only when the query's precondition holds). A read of a missing document gives none;
    // a read's object carries "fields" and "updateTime".
    virtual QCoro::Task<std::optional<nlohmann::json>> request(
        std::string path, std::optional<Fields> fields, Query query) = 0;
    // The "sealed" text of a document as a read returns it; none for none; orvoInvalid for a document
    // with other fields or without a sealed-looking text.
    virtual std::optional<std::string> sealedValue(const std::optional<nlohmann::json>& document) const = 0;
};

class OrvoItemStore : public std::enable_shared_from_this<OrvoItemStore> {
public:
    // A listing: (document id, sealed text) pairs in listing order.
    using Listing = std::vector<std::pair<std::string, std::string>>;
    template <class T> using WatchResult = std::variant<std::vector<T>, std::exception_ptr>;
    using Stop = std::function<void()>;

    // Tests the session (orvoUnavailable makes no store). The system log defaults to the process's.
    static std::shared_ptr<OrvoItemStore> make(
        std::unique_ptr<OrvoDocuments> docs, OrvoSession session, platform::SystemLog* systemLog = nullptr);
    ~OrvoItemStore();
    OrvoItemStore(const OrvoItemStore&) = delete;
    OrvoItemStore& operator=(const OrvoItemStore&) = delete;

    // Sets the closed flag and runs every watch's stop action. Main thread.
    void close();
    bool isClosed() const { return closed_->load(); }

    QCoro::Task<std::optional<OrvoItem>> item(std::string key);
    // Writes the item when its revision follows the stored one (1 over nothing); exactly the stored
    // item is accepted without a write; any other revision is orvoConflict, with nothing sent.
    QCoro::Task<void> put(OrvoItem item);

    QCoro::Task<std::optional<OrvoLayout>> layout(std::string key);
    QCoro::Task<std::optional<OrvoText>> text(std::string key);
    QCoro::Task<std::optional<OrvoDesign>> design(std::string key);

    // This host writes no messages and deletes no items: both fail after their checks.
    QCoro::Task<void> putMessage(OrvoMessage message, std::string key);
    QCoro::Task<void> deleteItem(std::string key);

    // Watches call their listener on the main thread through a queued call. This host has no source
    // of listings, so the one result a watch delivers is orvoUnavailable; a watch stopped (or a store
    // closed) before the delivery delivers nothing.
    Stop watchItems(std::function<void(WatchResult<OrvoItem>)> listener);
    Stop watchItem(const std::string& key);
    QCoro::Task<Stop> watchMessages(std::string key, std::function<void(WatchResult<OrvoMessage>)> listener);

    // Unreadable documents are skipped; when any was, one line goes to the system log.
    std::vector<OrvoItem> decodeItems(const Listing& listing) const;
    // The first unreadable message fails the whole listing; the result is in answer order.
    std::vector<OrvoMessage> decodeMessages(const Listing& listing, const OrvoItem& item) const;

    static const std::string& checkKey(const std::string& key) { return OrvoRecords::checkKey(key); }

    const OrvoSession& session() const { return session_; }

private:
    OrvoItemStore(std::unique_ptr<OrvoDocuments> docs, OrvoSession session, platform::SystemLog* systemLog);
    // The opened plaintext of a layout document, or none.
    QCoro::Task<std::optional<std::string>> readLayout(std::string key);
    template <class T> Stop watch(std::function<void(WatchResult<T>)> listener);
    void runStops();

    std::unique_ptr<OrvoDocuments> docs_;
    std::shared_ptr<std::atomic<bool>> closed_;
    OrvoSession session_;  // its `current` answers false once the store is closed
    std::map<std::string, std::function<void()>> stops_;
    platform::SystemLog* systemLog_;
};

}  // namespace quillmere::host
