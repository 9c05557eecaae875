/*
 * Builds Firestore REST addresses, sends the encrypted board's reads and writes, and judges the
 * replies. The board check, the task list and the canvas write all go through `request`, which
 * limits the path to the account's own tree, takes a claims-checked token from the provider and
 * makes one attempt without retrying. Replies come back in Firestore's typed form and are decoded
 * before use, except where the typed form itself is examined. The helpers at the top let a missing
 * or wrongly typed member read as absent, so the callers choose between refusing the board and
 * skipping one task.
 */
#include "host/cloud/MacShareDocuments.h"

#include "core/documents/Paths.h"
#include "crypto/CryptoError.h"
#include "crypto/FieldPath.h"
#include "host/cloud/BoardClaims.h"
#include "host/cloud/CloudHTTP.h"
#include "host/cloud/CloudValues.h"
#include "host/cloud/FirebaseSession.h"
#include "host/core-link/HostLog.h"
#include "work/OrvoAdmission.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace quillmere::host {

namespace {

using json = nlohmann::json;

// Null stands for both "not an object" and "no such member", so lookups can be chained without a
// type check at each step. The pointer refers into the object passed in and is valid only while
// that object lives unchanged.
const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool isText(const json* value) { return value && value->is_string(); }
bool isTrue(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// The whole text is one or more characters of the set.
bool allOf(std::string_view text, std::string_view set) {
    // `all_of` is true for an empty range, so the empty text has to be refused separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return set.find(c) != set.npos; });
}

// Digits, a dot, digits.
bool isInstance(std::string_view text) {
    // Splits at the first dot, so "12.7" passes, while "12", "12." and ".7" fail, and "1.2.3"
    // fails because its second part still holds a dot.
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    return allOf(text.substr(0, dot), "0123456789") && allOf(text.substr(dot + 1), "0123456789");
}

// Exactly 32 characters, lower case only: the same digits with A to F are refused.
bool isGeneration(std::string_view text) { return text.size() == 32 && allOf(text, "0123456789abcdef"); }

// The user-document members the board state reads, in mask order; the last four are the markers of
// board work under way.
constexpr std::string_view kBoardMembers[] = {"orvo_enrollment", "orvo_writes", "orvo_generation", "orvo_key_proof",
    "hosting", "board_sealed", "review_account", "board_rekey_id", "board_reset_id", "board_claims_pending",
    "board_epoch"};
// Each name here must also stand in kBoardMembers. A marker left out of the mask would be missing
// from the reply, and userBoardState takes a missing marker to mean that no work is under way.
constexpr std::string_view kWorkMarkers[] = {"board_rekey_id", "board_reset_id", "board_claims_pending", "board_epoch"};

}  // namespace

// The root is chosen in order: an explicit `options.root`, then the emulator host over plain http,
// then the production host over https. It ends without a slash because `address` puts one before
// each segment.
MacShareDocuments::MacShareDocuments(
    const HostConfig& config, std::string uid, std::string pairing, TokenProvider token, Options options)
    : base_(options.root ? *options.root
                         : (config.firestoreEmulatorHost ? "http://" + *config.firestoreEmulatorHost
                                                         : std::string("https://") + FirebaseSession::documentHost) +
                  "/v1/projects/" + config.projectId + "/databases/(default)/documents"),
      uid_(std::move(uid)), pairing_(std::move(pairing)), token_(std::move(token)), options_(options),
      http_(cloudhttp::makeManager(options.requestTimeout)) { }

namespace {

// The texts are taken by value so that they live in the coroutine's own frame across the
// suspension. Forgetting the cached token must come before `idToken`, or a refresh could be
// answered with the old one. The token is handed out only after the claims check has returned
// without throwing.
QCoro::Task<std::string> checkedToken(FirebaseSession* session, std::string uid, std::string pairing, bool refresh) {
    if (refresh) session->forgetIDToken();
    std::string token = co_await session->idToken();
    BoardClaims::checkBoardToken(token, uid, pairing);
    co_return token;
}

}  // namespace

MacShareDocuments::TokenProvider MacShareDocuments::boardToken(
    FirebaseSession& session, std::string uid, std::string pairing) {
    // The lambda is no coroutine itself; it copies its captures into the parameters of
    // checkedToken, so a started task does not depend on the lambda staying alive. The session is
    // held by address and must outlive the provider and its tasks.
    return [session = &session, uid = std::move(uid), pairing = std::move(pairing)](
               bool refresh) { return checkedToken(session, uid, pairing, refresh); };
}

// Splitting comes before encoding, so the slashes between segments survive while reserved
// characters inside a segment are escaped. With the path "users/u1/tasks" and the item
// pageSize=500 the result is the root followed by "/users/u1/tasks?pageSize=500". A name may occur
// several times in the query, as the field masks do, and the order is kept.
std::string MacShareDocuments::address(const std::string& path, const Query& query) const {
    std::string url = base_;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto segment =
            std::string_view(path).substr(start, slash == std::string::npos ? path.npos : slash - start);
        url += '/';
        url += cloudhttp::percentEncode(segment);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    char separator = '?';
    for (const auto& [name, value] : query) {
        url += separator;
        url += cloudhttp::percentEncode(name) + "=" + cloudhttp::percentEncode(value);
        separator = '&';
    }
    return url;
}

QCoro::Task<std::optional<json>> MacShareDocuments::request(
    std::string path, std::optional<Fields> fields, Query query) {
    if (options_.cancel && options_.cancel->isCancelled()) throw HostError(HostError::Code::cancelled);
    const std::string user = "users/" + uid_;
    // The slash is part of the compared prefix: for the account "u1", "users/u1/tasks" is inside
    // and "users/u10/tasks" is not. The user document itself may be read but not written, and ".."
    // is refused wherever it occurs, even within a longer name.
    const bool inside = path.rfind(user + "/", 0) == 0 && path.size() > user.size() + 1;
    if (!(inside || (!fields && path == user)) || path.find("..") != std::string::npos) throw orvoInvalid();
    // Every segment is a name of its own: an empty one would address another document.
    if (path.find("//") != std::string::npos || path.back() == '/') throw orvoInvalid();

    auto request = cloudhttp::makeRequest(address(path, query), options_.requestTimeout);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const std::string token = co_await token_(false);
    QByteArray body;
    if (fields) {
        // The epoch is taken from the very token that goes out with this write, which is why it is
        // filled in only after the token has arrived. A value the caller supplied is overwritten,
        // or removed when the token carries no epoch.
        if (fields->contains("sealed")) {
            if (auto epoch = BoardClaims::boardEpoch(token))
                (*fields)["board_epoch"] = *epoch;
            else
                fields->erase("board_epoch");
        }
        request.setRawHeader("Content-Type", "application/json");
        try {
            body = QByteArray::fromStdString(json{{"fields", FirebaseSession::encodeFields(*fields)}}.dump());
        } catch (const json::exception&) {
            throw orvoInvalid();  // a text that is not UTF-8
        }
    }
    // A line break in the token would end the Authorization header early and turn the rest into
    // further header text.
    if (token.find_first_of("\r\n") != std::string::npos) throw orvoUnavailable();
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    // A named method: g++ 12 destroys a conditional's temporaries twice inside co_await.
    QByteArray method = fields ? QByteArray("PATCH") : QByteArray("GET");
    const auto reply = co_await cloudhttp::send(*http_, request, method, body, options_.cancel);
    if (reply.status == 200) {
        json object = cloudhttp::parseReply(reply.body);
        if (object.is_discarded())
            throw HostError(HostError::Code::badRecord, "The document reply could not be read as JSON.");
        if (!object.is_object()) throw orvoInvalid();
        co_return object;
    }
    // Only a read can find nothing. A 404 for a write is an error like every other status except
    // 200.
    if (reply.status == 404 && !fields) co_return std::nullopt;
    throw orvoUnavailable();
}

// Takes the sealed text out of a document without opening it. The decoded members must be exactly
// "sealed", or "sealed" and "board_epoch", both texts; one more or one fewer is orvoInvalid. Only
// an absent document gives no value, so a caller can tell "not there" from "malformed".
std::optional<std::string> MacShareDocuments::sealedValue(const std::optional<json>& document) const {
    if (!document) return std::nullopt;
    const json* fields = member(*document, "fields");
    if (!fields || !fields->is_object()) throw orvoInvalid();
    const Fields decoded = FirebaseSession::decodeFields(*fields);
    if (decoded.size() == 2) {
        auto epoch = decoded.find("board_epoch");
        if (epoch == decoded.end() || !epoch->second.is_string()) throw orvoInvalid();
    } else if (decoded.size() != 1) {
        throw orvoInvalid();
    }
    auto sealed = decoded.find("sealed");
    if (sealed == decoded.end() || !sealed->second.is_string()) throw orvoInvalid();
    const std::string& text = sealed->second.get_ref<const std::string&>();
    if (!work::BoardCipher::looksSealed(text)) throw orvoInvalid();
    return text;
}

// Reads the user document once and passes only if every condition holds; a condition that is not
// met ends in orvoUnavailable, so the caller learns that the board is not ready but not why. The
// type checks stand before the `get` and `get_ref` calls because those throw a JSON error on
// another type.
QCoro::Task<std::string> MacShareDocuments::userBoardState(work::BoardCipher cipher) {
    if (uid_ == core::REVIEW_ACCOUNT_UID) throw orvoUnavailable();
    Query mask;
    for (auto name : kBoardMembers) mask.emplace_back("mask.fieldPaths", std::string(name));
    const auto document = co_await request("users/" + uid_, std::nullopt, std::move(mask));
    if (!document) throw orvoUnavailable();
    const json* typed = member(*document, "fields");
    if (!typed || !typed->is_object()) throw orvoUnavailable();
    const json fields = FirebaseSession::decodeFields(*typed);

    const json* enrollment = member(fields, "orvo_enrollment");
    const json* protocol = enrollment ? member(*enrollment, "protocol") : nullptr;
    const json* pairing = enrollment ? member(*enrollment, "pairing") : nullptr;
    const json* instance = enrollment ? member(*enrollment, "instance") : nullptr;
    // The enrolment must be of protocol 1, made for this very pairing, and carry an instance such
    // as "12.7". An enrolment that is not an object has already given three null members.
    if (!enrollment || !enrollment->is_object() || !protocol || !protocol->is_number_integer() ||
        protocol->get<std::int64_t>() != 1 || !isText(pairing) || pairing->get_ref<const std::string&>() != pairing_ ||
        !isText(instance) || !isInstance(instance->get_ref<const std::string&>()))
        throw orvoUnavailable();
    if (!isTrue(member(fields, "orvo_writes"))) throw orvoUnavailable();
    if (isTrue(member(fields, "review_account"))) throw orvoUnavailable();
    const json* hosting = member(fields, "hosting");
    if (!isText(hosting) || hosting->get_ref<const std::string&>() != "device") throw orvoUnavailable();
    if (!isTrue(member(fields, "board_sealed"))) throw orvoUnavailable();
    for (auto marker : kWorkMarkers) {
        // Looked up in the typed form, not the decoded one: a marker passes when it is absent or
        // {"nullValue": null}. Any other value, even an empty object, counts as work under way and
        // refuses the board.
        const json* value = member(*typed, marker);
        if (value && !(value->is_object() && !value->empty() && value->contains("nullValue"))) throw orvoUnavailable();
    }
    const json* generation = member(fields, "orvo_generation");
    if (!isText(generation) || !isGeneration(generation->get_ref<const std::string&>())) throw orvoUnavailable();
    const std::string current = generation->get<std::string>();
    const json* proof = member(fields, "orvo_key_proof");
    if (!isText(proof) || !work::BoardCipher::looksSealed(proof->get_ref<const std::string&>()))
        throw orvoUnavailable();
    bool proves = false;
    // The generation is believed only if the key held here confirms the stored proof for this
    // account. The left side is tested first, so a cipher without a key is never dereferenced and
    // counts as not proving; a CryptoError means the same.
    try {
        proves = cipher.cipher() &&
            work::OrvoAdmission::provesGeneration(
                *cipher.cipher(), uid_, current, proof->get_ref<const std::string&>());
    } catch (const crypto::CryptoError&) {
        proves = false;
    }
    if (!proves) throw orvoUnavailable();
    co_return current;
}

// Collects open tasks over all pages, then sorts and cuts once. A single unusable task is skipped,
// but a page that cannot be had or a paging that does not end fails the whole call, so a partial
// list is never returned.
QCoro::Task<std::vector<core::ShareDestination>> MacShareDocuments::taskPage(work::BoardCipher cipher) {
    std::vector<core::ShareDestination> found;
    std::optional<std::string> pageToken;
    std::set<std::string> seenTokens;
    for (std::size_t page = 0;; ++page) {
        // Tested before the request, so 200 pages are read and a 201st is not: at 500 per page
        // that allows 100,000 documents.
        if (page == maxTaskPages) {
            if (options_.log) options_.log->write("share box: the task list did not end after 200 pages; stopped");
            throw orvoUnavailable();
        }
        Query query;
        for (const char* name : {"title", "completed", "deleted_at", "user_touched_at"})
            query.emplace_back("mask.fieldPaths", name);
        query.emplace_back("pageSize", std::to_string(taskPageSize));
        if (pageToken) query.emplace_back("pageToken", *pageToken);
        const auto reply = co_await request("users/" + uid_ + "/tasks", std::nullopt, std::move(query));
        if (!reply) throw orvoUnavailable();
        // A page without documents is no error; it may still carry a token for the next one.
        if (const json* documents = member(*reply, "documents"); documents && documents->is_array()) {
            for (const json& document : *documents) {
                const json* name = member(document, "name");
                const json* typed = member(document, "fields");
                if (!isText(name) || !typed || !typed->is_object()) continue;
                std::string_view rest = name->get_ref<const std::string&>();
                std::string taskId;
                // Keeps the last non-empty segment of the document's full name: ".../tasks/t1"
                // gives "t1", and so would ".../tasks/t1/".
                while (!rest.empty()) {
                    const auto slash = rest.find('/');
                    if (slash != 0) taskId = std::string(rest.substr(0, slash));
                    if (slash == std::string_view::npos) break;
                    rest.remove_prefix(slash + 1);
                }
                if (taskId.empty()) continue;
                const json fields = FirebaseSession::decodeFields(*typed);
                const json* completed = member(fields, "completed");
                // A task counts as open only if "completed" is present and false; a missing or
                // non-boolean value leaves it out.
                if (!completed || !completed->is_boolean() || completed->get<bool>()) continue;
                // Only a whole number marks a deletion, so a null left in this member keeps the
                // task in the list.
                if (const json* deleted = member(fields, "deleted_at"); deleted && deleted->is_number_integer())
                    continue;
                const json* title = member(fields, "title");
                if (!isText(title) || !work::BoardCipher::looksSealed(title->get_ref<const std::string&>())) continue;
                std::string opened;
                try {
                    opened = cipher.openField(
                        crypto::FieldPath::task(uid_, taskId, "title"), title->get_ref<const std::string&>());
                } catch (const std::exception&) {
                    continue;  // a task id the path builder refuses
                }
                if (opened == work::BoardCipher::placeholder()) continue;
                core::ShareDestination destination;
                destination.id = taskId;
                destination.title = std::move(opened);
                if (const json* touched = member(fields, "user_touched_at"); touched && touched->is_number_integer())
                    destination.touchedAt = touched->get<std::int64_t>();
                found.push_back(std::move(destination));
            }
        }
        const json* next = member(*reply, "nextPageToken");
        if (!isText(next)) break;
        const std::string token = next->get<std::string>();
        // A token seen before would lead through the same pages again, so the repeat is caught at
        // once instead of at the page limit.
        if (!seenTokens.insert(token).second) {
            if (options_.log) options_.log->write("share box: the task list repeated a page token; stopped");
            throw orvoUnavailable();
        }
        pageToken = token;
    }
    // A task without a touch time sorts as 0. Times of 30, none and 50 come out as 50, 30, none,
    // and the stable sort keeps equal ones in arrival order.
    std::stable_sort(found.begin(), found.end(),
        [](const auto& a, const auto& b) { return a.touchedAt.value_or(0) > b.touchedAt.value_or(0); });
    // Cutting after the sort keeps the most recent tasks of all pages, not those of the first
    // page. The page size doubles as the length of the list, so changing it changes both.
    if (found.size() > taskPageSize) found.resize(taskPageSize);
    co_return found;
}

// Sealing comes first, so a failure there sends nothing. The seal is made for this task and update
// id, and the same two name the document, so the text must not be moved under another id. Writing
// the same id again replaces the document, as the PATCH carries no field mask.
QCoro::Task<void> MacShareDocuments::writeCanvasUpdate(
    std::string taskId, std::string updateId, std::string update, work::BoardCipher cipher) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        (options_.clock ? *options_.clock : platform::Clock::system()).now().time_since_epoch())
                         .count();
    std::string sealed = cipher.sealCanvasUpdate(update, taskId, updateId);
    const std::string path = core::Paths::canvasUpdates(uid_, taskId) + "/" + updateId;
    // Both times are the same millisecond count. The sealed text goes under "u", not "sealed", so
    // `request` adds no board epoch here.
    Fields fields{{"seq", now}, {"at", now}, {"by", "share"}, {"u", std::move(sealed)}};
    co_await request(path, std::move(fields), {});
}

}  // namespace quillmere::host
