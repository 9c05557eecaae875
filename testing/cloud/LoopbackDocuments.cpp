// The loopback cloud's update times and their precondition, collection listings with field masks and
// pages, ID tokens shaped as unsigned JWTs, and the request gates.

#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackGate.h"

#include "crypto/Base64URL.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace quillmere::testing {

namespace {

using json = nlohmann::json;

// A query's (name, value) pairs, read the way the real service reads them: "+" is a space, then
// percent-decoding.
std::vector<std::pair<std::string, std::string>> queryPairs(const std::string& target) {
    // The target is split on "&" and "=" before anything is decoded, so an encoded separator stays
    // inside its value. Plus signs are replaced before percent-decoding, so "%2B" still comes out
    // as a plus: "a=1%2B2+3" gives ("a", "1+2 3").
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto q = target.find('?');
    if (q == std::string::npos) return pairs;
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string piece(rest.substr(0, amp));
        std::replace(piece.begin(), piece.end(), '+', ' ');
        const auto eq = piece.find('=');
        // A piece without "=" becomes a name with an empty value; substr(0, npos) takes the whole
        // piece as the name.
        pairs.emplace_back(LoopbackCloud::percentDecode(piece.substr(0, eq)),
            eq == std::string::npos ? std::string() : LoopbackCloud::percentDecode(piece.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return pairs;
}

// The first pair of that name wins when a query repeats it. A name with an empty value gives an
// empty string, which differs from the nullopt of an absent name.
std::optional<std::string> valueOf(const std::vector<std::pair<std::string, std::string>>& pairs, const char* name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return std::nullopt;
}

void sendError(httplib::Response& res, int status, const std::string& message, const std::string& code) {
    res.status = status;
    res.set_content(
        json{{"error", {{"code", status}, {"message", message}, {"status", code}}}}.dump(), "application/json");
}

std::string base64url(const std::string& text) {
    return crypto::Base64URL::encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The page token after the given number of documents: it holds every character a careless encoder
// would change.
std::string pageTokenAfter(std::size_t offset) { return "p+" + std::to_string(offset) + "&n=#"; }

// The inverse of pageTokenAfter: "p+12&n=#" gives 12. Any other shape gives nullopt, so a token
// whose "+", "&" or "#" was altered on the way is refused.
std::optional<std::size_t> offsetOfPageToken(const std::string& token) {
    // Seven is the shortest valid length: two characters of prefix, one digit and four of suffix.
    // The check also keeps the substr below from starting before the text.
    if (token.size() < 7 || token.rfind("p+", 0) != 0 || token.substr(token.size() - 4) != "&n=#") return std::nullopt;
    std::size_t offset = 0;
    const char* first = token.data() + 2;
    const char* last = token.data() + token.size() - 4;
    auto [end, ec] = std::from_chars(first, last, offset);
    // The number must fill the whole space between prefix and suffix; a sign, an overflow or a
    // stray character makes the token invalid.
    if (ec != std::errc() || end != last) return std::nullopt;
    return offset;
}

}  // namespace

// ---- update times ---------------------------------------------------------------------------------

std::string LoopbackCloud::nextUpdateTime() {
    // Takes no lock although it changes lastUpdateMicros_, so the caller has to hold mutex_.
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Times strictly increase even when two writes fall in one microsecond or the system clock
    // steps back. With 1000005 stored and a clock reading of 1000005, the result is 1000006,
    // written as 1970-01-01T00:00:01.000006Z. Without the +1, two versions of a document could
    // share a time and the precondition could not tell them apart.
    lastUpdateMicros_ = std::max<std::int64_t>(now, lastUpdateMicros_ + 1);
    const std::time_t seconds = static_cast<std::time_t>(lastUpdateMicros_ / 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(lastUpdateMicros_ % 1'000'000));
    return text;
}

std::optional<std::string> LoopbackCloud::updateTime(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = updateTimes_.find(path);
    // A recorded time counts only while the document itself exists, so a leftover time of a
    // removed document is not reported.
    if (it == updateTimes_.end() || !documents_.count(path)) return std::nullopt;
    return it->second;
}

// Returns the refusal message, or nullopt when the write may go on. It reads the maps without
// locking, so the caller has to hold mutex_ from this check until the write is done; otherwise
// another write could slip in between.
std::optional<std::string> LoopbackCloud::refusedUpdateTime(const std::string& target, const std::string& key) const {
    const auto expected = valueOf(queryPairs(target), "currentDocument.updateTime");
    if (!expected) return std::nullopt;
    auto time = updateTimes_.find(key);
    // The times are compared as text, so the client must send back exactly the string it was
    // given. A missing document fails the precondition too.
    if (!documents_.count(key) || time == updateTimes_.end() || time->second != *expected)
        return "the stored version does not match the required base version";
    return std::nullopt;
}

// Each mask entry is looked up as one top-level field name; nothing is split at dots. Names that
// the document lacks are left out: fields a and b with a mask of a and c give only a. Without a
// mask the fields come back whole.
json LoopbackCloud::masked(const json& fields, const std::string& target) {
    std::vector<std::string> mask;
    for (const auto& [name, value] : queryPairs(target))
        if (name == "mask.fieldPaths") mask.push_back(value);
    if (mask.empty() || !fields.is_object()) return fields;
    json kept = json::object();
    for (const auto& path : mask)
        if (auto it = fields.find(path); it != fields.end()) kept[path] = *it;
    return kept;
}

// ---- listings -------------------------------------------------------------------------------------

void LoopbackCloud::answerListing(const httplib::Request& req, httplib::Response& res) {
    // The raw target is used, not a decoded path, so that the segments can be split before they
    // are decoded.
    const auto q = req.target.find('?');
    const std::string rawPath = req.target.substr(0, q);
    const std::string prefix = "/v1/projects/" + options_.projectId + "/databases/(default)/documents/";
    if (rawPath.rfind(prefix, 0) != 0) return sendError(res, 404, "Project not found.", "NOT_FOUND");
    std::vector<std::string> segments;
    std::string_view rest = std::string_view(rawPath).substr(prefix.size());
    while (true) {
        const auto slash = rest.find('/');
        // Decoding comes after the split, so "%2F" in a segment does not create another one. The
        // checks run on the decoded text, which also catches an encoded "..". A trailing slash
        // leaves an empty last segment and is answered with 400.
        std::string segment = percentDecode(std::string(rest.substr(0, slash)));
        if (segment.empty() || segment == "." || segment == "..")
            return sendError(res, 400, "Invalid collection path.", "INVALID_ARGUMENT");
        segments.push_back(std::move(segment));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const auto pairs = queryPairs(req.target);
    // Without a pageSize the whole rest of the collection fits on one page.
    std::size_t pageSize = std::numeric_limits<std::size_t>::max();
    if (auto size = valueOf(pairs, "pageSize")) {
        auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), pageSize);
        // Zero is refused because such a page would hold no documents and its token would point
        // back to the same place.
        if (ec != std::errc() || end != size->data() + size->size() || pageSize == 0)
            return sendError(res, 400, "Invalid page size.", "INVALID_ARGUMENT");
    }
    std::size_t offset = 0;
    if (auto token = valueOf(pairs, "pageToken")) {
        auto parsed = offsetOfPageToken(*token);
        if (!parsed) return sendError(res, 400, "Invalid page token.", "INVALID_ARGUMENT");
        offset = *parsed;
    }

    // The request is parsed before the lock is taken; from here to the reply the lock is held, so
    // one page shows a single state of the documents.
    std::lock_guard lock(mutex_);
    if (requireIdToken_) {
        // The seven characters of "Bearer " are cut off before the lookup among the issued tokens.
        // This comes before the permission check, so a bad token gets 401 even for a denied
        // collection.
        auto auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0 || idTokens_.count(auth.substr(7)) == 0)
            return sendError(res, 401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    }
    // The closing slash keeps a collection apart from others whose names begin the same way:
    // "notes/" does not match "notes2/a".
    const std::string collection = keyOf(segments) + "/";
    if (denied_.count(keyOf(segments)))
        return sendError(res, 403, "Missing or insufficient permissions.", "PERMISSION_DENIED");
    std::vector<std::string> keys;
    // The map is ordered, so the keys with this prefix lie together from lower_bound on and the
    // loop can stop at the first that differs. Keys with a further slash belong to nested
    // collections and are skipped: in "notes/", "notes/a" is listed but "notes/a/comments/b" is
    // not.
    for (auto it = documents_.lower_bound(collection); it != documents_.end() && it->first.rfind(collection, 0) == 0;
         ++it)
        if (it->first.find('/', collection.size()) == std::string::npos) keys.push_back(it->first);

    json documents = json::array();
    const std::string root = "projects/" + options_.projectId + "/databases/(default)/documents/";
    // The offset counts direct children in key order. With five keys, a page size of 2 and offset
    // 2, the page holds keys 2 and 3 and the token names 4; the next page holds key 4 and has no
    // token. An offset beyond the end gives an empty page.
    std::size_t index = offset;
    // The subtraction avoids the overflow that offset + pageSize would have with the default page
    // size.
    for (; index < keys.size() && index - offset < pageSize; ++index) {
        const std::string& key = keys[index];
        json doc{{"name", root + key}, {"createTime", "2026-01-01T00:00:00.000000Z"},
            {"updateTime", updateTimes_.count(key) ? updateTimes_.at(key) : "2026-01-01T00:00:00.000000Z"}};
        json fields = masked(documents_.at(key), req.target);
        // A document with no fields, or with none left by the mask, is listed without a "fields"
        // member.
        if (!fields.empty()) doc["fields"] = std::move(fields);
        documents.push_back(std::move(doc));
    }
    json reply = json::object();
    // An empty page leaves out "documents" altogether, so the reply to an empty collection is
    // "{}".
    if (!documents.empty()) reply["documents"] = std::move(documents);
    if (index < keys.size()) reply["nextPageToken"] = pageTokenAfter(index);
    res.status = 200;
    res.set_content(reply.dump(), "application/json");
}

// ---- ID tokens ------------------------------------------------------------------------------------

void LoopbackCloud::setTokenClaims(const std::string& uid, const nlohmann::json& claims) {
    // The claims replace earlier ones for this uid and shape only tokens made afterwards, because
    // idTokenFor reads them when it builds a token.
    std::lock_guard lock(mutex_);
    tokenClaims_[uid] = claims;
}

// Without claims the token is opaque: the prefix, then for serial 7 and uid "ann" the text
// "id-7-ann". With claims it has the three dotted parts of a JWT. It reads serial_ without
// advancing or locking it, so the caller takes care of both.
std::string LoopbackCloud::idTokenFor(const std::string& uid) {
    auto claims = tokenClaims_.find(uid);
    if (claims == tokenClaims_.end()) return options_.tokenPrefix + "id-" + std::to_string(serial_) + "-" + uid;
    json body = claims->second;
    // A "sub" given in the claims is kept, which lets a test issue a token whose subject differs
    // from the uid. A "jti" given there is overwritten below.
    if (!body.contains("sub")) body["sub"] = uid;
    body["jti"] = std::to_string(serial_);  // each issued token is different
    return options_.tokenPrefix + base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(body.dump()) + "." +
        base64url("loopback-" + std::to_string(serial_));
}

// ---- gates ----------------------------------------------------------------------------------------

std::shared_ptr<RequestGate> LoopbackCloud::gate(const std::string& route, std::function<bool(const Request&)> match) {
    auto gate = std::make_shared<RequestGate>(route, std::move(match));
    std::lock_guard lock(mutex_);
    // A gate made during shutdown is opened at once, since openGates may already have taken its
    // list. The cloud's lock is held while the gate's own is taken, so code running under a gate's
    // lock must not take the cloud's.
    if (stopping_) gate->open();
    gates_.push_back(gate);
    return gate;
}

std::shared_ptr<void> LoopbackCloud::passGates(const std::string& route, const Request& request) {
    std::vector<std::shared_ptr<RequestGate>> gates;
    {
        // The list is copied so that the cloud's lock is free while a request waits in pass();
        // holding it would block the other requests and the test's own calls.
        std::lock_guard lock(mutex_);
        gates = gates_;
    }
    std::vector<std::shared_ptr<void>> passages;
    // Gates are passed in the order they were made; a request held at one has not yet arrived at
    // the next.
    for (const auto& gate : gates)
        if (auto passage = gate->pass(route, request)) passages.push_back(std::move(passage));
    if (passages.empty()) return nullptr;
    // One handle keeps all the passages, so the gates count the request as answered together, when
    // the caller lets the handle go after answering.
    return std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(passages));
}

void LoopbackCloud::openGates() {
    std::vector<std::shared_ptr<RequestGate>> gates;
    {
        std::lock_guard lock(mutex_);
        gates = gates_;
    }
    for (const auto& gate : gates) gate->open();
}

std::size_t RequestGate::waiting() const {
    std::lock_guard lock(mutex_);
    // A released request stays in entries_ until it is answered, so it has to be left out of the
    // count.
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.released; }));
}

