#pragma once
// What a phrase operation hands to the phrase sheet: the twelve words to show and why they are shown.

#include "work/OrvoAdmission.h"

#include <string>
#include <variant>
#include <vector>

namespace quillmere::host {

namespace RecoveryKinds {
// The proposed new phrase of a rotation the service holds a reservation for: saved first, then
// both saved phrases are checked.
struct Verify {
    work::OrvoAdmission::Reservation reservation;
    bool operator==(const Verify&) const = default;
};
struct Show {  // the current phrase, after a reveal
    bool operator==(const Show&) const = default;
};
struct StartedOver {
    bool operator==(const StartedOver&) const = default;
};
struct Changed {  // the new phrase after a local rotation
    bool operator==(const Changed&) const = default;
};
}  // namespace RecoveryKinds

struct RecoveryShown {
    using Kind =
        std::variant<RecoveryKinds::Verify, RecoveryKinds::Show, RecoveryKinds::StartedOver, RecoveryKinds::Changed>;
    std::string id;  // a new lower-case UUID for every value made
    std::vector<std::string> words;
    Kind kind = RecoveryKinds::Show{};
    bool operator==(const RecoveryShown&) const = default;

    bool isVerify() const { return std::holds_alternative<RecoveryKinds::Verify>(kind); }
};

}  // namespace quillmere::host
