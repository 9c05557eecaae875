#pragma once

// Board recovery: moves sealed values of an encrypted board from one key generation to the next when
// the account secret changes. A recovery holds the two ciphers only after both generations' recovery
// proofs opened with the words saved for them, and it accepts only a move of a value from its place
// under the previous generation to the same place under the next. Plain values; safe on any thread.
// Every refusal is a CryptoError.

#include "core/documents/WireCoding.h"
#include "crypto/AccountCipher.h"
#include "crypto/Bytes.h"
#include "work/BoardUUID.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::work {

class OrvoRecovery {
public:
    // One generation's recovery proof: OrvoAdmission::recoveryProof sealed under that generation's
    // key at "users/<uid>/recovery/<epoch or "original">/<generation, upper case with dashes>".
    // Coded as a JSON object {"uid", "epoch"?, "generation" (upper-case UUID text), "sealed"}.
    class Proof {
    public:
        // badPath for an empty uid, one with "/", or an epoch that is not a UUID.
        Proof(
            std::string uid, std::optional<std::string> epoch, BoardUUID generation, const crypto::AccountCipher& key);

        const std::string& uid() const { return uid_; }
        const std::optional<std::string>& epoch() const { return epoch_; }
        const BoardUUID& generation() const { return generation_; }
        const std::string& sealed() const { return sealed_; }

        // The path the proof is bound to (badPath as above).
        static std::string path(
            std::string_view uid, const std::optional<std::string>& epoch, const BoardUUID& generation);

        std::string toJSON() const;
        // Throws CoreError for malformed JSON, a missing key or a generation that is not a UUID.
        static Proof fromJSON(std::string_view json);

        bool operator==(const Proof&) const = default;

    private:
        Proof() = default;
        std::string uid_;
        std::optional<std::string> epoch_;
        BoardUUID generation_;
        std::string sealed_;
    };

    // badPath when the proofs name another user, other epochs or the same generation; the words'
    // errors and the openings' errors pass on; authFailed for a proof that opens to another text;
    // badKey when both generations share a secret.
    OrvoRecovery(std::string uid, const std::optional<std::string>& epoch, const Proof& current, const Proof& proposed,
        const std::vector<std::string>& savedCurrent, const std::vector<std::string>& savedProposed);

    const std::string& uid() const { return uid_; }
    const BoardUUID& previous() const { return previous_; }
    const BoardUUID& next() const { return next_; }

    // The value sealed by the source at `from`, sealed again by the destination at `to` and checked to
    // open there. badPath unless `to` is `from` moved to the next generation.
    crypto::Bytes stage(crypto::ByteView bytes, std::string_view from, std::string_view to) const;
    // Returns when the re-sealed value at `to` holds the same plain bytes as the original at `from`;
    // authFailed when they differ, badPath for a path pair that is not a move.
    void verify(crypto::ByteView resealed, crypto::ByteView original, std::string_view from, std::string_view to) const;

private:
    void checkMove(std::string_view from, std::string_view to) const;

    std::string uid_;
    crypto::AccountCipher source_;
    crypto::AccountCipher destination_;
    BoardUUID previous_;
    BoardUUID next_;
};

}  // namespace quillmere::work
