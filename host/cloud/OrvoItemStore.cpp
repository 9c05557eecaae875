/*
 * Reads and writes sealed documents through coroutines that share one pattern: check the session
 * and key, build the path, await the document client, check the session again, then open and
 * decode. The constructor wraps the caller's `current` with the closed flag, so one ensureUsable()
 * covers both the caller's wish and a closed store. Watches live as tokens in `stops_`; a token
 * that is gone means the watch has ended. Operations call shared_from_this(), so a store must be
 * held by the shared_ptr that make() returns.
 */
#include "host/cloud/OrvoItemStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include <cstdio>

namespace quillmere::host {

namespace {

using json = nlohmann::json;

// The write's precondition: the update time of the document that was read, or that none exists.
OrvoDocuments::Query preconditionOf(const std::optional<json>& document) {
    // The update time goes back exactly as it was read, so a document changed since then no longer
    // matches.
    if (document && document->is_object())
        if (auto it = document->find("updateTime"); it != document->end() && it->is_string())
            return {{"currentDocument.updateTime", it->get<std::string>()}};
    // Also reached for a document without a text update time. The write then cannot replace an
    // existing document, because it demands that none exists.
    return {{"currentDocument.exists", "false"}};
}

OrvoDocuments::Fields sealedFields(std::string sealed) { return {{"sealed", std::move(sealed)}}; }

std::exception_ptr unavailableError() { return std::make_exception_ptr(orvoUnavailable()); }

}  // namespace

// ---- session ------------------------------------------------------------------------------------

std::string OrvoSession::itemsPath() const { return OrvoPaths::items(uid, namespace_); }

// Called before and after each step that runs foreign code or suspends, since the answer may
// change in between.
void OrvoSession::ensureUsable() const {
    // The uid becomes one segment of the document path; a slash would add segments.
    if (uid.empty() || uid.find('/') != std::string::npos || uid == "." || uid == "..") throw orvoUnavailable();
    // Calling an empty std::function would throw std::bad_function_call, so a missing `current`
    // counts as unavailable.
    if (!current || !current()) throw orvoUnavailable();
}

// Opens with the path built from the key, then compares the decoded item with that key and the
// uid, so a record that names another document is refused. The check after `open` drops a
// plaintext that arrives when the session has ended.
OrvoItem OrvoSession::readItem(const std::string& key, const std::string& sealed) const {
    ensureUsable();
    const std::string path = OrvoPaths::item(uid, namespace_, OrvoRecords::checkKey(key));
    ensureUsable();
    const OrvoItem item = OrvoRecords::decodeItem(open(path, sealed));
    ensureUsable();
    OrvoRecords::checkItem(item, key, uid);
    return item;
}

// The path needs the parent's taskId, so the item must be read first; checkMessage also compares
// the message's origin with the item's home.
OrvoMessage OrvoSession::readMessage(const std::string& id, const std::string& sealed, const OrvoItem& item) const {
    ensureUsable();
    const std::string path =
        OrvoPaths::message(uid, namespace_, OrvoRecords::checkKey(item.taskId), OrvoRecords::checkKey(id));
    ensureUsable();
    const OrvoMessage message = OrvoRecords::decodeMessage(open(path, sealed));
    ensureUsable();
    OrvoRecords::checkMessage(message, id, item, uid);
    return message;
}

// The path must be the one the document is written to, since readItem opens with the path it
// rebuilds from the key.
std::string OrvoSession::sealItem(const OrvoItem& item, const std::string& path) const {
    ensureUsable();
    std::string sealed = seal(path, OrvoRecords::encodeItem(item));
    ensureUsable();
    return sealed;
}

// ---- store --------------------------------------------------------------------------------------

std::shared_ptr<OrvoItemStore> OrvoItemStore::make(
    std::unique_ptr<OrvoDocuments> docs, OrvoSession session, platform::SystemLog* systemLog) {
    // Must come before the session is moved into the constructor. The plain `new` below is needed
    // because std::make_shared cannot reach a private constructor.
    session.ensureUsable();
    return std::shared_ptr<OrvoItemStore>(new OrvoItemStore(std::move(docs), std::move(session), systemLog));
}

OrvoItemStore::OrvoItemStore(std::unique_ptr<OrvoDocuments> docs, OrvoSession session, platform::SystemLog* systemLog)
    : docs_(std::move(docs)), closed_(std::make_shared<std::atomic<bool>>(false)), session_(std::move(session)),
      systemLog_(systemLog ? systemLog : &platform::SystemLog::process()) {
    // Captures the shared flag and not `this`, so a copy of `current` still answers, with false,
    // after the store is destroyed. The flag is tested first, so the caller is not asked once the
    // store is closed.
    session_.current = [closed = closed_, caller = std::move(session_.current)] {
        return !closed->load() && caller && caller();
    };
}

// A running operation holds the store through `self`, so destruction waits until those operations
// end.
OrvoItemStore::~OrvoItemStore() {
    closed_->store(true);
    runStops();
}

void OrvoItemStore::close() {
    closed_->store(true);
    runStops();
}

// Empties the map before running the actions, so a stop that reaches back into `stops_` cannot
// disturb this loop, and a second close() finds nothing to run.
void OrvoItemStore::runStops() {
    auto stops = std::move(stops_);
    stops_.clear();
    for (auto& [token, stop] : stops)
        if (stop) stop();
}

// Gives none for a missing document. The key is taken by value because the coroutine uses it again
// after the request, when a caller's reference might be gone.
QCoro::Task<std::optional<OrvoItem>> OrvoItemStore::item(std::string key) {
    auto self = shared_from_this();  // the store outlives its own operations
    session_.ensureUsable();
    const std::string path = session_.itemsPath() + "/" + checkKey(key);
    const auto document = co_await docs_->request(path, std::nullopt, {});
    const auto sealed = docs_->sealedValue(document);
    session_.ensureUsable();
    if (!sealed) co_return std::nullopt;
    co_return session_.readItem(key, *sealed);
}

// Checks the new item before any request, reads the stored one, compares revisions, then seals and
// writes. It makes the read itself instead of calling item() because the precondition needs the
// raw document's update time.
QCoro::Task<void> OrvoItemStore::put(OrvoItem item) {
    auto self = shared_from_this();
    session_.ensureUsable();
    const std::string path = session_.itemsPath() + "/" + checkKey(item.taskId);
    OrvoRecords::checkItem(item, item.taskId, session_.uid);
    const auto document = co_await docs_->request(path, std::nullopt, {});
    const auto sealed = docs_->sealedValue(document);
    session_.ensureUsable();
    const std::optional<OrvoItem> stored =
        sealed ? std::optional<OrvoItem>(session_.readItem(item.taskId, *sealed)) : std::nullopt;
    // An item equal to the stored one counts as done, so repeating a put whose write did arrive
    // succeeds.
    if (!(stored && *stored == item)) {
        // With revision 4 stored, only 5 is accepted; with nothing stored, only 1.
        const std::int64_t expected = stored ? stored->revision + 1 : 1;
        if (item.revision != expected) throw orvoConflict();
        std::string text = session_.sealItem(item, path);
        // The revision test covers what was read; the precondition covers a write by someone else
        // between that read and this request.
        co_await docs_->request(path, sealedFields(std::move(text)), preconditionOf(document));
    }
    session_.ensureUsable();
}

QCoro::Task<std::optional<std::string>> OrvoItemStore::readLayout(std::string key) {
    auto self = shared_from_this();
    session_.ensureUsable();
    std::string items = session_.itemsPath();
    // Cuts the ten characters of "orvo_items" and keeps the rest, including any namespace:
    // "users/u1/orvo_items" becomes "users/u1/discover_layouts/" plus the key. The same path goes
    // to `open` below, so it must match the one used for sealing.
    const std::string path = items.substr(0, items.size() - 10) + "discover_layouts/" + checkKey(key);
    const auto document = co_await docs_->request(path, std::nullopt, {});
    const auto sealed = docs_->sealedValue(document);
    session_.ensureUsable();
    if (!sealed) co_return std::nullopt;
    std::string plaintext = session_.open(path, *sealed);
    session_.ensureUsable();
    co_return plaintext;
}

// Needs no hold on the store: readLayout has its own during the request, and nothing after it
// touches a member.
QCoro::Task<std::optional<OrvoLayout>> OrvoItemStore::layout(std::string key) {
    const auto plaintext = co_await readLayout(std::move(key));
    if (!plaintext) co_return std::nullopt;
    co_return OrvoRecords::decodeLayout(*plaintext);
}

QCoro::Task<std::optional<OrvoText>> OrvoItemStore::text(std::string key) {
    const auto plaintext = co_await readLayout(std::move(key));
    if (!plaintext) co_return std::nullopt;
    co_return OrvoRecords::decodeText(*plaintext);
}

QCoro::Task<std::optional<OrvoDesign>> OrvoItemStore::design(std::string key) {
    const auto plaintext = co_await readLayout(std::move(key));
    if (!plaintext) co_return std::nullopt;
    co_return OrvoRecords::decodeDesign(*plaintext);
}

// The path is built only for its key checks. The co_return after the throw is not reached, but it
// makes this a coroutine, so errors arrive through the task and not at the call.
QCoro::Task<void> OrvoItemStore::putMessage(OrvoMessage message, std::string key) {
    OrvoRecords::checkAttachments(message, session_.uid, key);
    session_.ensureUsable();
    OrvoPaths::message(session_.uid, session_.namespace_, checkKey(key), checkKey(message.messageId));
    throw orvoInvalid();
    co_return;
}

// Reads the item first, so a missing one is reported as orvoInvalid and an existing one as
// orvoUnavailable.
QCoro::Task<void> OrvoItemStore::deleteItem(std::string key) {
    auto self = shared_from_this();
    const auto found = co_await item(key);
    if (!found) throw orvoInvalid();
    session_.ensureUsable();
    checkKey(key);
    throw orvoUnavailable();
}

// Registers a token, queues one delivery and returns the action that removes the token. Both
// lambdas hold the store weakly, so a forgotten watch does not keep it alive.
template <class T> OrvoItemStore::Stop OrvoItemStore::watch(std::function<void(WatchResult<T>)> listener) {
    const std::string token = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    stops_.emplace(token, [] {});
    std::weak_ptr<OrvoItemStore> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, token, listener = std::move(listener)] {
            // The locked pointer keeps the store alive while the listener runs, even if the
            // listener drops the last outside reference.
            auto store = weak.lock();
            if (!store || !store->stops_.contains(token)) return;
            // When the caller's work is no longer wanted, the whole store is closed and the
            // listener hears nothing.
            if (!store->session_.current()) return store->close();
            WatchResult<T> result = unavailableError();
            if (!store->session_.current()) return store->close();
            listener(std::move(result));
        },
        Qt::QueuedConnection);
    // Calling this twice, or after the store is gone, does nothing. The entry is erased before its
    // action runs, so the action cannot meet its own token.
    return [weak, token] {
        auto store = weak.lock();
        if (!store) return;
        auto it = store->stops_.find(token);
        if (it == store->stops_.end()) return;
        auto stop = std::move(it->second);
        store->stops_.erase(it);
        if (stop) stop();
    };
}