std::vector<LoopbackCloud::Request> RequestGate::waitingRequests() const {
    std::lock_guard lock(mutex_);
    std::vector<LoopbackCloud::Request> out;
    for (const auto& entry : entries_)
        if (!entry.released) out.push_back(entry.request);
    return out;
}

std::size_t RequestGate::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

bool RequestGate::release(const Match& which) {
    // Runs in two steps: it marks the entry and wakes the request, then waits until finish() has
    // removed that entry. There is no time limit, so the caller must not be the thread that
    // answers the request. `which` runs under the gate's lock and must not call back into the
    // gate.
    std::unique_lock lock(mutex_);
    auto it = std::find_if(
        entries_.begin(), entries_.end(), [&](const Entry& e) { return !e.released && (!which || which(e.request)); });
    if (it == entries_.end()) return false;
    it->released = true;
    // The id is kept because the iterator may become invalid while the lock is given up in the
    // wait, when other requests arrive or finish.
    const std::uint64_t id = it->id;
    changed_.notify_all();
    // Opening the gate also ends this wait, so after open() the return no longer means that the
    // request was answered.
    changed_.wait(lock, [&] {
        return open_ || std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    });
    return true;
}

void RequestGate::open() {
    std::lock_guard lock(mutex_);
    // Nothing closes a gate again. Requests that arrive later skip it and are not counted in
    // answered().
    open_ = true;
    changed_.notify_all();
}

// Returns null when the request does not concern this gate or the gate is already open. Otherwise
// it blocks, then returns a handle whose deleter calls finish() rather than deleting the gate. The
// handle does not own the gate, which must outlive it.
std::shared_ptr<void> RequestGate::pass(const std::string& route, const LoopbackCloud::Request& request) {
    if (route != route_ || (match_ && !match_(request))) return nullptr;
    std::unique_lock lock(mutex_);
    if (open_) return nullptr;
    const std::uint64_t id = next_++;
    entries_.push_back(Entry{id, request});
    changed_.notify_all();
    changed_.wait(lock, [&] {
        if (open_) return true;
        // The entry is searched for by id at each wake-up, because entries move when others are
        // removed.
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        return it != entries_.end() && it->released;
    });
    // A gate opened while the request waited lets it go without a handle; it still counts once answered.
    return std::shared_ptr<void>(static_cast<void*>(this), [this, id](void*) { finish(id); });
}

void RequestGate::finish(std::uint64_t id) {
    // Removal and count change under one lock, so a release() woken here already sees the new
    // answered().
    std::lock_guard lock(mutex_);
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; }), entries_.end());
    ++answered_;
    changed_.notify_all();
}

}  // namespace quillmere::testing
