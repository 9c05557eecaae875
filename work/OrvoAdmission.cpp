/*
 * Checks and keeps the pending record of a key change: a reservation ticket with the current and
 * the proposed secret. One constructor admits a new record after comparing ticket, saved words and
 * proof; the other reopens one that checkpoint sealed under a device cipher. keys hands out both
 * secrets once the confirmed reservation equals the held ticket. initialProof stands apart from
 * any record and makes a proof that provesGeneration can check at the same path. Failed checks
 * throw CryptoError through refuse, malformed record fields CoreError.
 */
#include "work/OrvoAdmission.h"

#include "core/text/IcuText.h"
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/documents/Ulid.h"
#include "crypto/CryptoError.h"
#include "crypto/StandardBase64.h"
#include "crypto/Words.h"
#include "work/BoardUUID.h"

#include <algorithm>

namespace quillmere::work {

namespace {

using crypto::AccountCipher;
using crypto::ByteView;
using crypto::CryptoError;
using Code = crypto::CryptoError::Code;

[[noreturn]] void refuse(Code code = Code::authFailed) { throw CryptoError(code); }

bool wholeMatch(const core::icutext::Pattern& pattern, std::string_view text) {
    return pattern.matches(core::icutext::fromUTF8(text));
}

bool isGeneration(std::string_view text) {
    // Built once, on first use. Upper-case digits do not match, in line with what generationName
    // writes.
    static const core::icutext::Pattern pattern(u"^[0-9a-f]{32}$");
    return wholeMatch(pattern, text);
}

bool isTaskId(std::string_view text) {
    static const core::icutext::Pattern pattern(u"^" + icu::UnicodeString(core::Ulid::pattern) + u"$");
    return wholeMatch(pattern, text);
}

bool isInstance(std::string_view text) {
    // "12.3" passes; "12", "12." and "1.2.3" do not.
    static const core::icutext::Pattern pattern(u"^[0-9]+\\.[0-9]+$");
    return wholeMatch(pattern, text);
}

bool sameBytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// A slash would add a level to the path the segment goes into: uid "a/b" would count as two
// segments.
bool validSegment(std::string_view text) { return !text.empty() && text.find('/') == std::string_view::npos; }

crypto::SecretBytes secretField(const core::JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.isNull())
        throw core::CoreError(core::CoreError::Code::missingKey, std::string(key), "required key is missing");
    const std::string* text = it->second.stringValue();
    if (!text) throw core::CoreError(core::CoreError::Code::typeMismatch, std::string(key), "expected a string");
    auto bytes = crypto::StandardBase64::decode(*text);
    if (!bytes || bytes->size() != 16) {
        // Bytes of the wrong length may still be part of a secret, so they are wiped before the
        // throw.
        if (bytes) crypto::wipe(bytes->data(), bytes->size());
        throw core::CoreError(core::CoreError::Code::dataCorrupted, std::string(key), "expected 16 bytes in base64");
    }
    return crypto::SecretBytes(std::move(*bytes));
}

}  // namespace

std::string OrvoAdmission::proofPath(std::string_view uid, std::string_view generation) {
    std::string path = "users/";
    path.append(uid).append("/orvo_versions/").append(generation);
    return path;
}

bool OrvoAdmission::provesGeneration(
    const crypto::Cipher& cipher, std::string_view uid, std::string_view generation, std::string_view proof) {
    // A cipher that does not encrypt can prove nothing about a key, so the proof is not even read.
    if (!cipher.encrypts()) return false;
    std::string opened = cipher.decryptField(proofPath(uid, generation), proof);
    const bool proves = opened == admissionProof;
    crypto::wipe(opened.data(), opened.size());
    return proves;
}

AccountCipher OrvoAdmission::cipherOfWords(const std::vector<std::string>& words) {
    const crypto::SecretBytes secret(crypto::Words::secretFromPhrase(words));
    return AccountCipher(secret.view());
}