OrvoItemStore::Stop OrvoItemStore::watchItems(std::function<void(WatchResult<OrvoItem>)> listener) {
    session_.ensureUsable();
    return watch<OrvoItem>(std::move(listener));
}

OrvoItemStore::Stop OrvoItemStore::watchItem(const std::string& key) {
    session_.ensureUsable();
    checkKey(key);
    const std::string token = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    stops_.emplace(token, [] {});
    std::weak_ptr<OrvoItemStore> weak = weak_from_this();
    return [weak, token] {
        auto store = weak.lock();
        if (!store) return;
        auto it = store->stops_.find(token);
        if (it == store->stops_.end()) return;
        auto stop = std::move(it->second);
        store->stops_.erase(it);
        if (stop) stop();
    };
}

// The item must exist and be readable before the watch starts; otherwise the task fails and no
// listener is registered.
QCoro::Task<OrvoItemStore::Stop> OrvoItemStore::watchMessages(
    std::string key, std::function<void(WatchResult<OrvoMessage>)> listener) {
    auto self = shared_from_this();
    const auto found = co_await item(key);
    if (!found) throw orvoInvalid();
    session_.ensureUsable();
    checkKey(key);
    co_return watch<OrvoMessage>(std::move(listener));
}

std::vector<OrvoItem> OrvoItemStore::decodeItems(const Listing& listing) const {
    std::vector<OrvoItem> items;
    std::size_t skipped = 0;
    for (const auto& [id, sealed] : listing) {
        // Stands outside the try block, so a closed store ends the loop here and is not counted as
        // an unreadable item.
        session_.ensureUsable();
        try {
            items.push_back(session_.readItem(id, sealed));
        } catch (...) {
            ++skipped;
            session_.ensureUsable();  // a store closed meanwhile ends the listing rather than skipping on
        }
    }
    if (skipped > 0) {
        // The fixed text takes 47 characters and two 20-digit counts 40 more, so 96 holds the
        // longest line. It carries counts alone, no ids or contents.
        char line[96];
        std::snprintf(
            line, sizeof line, "Orvo items: skipped %zu of %zu this build cannot read", skipped, listing.size());
        systemLog_->write(line);
    }
    return items;
}

std::vector<OrvoMessage> OrvoItemStore::decodeMessages(const Listing& listing, const OrvoItem& item) const {
    std::vector<OrvoMessage> messages;
    messages.reserve(listing.size());
    // Nothing is caught here, unlike in decodeItems, because a gap in a conversation would go
    // unnoticed by the reader.
    for (const auto& [id, sealed] : listing) messages.push_back(session_.readMessage(id, sealed, item));
    return OrvoRecords::answerOrder(std::move(messages));
}

}  // namespace quillmere::host
