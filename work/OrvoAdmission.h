#pragma once

// Board key admission as the other folders share it: the service's reservation of one admission of a
// new key generation, and the fixed text an account key seals to prove that a device holds it.

#include "core/documents/WireCoding.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::work {

class OrvoAdmission {
public:
    // What the account key seals at "users/<uid>/orvo_versions/<generation>" to prove possession of
    // that generation's key, and what a reader expects after opening such a proof. Every client of the
    // board and the service use this same text.
    static constexpr std::string_view admissionProof = "orvo-admitted";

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

    OrvoAdmission() = delete;
};

static_assert(OrvoAdmission::admissionProof.size() == 13);

}  // namespace quillmere::work
