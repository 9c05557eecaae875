/*
 * Plays the approving side of host pairing against a loopback cloud. It answers two endpoints:
 * begin() records the host's public key and hands out a code with the key's fingerprint words, and
 * wait() reports expired, waiting or paired according to switches the test sets. Once approved,
 * wait() wraps the account secret for the newest recorded key. The switches and records are shared
 * between tests and handlers under mutex_.
 */
#include "testing/cloud/LoopbackApprover.h"

#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/Words.h"

namespace quillmere::testing {

using json = nlohmann::json;

// The default clock is wall time in milliseconds since the epoch. The handlers capture this
// object, so it must stay where it is while they are set.
LoopbackApprover::LoopbackApprover(LoopbackCloud& cloud, Account account)
    : cloud_(cloud), account_(std::move(account)), nowMs_([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count();
      }) {
    cloud_.addCustomToken(account_.customToken, account_.uid);
    cloud_.setResponder("api/host/pair/begin", [this](const LoopbackCloud::Request& r) { return begin(r); });
    cloud_.setResponder("api/host/pair/wait", [this](const LoopbackCloud::Request& r) { return wait(r); });
}

// Takes the handlers back, since the pointer they captured is about to dangle.
LoopbackApprover::~LoopbackApprover() {
    cloud_.setResponder("api/host/pair/begin", nullptr);
    cloud_.setResponder("api/host/pair/wait", nullptr);
}

// begin() calls the clock with mutex_ held, so it must not call back into this object.
void LoopbackApprover::setClock(std::function<std::int64_t()> nowMs) {
    std::lock_guard lock(mutex_);
    nowMs_ = std::move(nowMs);
}

void LoopbackApprover::setLifetime(std::chrono::milliseconds lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

// Replaces the fingerprint begin() reports, for instance with words that do not match the key;
// nullopt brings the real ones back.
void LoopbackApprover::setWords(std::optional<std::vector<std::string>> words) {
    std::lock_guard lock(mutex_);
    words_ = std::move(words);
}

// Stays in force for every later wait() until switched off, whichever code is asked about.
void LoopbackApprover::approve(bool on) {
    std::lock_guard lock(mutex_);
    approved_ = on;
}

void LoopbackApprover::expireOnce() {
    std::lock_guard lock(mutex_);
    expireOnce_ = true;
}

std::vector<std::string> LoopbackApprover::publicKeys() const {
    std::lock_guard lock(mutex_);
    return publicKeys_;
}

std::string LoopbackApprover::lastURL() const {
    std::lock_guard lock(mutex_);
    return lastURL_;
}

std::string LoopbackApprover::lastWrappedKey() const {
    std::lock_guard lock(mutex_);
    return lastWrapped_;
}

// Throws when the text does not decode to a key, which begin() turns into a 400.
std::vector<std::string> LoopbackApprover::wordsOf(const std::string& publicKey) {
    return crypto::Words::fingerprint(crypto::Words::decodePublicKey(publicKey));
}

// For uid u1 and generation g1 the proof is encrypted with the path users/u1/orvo_versions/g1, so
// both ids must match what the reader uses.
json LoopbackApprover::keyProofFields(
    const std::string& uid, const std::string& generation, const crypto::Bytes& secret, const std::string& proofText) {
    const crypto::AccountCipher cipher(secret);
    const std::string proof = cipher.encryptField("users/" + uid + "/orvo_versions/" + generation, proofText);
    return json{{"orvo_generation", {{"stringValue", generation}}}, {"orvo_key_proof", {{"stringValue", proof}}}};
}

std::optional<std::pair<int, json>> LoopbackApprover::begin(const LoopbackCloud::Request& request) {
    const json body = request.json();
    if (!body.is_object() || !body.contains("public_key") || !body["public_key"].is_string()) return std::nullopt;
    const std::string publicKey = body["public_key"].get<std::string>();
    std::vector<std::string> words;
    // Tried before anything is recorded, so a bad key leaves the serial, the key list and the last
    // URL unchanged.
    try {
        words = wordsOf(publicKey);
    } catch (const std::exception&) {
        return std::pair<int, json>{400, json{{"error", "public_key is not a key."}}};
    }
    std::lock_guard lock(mutex_);
    publicKeys_.push_back(publicKey);
    ++serial_;
    // The serial makes each code new: base K7 with serial 2 gives K7-2.
    const std::string code = account_.code + "-" + std::to_string(serial_);
    lastURL_ = account_.urlBase + code;
    // At clock 1000000 with a lifetime of 60000, expires_at is 1060000. It is only reported;
    // wait() does not compare times.
    json reply{{"code", code}, {"secret", account_.pollSecret}, {"url", lastURL_},
        {"expires_at", static_cast<double>(nowMs_() + lifetime_.count())}, {"fingerprint", words_ ? *words_ : words}};
    return std::pair<int, json>{201, reply};
}

std::optional<std::pair<int, json>> LoopbackApprover::wait(const LoopbackCloud::Request& request) {
    const json body = request.json();
    std::lock_guard lock(mutex_);
    // An absent secret reads as null and fails the comparison. This comes before the expiry
    // switch, so a wrong secret does not use it up.
    if (!body.is_object() || body.value("secret", json()) != json(account_.pollSecret))
        return std::pair<int, json>{403, json{{"error", "Unknown pairing code."}}};
    if (expireOnce_) {
        expireOnce_ = false;
        return std::pair<int, json>{200, json{{"status", "expired"}}};
    }
    // The check for an empty list also guards back() below, when approval was switched on before
    // any begin().
    if (!approved_ || publicKeys_.empty()) return std::pair<int, json>{200, json{{"status", "waiting"}}};
    const crypto::AccountCipher cipher(account_.secret);
    lastWrapped_ = crypto::Base64URL::encode(cipher.wrapAccountKey(crypto::Words::decodePublicKey(publicKeys_.back())));
    json reply{{"status", "paired"}, {"custom_token", account_.customToken}, {"uid", account_.uid},
        {"host_id", account_.hostId}, {"wrapped_key", lastWrapped_}};
    if (account_.email) reply["email"] = *account_.email;
    return std::pair<int, json>{200, reply};
}

}  // namespace quillmere::testing