std::string OrvoAdmission::checkpointPath(std::string_view uid, std::string_view host) {
    if (!validSegment(uid) || !validSegment(host)) refuse(Code::badPath);
    std::string path = "users/";
    path.append(uid).append("/hosts/").append(host).append("/").append(recoveryProof);
    return path;
}

// The checks come before the last line, so no proof is made unless the wrapped key, and the saved
// words where given, hold the same secret as the current cipher.
std::string OrvoAdmission::initialProof(std::string_view uid, std::string_view generation,
    const std::optional<std::string>& taskID, const std::optional<std::string>& sealedTitle, ByteView wrapped,
    const crypto::X25519PrivateKey& device, const AccountCipher& current,
    const std::optional<std::vector<std::string>>& saved) {
    if (!validSegment(uid)) refuse();
    if (taskID.has_value() != sealedTitle.has_value()) refuse();
    if (!isGeneration(generation)) refuse();
    if (saved) {
        const AccountCipher fromWords = cipherOfWords(*saved);
        if (!sameBytes(fromWords.accountSecret(), current.accountSecret())) refuse();
    }
    const AccountCipher unwrapped = AccountCipher::unwrap(wrapped, device);
    if (!sameBytes(unwrapped.accountSecret(), current.accountSecret())) refuse();
    if (taskID) {
        if (!isTaskId(*taskID)) refuse();
        std::string path = "users/";
        path.append(uid).append("/tasks/").append(*taskID).append(".title");
        // Nothing reads the title; it is opened only to try the current key on it, then wiped.
        std::string title = current.decryptField(path, std::string_view(*sealedTitle));
        crypto::wipe(title.data(), title.size());
    }
    return current.encryptField(proofPath(uid, generation), admissionProof);
}

// Admits a new reservation. pending_ is filled only after the last check, and a refusal throws out
// of the constructor, so no half-checked object exists.
OrvoAdmission::OrvoAdmission(const Reservation& ticket, std::string_view uid, std::string_view host,
    const std::optional<std::string>& epoch, const AccountCipher& current, const AccountCipher& proposed,
    const std::vector<std::string>& savedCurrent, const std::vector<std::string>& savedProposed) {
    (void)checkpointPath(uid, host);
    if (ticket.uid != uid || ticket.pairing != host) refuse();
    if (ticket.epoch.has_value() != epoch.has_value()) refuse();
    if (ticket.epoch && (*ticket.epoch != *epoch || !BoardUUID::parse(*epoch))) refuse();
    const auto id = BoardUUID::parse(ticket.id);
    // parse takes either letter case, so writing the id back and comparing rejects an upper-case
    // spelling.
    if (!id || id->lowerText() != ticket.id) refuse();
    if (!isInstance(ticket.instance)) refuse();
    // The id without its dashes is a generation name too, and the previous generation must not
    // carry it.
    if (!isGeneration(ticket.previous) || ticket.previous == id->generationName()) refuse();
    if (sameBytes(current.accountSecret(), proposed.accountSecret())) refuse();
    if (!sameBytes(cipherOfWords(savedCurrent).accountSecret(), current.accountSecret())) refuse();
    if (!sameBytes(cipherOfWords(savedProposed).accountSecret(), proposed.accountSecret())) refuse();
    // The proof must open under the current key at the path of the previous generation, which ties
    // that key to that generation.
    if (!provesGeneration(current, uid, ticket.previous, ticket.proof)) refuse();
    pending_.ticket = ticket;
    pending_.current = crypto::SecretBytes(current.accountSecret());
    pending_.proposed = crypto::SecretBytes(proposed.accountSecret());
}

OrvoAdmission::OrvoAdmission(
    ByteView checkpoint, const AccountCipher& device, std::string_view uid, std::string_view host) {
    const std::string path = checkpointPath(uid, host);
    const crypto::SecretBytes json(device.decryptField(path, checkpoint));
    Pending pending = decodePending(json.textView());
    // The record must name the same uid and host as the path it was opened from; pending_ is
    // filled only after that.
    if (pending.ticket.uid != uid || pending.ticket.pairing != host) refuse(Code::badPath);
    pending_ = std::move(pending);
}

