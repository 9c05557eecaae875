/*
 * Turns each error code into a fixed name, which also serves as the exception's whole what() text.
 */
#include "work/WorkError.h"

namespace quillmere::work {

std::string_view toString(WorkError::Code code) noexcept {
    switch (code) {
    case WorkError::Code::locked: return "locked";
    case WorkError::Code::malformed: return "malformed";
    case WorkError::Code::keychain: return "keychain";
    case WorkError::Code::invalid: return "invalid";
    }
    return "unknown";
}

// data() works as a C string here because toString returns only whole null-terminated literals,
// which outlive the error object.
const char* WorkError::what() const noexcept { return toString(code_).data(); }

}  // namespace quillmere::work
