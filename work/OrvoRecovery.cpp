/*
 * Turns two recovery proofs and their saved words into a source and a destination cipher, then
 * uses them to move sealed values between key generations. The constructor throws if a proof does
 * not open, so stage and verify work with two ciphers that have each passed their proof. Both
 * methods start with checkMove, which ties the two paths together before anything is decrypted. A
 * caller gets a re-sealed value from stage, and can later give the stored copy and its original to
 * verify.
 */
#include "work/OrvoRecovery.h"

#include "core/text/IcuText.h"
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/documents/Ulid.h"
#include "crypto/CryptoError.h"
#include "crypto/Words.h"
#include "work/OrvoAdmission.h"

#include <algorithm>

namespace quillmere::work {

namespace {

using crypto::AccountCipher;
using crypto::CryptoError;
using Code = crypto::CryptoError::Code;

// The proof's wire form; the generation travels as its upper-case text.
struct ProofRecord {
    std::string uid;
    std::optional<std::string> epoch;
    std::string generation;
    std::string sealed;

    static auto wireFields() {
        using namespace core::wire;
        using R = ProofRecord;
        return fields(required("uid", &R::uid), optional("epoch", &R::epoch), required("generation", &R::generation),
            required("sealed", &R::sealed));
    }
};

// The cipher of a proof, once the proof opens with it to the recovery proof text.
AccountCipher openProof(const OrvoRecovery::Proof& proof, const std::vector<std::string>& words) {
    AccountCipher cipher = OrvoAdmission::cipherOfWords(words);
    // The path is rebuilt from the proof's own uid, epoch and generation, so a proof whose fields
    // were altered after sealing does not open.
    const std::string path = OrvoRecovery::Proof::path(proof.uid(), proof.epoch(), proof.generation());
    std::string opened = cipher.decryptField(path, std::string_view(proof.sealed()));
    const bool proves = opened == OrvoAdmission::recoveryProof;
    // Wiped ahead of the throw, so the opened text is cleared on a mismatch too.
    crypto::wipe(opened.data(), opened.size());
    if (!proves) throw CryptoError(Code::authFailed);
    return cipher;
}

// The rest of a path under a generation folder that each root moves, matched over its whole length.
const core::icutext::Pattern& versionsRest() {
    const icu::UnicodeString id(core::Ulid::pattern);
    // Matches an item, one message or edit below it, or a layout: "orvo_items/<id>/edits/<id>"
    // passes, while "orvo_items/<id>/edits" does not.
    static const core::icutext::Pattern pattern(
        u"^(orvo_items/" + id + u"(/(messages|edits)/" + id + u")?|discover_layouts/" + id + u")$");
    return pattern;
}

const core::icutext::Pattern& recordingsRest() {
    // The last component runs from 0 to 9999 without leading zeros: "0" and "9999" match, "07" and
    // "10000" do not.
    static const core::icutext::Pattern pattern(
        u"^recordings/" + icu::UnicodeString(core::Ulid::pattern) + u"/(0|[1-9][0-9]{0,3})$");
    return pattern;
}

}  // namespace

std::string OrvoRecovery::Proof::path(
    std::string_view uid, const std::optional<std::string>& epoch, const BoardUUID& generation) {
    // A slash would add path components, letting a uid point outside its own folder.
    if (uid.empty() || uid.find('/') != std::string_view::npos) throw CryptoError(Code::badPath);
    // The epoch is checked as a UUID but enters the path as written, so the same UUID in another
    // letter case gives a different path.
    if (epoch && !BoardUUID::parse(*epoch)) throw CryptoError(Code::badPath);
    std::string out = "users/";
    // "original" is not a UUID, so it cannot collide with a real epoch.
    out.append(uid).append("/recovery/").append(epoch ? *epoch : std::string("original")).append("/");
    out.append(generation.upperText());
    return out;
}

OrvoRecovery::Proof::Proof(
    std::string uid, std::optional<std::string> epoch, BoardUUID generation, const AccountCipher& key)
    : uid_(std::move(uid)), epoch_(std::move(epoch)), generation_(generation) {
    // Reads the members because the uid and epoch parameters have already been moved from.
    sealed_ = key.encryptField(path(uid_, epoch_, generation_), OrvoAdmission::recoveryProof);
}

std::string OrvoRecovery::Proof::toJSON() const {
    return core::wire::encode(ProofRecord{uid_, epoch_, generation_.upperText(), sealed_});
}

OrvoRecovery::Proof OrvoRecovery::Proof::fromJSON(std::string_view json) {
    const auto record = core::wire::decode<ProofRecord>(json);
    const auto generation = BoardUUID::parse(record.generation);
    // Only the generation's form is checked here; a bad uid or epoch is refused by path once the
    // proof is opened.
    if (!generation) throw core::CoreError(core::CoreError::Code::dataCorrupted, "generation", "expected a UUID");
    Proof proof;
    proof.uid_ = record.uid;
    proof.epoch_ = record.epoch;
    proof.generation_ = *generation;
    proof.sealed_ = record.sealed;
    return proof;
}

OrvoRecovery::OrvoRecovery(std::string uid, const std::optional<std::string>& epoch, const Proof& current,
    const Proof& proposed, const std::vector<std::string>& savedCurrent, const std::vector<std::string>& savedProposed)
    : uid_(std::move(uid)), source_([&] {
          // Members are initialised in declaration order, so uid_ is already set. Running the
          // checks inside source_'s initialiser puts them ahead of deriving either cipher.
          if (current.uid() != uid_ || proposed.uid() != uid_) throw CryptoError(Code::badPath);
          if (current.epoch() != epoch || proposed.epoch() != epoch) throw CryptoError(Code::badPath);
          // With equal generations, the two paths of a move would be the same.
          if (current.generation() == proposed.generation()) throw CryptoError(Code::badPath);
          return openProof(current, savedCurrent);
      }()),
      destination_(openProof(proposed, savedProposed)), previous_(current.generation()), next_(proposed.generation()) {
    if (source_ == destination_) throw CryptoError(Code::badKey);
}

void OrvoRecovery::checkMove(std::string_view from, std::string_view to) const {
    const std::string prev = previous_.generationName();
    const std::string nxt = next_.generationName();
    struct Root {
        std::string_view name;
        const core::icutext::Pattern& rest;
    };
    const Root roots[] = {{"orvo_versions", versionsRest()}, {"orvo", recordingsRest()}};
    for (const Root& root : roots) {
        const std::string base = "users/" + uid_ + "/" + std::string(root.name) + "/";
        const std::string prefix = base + prev + "/";
        // The slash after the root name keeps the roots apart: "users/u1/orvo/" is not a prefix of
        // "users/u1/orvo_versions/".
        if (!from.starts_with(prefix)) continue;
        const std::string_view rest = from.substr(prefix.size());
        if (!root.rest.matches(core::icutext::fromUTF8(rest))) continue;
        // For uid "u1", "users/u1/orvo/<previous>/recordings/<id>/3" may go only to
        // "users/u1/orvo/<next>/recordings/<id>/3"; another root, id or number ends in badPath.
        if (to == base + nxt + "/" + std::string(rest)) return;
    }
    throw CryptoError(Code::badPath);
}

crypto::Bytes OrvoRecovery::stage(crypto::ByteView bytes, std::string_view from, std::string_view to) const {
    checkMove(from, to);
    const crypto::SecretBytes plain(source_.decryptField(from, bytes));
    crypto::Bytes moved = destination_.encryptField(to, plain.view());
    // Reads the new envelope back under the destination key and path, so bytes that would not
    // reopen to the same plaintext are not returned.
    const crypto::SecretBytes reopened(destination_.decryptField(to, crypto::ByteView(moved)));
    if (!(reopened == plain)) throw CryptoError(Code::authFailed);
    return moved;
}

void OrvoRecovery::verify(
    crypto::ByteView resealed, crypto::ByteView original, std::string_view from, std::string_view to) const {
    checkMove(from, to);
    // Envelopes sealed under different keys cannot be compared directly, so both are opened and
    // their plaintexts compared.
    const crypto::SecretBytes before(source_.decryptField(from, original));
    const crypto::SecretBytes after(destination_.decryptField(to, resealed));
    if (!(before == after)) throw CryptoError(Code::authFailed);
}

}  // namespace quillmere::work