crypto::Bytes OrvoAdmission::checkpoint(const AccountCipher& device) const {
    // The record needs a third key: sealed under a secret it carries, it could be opened only by
    // someone who already had that secret.
    if (sameBytes(device.accountSecret(), pending_.current.view()) ||
        sameBytes(device.accountSecret(), pending_.proposed.view()))
        refuse(Code::badKey);
    const std::string path = checkpointPath(pending_.ticket.uid, pending_.ticket.pairing);
    const crypto::SecretBytes json = encodePending(pending_);
    return device.encryptField(path, json.view());
}

OrvoAdmission::Keys OrvoAdmission::keys(
    const Reservation& confirmed, ByteView local, const std::optional<ByteView>& previous) const {
    if (!(confirmed == pending_.ticket)) refuse();
    // The local key may be the current or the proposed one, so this works before and after the
    // local switch; previous, when given, must be the current one.
    if (!sameBytes(local, pending_.current.view()) && !sameBytes(local, pending_.proposed.view())) refuse();
    if (previous && !sameBytes(*previous, pending_.current.view())) refuse();
    return Keys{pending_.current, pending_.proposed};
}

crypto::SecretBytes OrvoAdmission::encodePending(const Pending& pending) {
    // Written by hand around the ticket so the secrets' base64 exists only in this wiping buffer.
    const std::string ticket = core::writeWireJSON(core::wire::toJSON(pending.ticket));
    std::string current = crypto::StandardBase64::encode(pending.current.view());
    std::string proposed = crypto::StandardBase64::encode(pending.proposed.view());
    // The fixed JSON pieces take 12 + 14 + 11 + 1 = 38 characters, so 40 is enough. A new field or
    // longer key needs a larger number, as put does no bounds check.
    crypto::SecretBytes out(std::size_t{ticket.size() + current.size() + proposed.size() + 40});
    std::size_t used = 0;
    auto put = [&](std::string_view text) {
        std::copy(text.begin(), text.end(), out.data() + used);
        used += text.size();
    };
    put("{\"current\":\"");
    put(current);
    put("\",\"proposed\":\"");
    put(proposed);
    put("\",\"ticket\":");
    put(ticket);
    put("}");
    crypto::wipe(current.data(), current.size());
    crypto::wipe(proposed.data(), proposed.size());
    return crypto::SecretBytes(out.view().first(used));
}

OrvoAdmission::Pending OrvoAdmission::decodePending(std::string_view json) {
    core::JSONValue value = core::readWireJSON(json);
    // Its destructor runs on return and on throw alike. Declared after value, it is destroyed
    // first, while the strings still exist; the cast may write because value itself is not const.
    struct WipeSecrets {
        core::JSONValue& value;
        ~WipeSecrets() {
            if (auto* object = value.objectValue())
                for (const char* key : {"current", "proposed"})
                    if (auto it = object->find(key); it != object->end())
                        if (const std::string* text = it->second.stringValue())
                            crypto::wipe(const_cast<std::string*>(text)->data(), text->size());
        }
    } wipeSecrets{value};
    const core::JSONObject* object = value.objectValue();
    if (!object) throw core::CoreError(core::CoreError::Code::typeMismatch, "", "expected an object");
    const auto ticket = object->find("ticket");
    if (ticket == object->end() || ticket->second.isNull())
        throw core::CoreError(core::CoreError::Code::missingKey, "ticket", "required key is missing");
    // Braces evaluate left to right, so a bad ticket is reported before a bad secret, and both
    // secrets are decoded before wipeSecrets clears their text.
    return Pending{core::wire::fromJSON<Reservation>(ticket->second), secretField(*object, "current"),
        secretField(*object, "proposed")};
}

}  // namespace quillmere::work
