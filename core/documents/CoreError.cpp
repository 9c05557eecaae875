/*
 * Builds the text an exception reports and gives each error code a fixed name. The constructor
 * joins key path and description for what(), and also keeps the two apart for callers.
 */
#include "core/documents/CoreError.h"

namespace quillmere::core {

namespace {
std::string composeMessage(std::string_view keyPath, std::string_view description) {
    // Path "links[2].kind" with description "expected string" gives "links[2].kind: expected
    // string"; an empty path adds no colon.
    if (keyPath.empty()) return std::string(description);
    std::string out(keyPath);
    out += ": ";
    out += description;
    return out;
}
}  // namespace

// The base class is initialised first, so the message is composed from both strings before they
// are moved into the members.
CoreError::CoreError(Code code, std::string keyPath, std::string description)
    : std::runtime_error(composeMessage(keyPath, description)), code_(code), keyPath_(std::move(keyPath)),
      description_(std::move(description)) { }

std::string_view toString(CoreError::Code code) {
    switch (code) {
    case CoreError::Code::invalidJSON: return "invalidJSON";
    case CoreError::Code::missingKey: return "missingKey";
    case CoreError::Code::typeMismatch: return "typeMismatch";
    case CoreError::Code::dataCorrupted: return "dataCorrupted";
    case CoreError::Code::encodingFailed: return "encodingFailed";
    case CoreError::Code::invalidId: return "invalidId";
    case CoreError::Code::randomUnavailable: return "randomUnavailable";
    case CoreError::Code::invalidIdentity: return "invalidIdentity";
    case CoreError::Code::invalidURL: return "invalidURL";
    case CoreError::Code::staleSelection: return "staleSelection";
    case CoreError::Code::invalidSource: return "invalidSource";
    case CoreError::Code::unknownSource: return "unknownSource";
    case CoreError::Code::defaultSource: return "defaultSource";
    case CoreError::Code::tooMany: return "tooMany";
    }
    // Reached only by a value outside the enumeration, since each declared code returns above.
    return "unknown";
}

}  // namespace quillmere::core
