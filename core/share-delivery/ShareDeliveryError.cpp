/*
 * Turns a delivery failure into a log text, a client sentence and a retry verdict. The constructor
 * stores the case and renders the log text once, so what() just returns a pointer to it, while
 * message() builds its sentence from the case at each call. Both texts come from std::visit with
 * one lambda per case, so a case added to the variant does not compile until both cover it.
 */
#include "core/share-delivery/ShareDeliveryError.h"

#include "core/documents/Overloaded.h"

namespace quillmere::core {

namespace {

std::string describe(const ShareDeliveryError::Case& c) {
    using E = ShareDeliveryError;
    return std::visit(Overloaded{
                          [](const E::MissingFile&) { return std::string("missingFile"); },
                          [](const E::TooLarge&) { return std::string("tooLarge"); },
                          [](const E::Refused& r) { return "refused" + (r.explanation ? ": " + *r.explanation : ""); },
                          [](const E::Failed& f) { return "failed: " + f.diagnostic; },
                          [](const E::NoCredential&) { return std::string("noCredential"); },
                          [](const E::Locked&) { return std::string("locked"); },
                      },
        c);
}

}  // namespace

// case_ is declared before what_ and so is initialised first; describe reads case_ because c has
// already been moved from.
ShareDeliveryError::ShareDeliveryError(Case c) : case_(std::move(c)), what_(describe(case_)) { }

std::string ShareDeliveryError::message() const {
    using E = ShareDeliveryError;
    return std::visit(
        Overloaded{
            [](const E::MissingFile& m) { return m.name + " could not be read. Share it again."; },
            [](const E::TooLarge& t) { return t.name + " is over 200 MB."; },
            [](const E::Refused& r) {
                return r.explanation ? *r.explanation : std::string("Quillmere could not take this share.");
            },
            [](const E::Failed&) {
                // The diagnostic is left out here and shows up in what(): failed("token: x") gives
                // "failed: token: x" there.
                return std::string("Could not reach Quillmere. Check your connection and try again.");
            },
            [](const E::NoCredential&) { return std::string("Saved. It will be sent when you next open Quillmere."); },
            [](const E::Locked&) { return std::string("Saved. It will be sent when you next open Quillmere."); },
        },
        case_);
}

bool ShareDeliveryError::retryable() const noexcept {
    // A retry cannot shrink a file that is too large, nor make the service take a share it refused.
    return !std::holds_alternative<Refused>(case_) && !std::holds_alternative<TooLarge>(case_);
}

}  // namespace quillmere::core
