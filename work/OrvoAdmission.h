#pragma once

// Board key admission: a device's proof that it holds the account key of an encrypted board, and one
// admission of a new key generation carried through the service (a reservation checked field by field,
// a crash-safe checkpoint of the pending admission, and the pair of secrets once the service confirms).
// Plain values and pure functions over the account cipher; safe on any thread. Every refusal is a
// CryptoError, and no secret reaches an error.

#include "core/documents/WireCoding.h"
#include "crypto/AccountCipher.h"
#include "crypto/Bytes.h"
#include "crypto/Cipher.h"
#include "crypto/X25519PrivateKey.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::work {

class OrvoAdmission {
public:
    // The two proof texts every client of the board shares with the service; the service holds the
    // same values, so changing either one locks every device out of every encrypted board.
    //
    // What the account key seals at "users/<uid>/orvo_versions/<generation>" to prove possession of
    // that generation's key, and what a reader expects after opening such a proof.
    static constexpr std::string_view admissionProof = "orvo-admitted";
    // What a generation's key seals as its recovery proof (OrvoRecovery); also the last component of
    // the checkpoint's field path.
    static constexpr std::string_view recoveryProof = "orvo-recovery-ok";

    // The service's reservation of one admission, coded as a JSON object whose keys are the field
    // names; "epoch" is omitted when absent, every other key is required. The forms of the values are
    // checked where an admission is made from it, not when it is read.
    struct Reservation {
        std::string id;                    // a UUID in canonical lower-case form
        std::string uid;                   // the user's id
        std::string pairing;               // the host id of the computer the reservation was made for
        std::string instance;              // the enrolment instance, "<digits>.<digits>"
        std::string previous;              // the key generation being replaced, 32 lower-case hex digits
        std::string proof;                 // the admission proof of `previous`, a text envelope
        std::optional<std::string> epoch;  // the board epoch, a UUID text

        bool operator==(const Reservation&) const = default;

        static auto wireFields() {
            using namespace core::wire;
            using R = Reservation;
            return fields(required("id", &R::id), required("uid", &R::uid), required("pairing", &R::pairing),
                required("instance", &R::instance), required("previous", &R::previous), required("proof", &R::proof),
                optional("epoch", &R::epoch));
        }
    };

    // The secrets an admission ends with: the one being replaced and the one replacing it (16 bytes each).
    struct Keys {
        crypto::SecretBytes oldSecret;
        crypto::SecretBytes newSecret;
        bool operator==(const Keys&) const = default;
    };

    // The admission proof of `generation` for a device on first enrolment. Checks that the secret the
    // service wrapped to this device's key is the one it holds (and, when given, the saved words and a
    // task title sealed under it) and returns the admission proof sealed under `current` (a fresh nonce
    // each call). Refuses with authFailed; the errors of Words, of the unwrap and of opening the title
    // pass on unchanged.
    static std::string initialProof(std::string_view uid, std::string_view generation,
        const std::optional<std::string>& taskID, const std::optional<std::string>& sealedTitle,
        crypto::ByteView wrapped, const crypto::X25519PrivateKey& device, const crypto::AccountCipher& current,
        const std::optional<std::vector<std::string>>& saved);

    // A pending admission from the service's reservation, the current and proposed ciphers and the
    // words saved for each. Every field is checked before anything is kept: authFailed for an
    // inconsistent reservation, secret or proof, badPath for an unusable uid or host; the errors of
    // Words and of opening the proof pass on.
    OrvoAdmission(const Reservation& ticket, std::string_view uid, std::string_view host,
        const std::optional<std::string>& epoch, const crypto::AccountCipher& current,
        const crypto::AccountCipher& proposed, const std::vector<std::string>& savedCurrent,
        const std::vector<std::string>& savedProposed);

    // A pending admission restored from a checkpoint this device sealed for the same uid and host.
    // Opening errors pass on; a record naming another uid or host is badPath.
    OrvoAdmission(
        crypto::ByteView checkpoint, const crypto::AccountCipher& device, std::string_view uid, std::string_view host);

    const Reservation& ticket() const { return pending_.ticket; }

    // The pending admission sealed under a device-local cipher (bytes envelope at the checkpoint path).
    // badKey when the device cipher carries one of the two board secrets.
    crypto::Bytes checkpoint(const crypto::AccountCipher& device) const;

    // (old, new) once the service confirmed exactly the pending reservation; `local` is the secret the
    // device holds now (old or new), `previous` the old one it may still keep. authFailed otherwise.
    Keys keys(
        const Reservation& confirmed, crypto::ByteView local, const std::optional<crypto::ByteView>& previous) const;

    // "users/<uid>/orvo_versions/<generation>": where a generation's admission proof is sealed.
    static std::string proofPath(std::string_view uid, std::string_view generation);
    // Whether `proof` (a text envelope) opens with `cipher` at proofPath(uid, generation) to
    // admissionProof. A cipher that does not encrypt proves nothing; an opening that fails (another
    // key, another generation, a damaged envelope) throws its CryptoError, which callers that only
    // need a yes or no treat as no.
    static bool provesGeneration(
        const crypto::Cipher& cipher, std::string_view uid, std::string_view generation, std::string_view proof);
    // "users/<uid>/hosts/<host>/" + recoveryProof; badPath for an empty uid or host or one with "/".
    static std::string checkpointPath(std::string_view uid, std::string_view host);
    // The account cipher of saved phrase words joined with single spaces (errors of Words and of the
    // cipher pass on).
    static crypto::AccountCipher cipherOfWords(const std::vector<std::string>& words);

    // The pending record: the reservation and the two secrets, coded as {"ticket", "current",
    // "proposed"} with the secrets in padded standard base64.
    struct Pending {
        Reservation ticket;
        crypto::SecretBytes current;
        crypto::SecretBytes proposed;
        bool operator==(const Pending&) const = default;
    };
    // The JSON of a pending record, in a wiping buffer because it holds both secrets.
    static crypto::SecretBytes encodePending(const Pending& pending);
    // Throws CoreError for malformed JSON, a missing key or a secret that is not base64 of 16 bytes.
    static Pending decodePending(std::string_view json);

private:
    explicit OrvoAdmission(Pending pending) : pending_(std::move(pending)) { }
    Pending pending_;
};

static_assert(OrvoAdmission::admissionProof.size() == 13);
static_assert(OrvoAdmission::recoveryProof.size() == 16);

}  // namespace quillmere::work
