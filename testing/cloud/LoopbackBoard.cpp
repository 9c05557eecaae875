/*
 * Plays the service end of an encrypted board's enrolment by answering two routes of a loopback
 * cloud. The constructor registers a responder for each route and the destructor takes both away
 * again. An invitation wraps the account secret to the device key set beforehand; an enrolment
 * then has to bring back a proof that opens with that same secret, and only after that are the
 * board fields merged into the user's document. The account, the device key, the counters and the
 * last refusal are shared between test threads and server threads under one mutex, which is
 * released before the cloud's documents are touched.
 */
#include "testing/cloud/LoopbackBoard.h"

#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "work/OrvoAdmission.h"

#include <exception>

namespace quillmere::testing {

using json = nlohmann::json;

LoopbackBoard::LoopbackBoard(LoopbackCloud& cloud, Account account) : cloud_(cloud), account_(std::move(account)) {
    // The responders capture this object, so it has to stay at one address while they are
    // registered.
    cloud_.setResponder("api/account/orvo-invite", [this](const LoopbackCloud::Request& r) { return invite(r); });
    cloud_.setResponder("api/account/orvo-enroll", [this](const LoopbackCloud::Request& r) { return enroll(r); });
}

LoopbackBoard::~LoopbackBoard() {
    // A null responder erases the entry, and setResponder waits for answers still being given.
    // Once both calls return, no server thread is inside this object. The mutex is not held here,
    // because a running answer may need it to finish.
    cloud_.setResponder("api/account/orvo-invite", nullptr);
    cloud_.setResponder("api/account/orvo-enroll", nullptr);
}

void LoopbackBoard::setDeviceKey(crypto::Bytes publicKey) {
    std::lock_guard lock(mutex_);
    deviceKey_ = std::move(publicKey);
}

void LoopbackBoard::change(const std::function<void(Account&)>& edit) {
    std::lock_guard lock(mutex_);
    // The edit runs under the lock, so it must not call this board's own methods: the mutex is not
    // recursive.
    edit(account_);
}

LoopbackBoard::Account LoopbackBoard::account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

void LoopbackBoard::setEnrollReply(std::optional<std::pair<int, json>> reply) {
    std::lock_guard lock(mutex_);
    enrollReply_ = std::move(reply);
}

int LoopbackBoard::enrolments() const {
    std::lock_guard lock(mutex_);
    return enrolments_;
}

std::string LoopbackBoard::lastRefusal() const {
    std::lock_guard lock(mutex_);
    return lastRefusal_;
}

json LoopbackBoard::boardFields(const std::string& hostId, const std::string& instance, const std::string& generation,
    const std::string& keyProof) {
    // Typed integers travel as decimal text, hence "1" and not 1.
    const json enrollment{{"protocol", {{"integerValue", "1"}}}, {"instance", {{"stringValue", instance}}},
        {"pairing", {{"stringValue", hostId}}}};
    return json{{"orvo_writes", {{"booleanValue", true}}}, {"board_sealed", {{"booleanValue", true}}},
        {"hosting", {{"stringValue", "device"}}}, {"orvo_enrollment", {{"mapValue", {{"fields", enrollment}}}}},
        {"orvo_generation", {{"stringValue", generation}}}, {"orvo_key_proof", {{"stringValue", keyProof}}}};
}

std::pair<int, json> LoopbackBoard::refuse(int status, std::string error) {
    // Callers hold mutex_. The text is copied here before it is moved into the reply.
    lastRefusal_ = error;
    return {status, json{{"error", std::move(error)}}};
}

std::optional<std::pair<int, json>> LoopbackBoard::invite(const LoopbackCloud::Request& request) {
    const json body = request.json();
    // A withdrawal is answered before the device key is looked at, so it succeeds even when none
    // is set.
    if (body.is_object() && body.contains("cancel")) return std::pair<int, json>{204, json()};
    std::lock_guard lock(mutex_);
    if (!deviceKey_) return refuse(409, "This computer has no device key on record.");
    const crypto::AccountCipher cipher(account_.secret);
    json reply{{"generation", account_.generation},
        {"wrapped", crypto::Base64URL::encode(cipher.wrapAccountKey(*deviceKey_))}, {"instance", account_.instance},
        {"expires", account_.expires}};
    // Optional members are left out altogether when unset, not sent as null.
    if (account_.taskId) reply["taskId"] = *account_.taskId;
    if (account_.title) reply["title"] = *account_.title;
    if (account_.epoch) reply["epoch"] = *account_.epoch;
    return std::pair<int, json>{200, reply};
}

std::optional<std::pair<int, json>> LoopbackBoard::enroll(const LoopbackCloud::Request& request) {
    const json body = request.json();
    // A unique_lock, because it is released by hand before the cloud is called.
    std::unique_lock lock(mutex_);
    if (!body.is_object() || !body.contains("generation") || !body["generation"].is_string() ||
        !body.contains("proof") || !body["proof"].is_string())
        return refuse(400, "generation and proof are required.");
    // A missing member reads as null, which differs from 1, so absence and a wrong number are
    // refused alike.
    if (body.value("orvo_admission", json()) != json(1) || body.value("orvo_rekey", json()) != json(1))
        return refuse(400, "Unsupported protocol.");
    const std::string generation = body["generation"].get<std::string>();
    const std::string proof = body["proof"].get<std::string>();
    if (generation != account_.generation) return refuse(409, "The invitation is for another generation.");
    try {
        const crypto::AccountCipher cipher(account_.secret);
        // The path is bound into the decryption, so a proof sealed for another user or generation
        // is refused.
        const std::string opened =
            cipher.decryptField(work::OrvoAdmission::proofPath(account_.uid, generation), std::string_view(proof));
        if (opened != work::OrvoAdmission::admissionProof) return refuse(403, "The key proof does not prove the key.");
    } catch (const std::exception&) {
        return refuse(403, "The key proof does not open.");
    }
    const std::string path = "users/" + account_.uid;
    json fields = boardFields(account_.hostId, account_.instance, generation, proof);
    ++enrolments_;
    // Everything needed from the shared state is copied before the lock goes, so a concurrent
    // change() cannot mix two accounts in one enrolment.
    const auto reply = enrollReply_;
    lock.unlock();
    json document = cloud_.document(path).value_or(json::object());
    // Merging member by member keeps the document's other fields, which putDocument would
    // otherwise drop.
    for (auto& [key, value] : fields.items()) document[key] = value;
    cloud_.putDocument(path, document);
    // The set reply comes after the write: a client may be told of a failure although its
    // enrolment is counted and stored.
    if (reply) return *reply;
    return std::pair<int, json>{200, json{{"generation", generation}, {"status", "confirmed"}}};
}

}  // namespace quillmere::testing
