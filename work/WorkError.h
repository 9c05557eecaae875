// The one error the board work library throws: a code, and for a keychain failure the keychain's
// status. It never carries a message of its own, so no field value or key can reach it.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

namespace quillmere::work {

class WorkError : public std::exception {
public:
    enum class Code {
        locked,     // a value must be sealed or opened and the board holds no cipher
        malformed,  // a canvas update to be sealed is not standard base64 text
        keychain,   // a keychain call failed; status() holds its result code
        invalid,    // the share spool refused a record, a route or a delivery
    };

    explicit WorkError(Code code, std::int32_t status = 0) noexcept : code_(code), status_(status) { }

    Code code() const noexcept { return code_; }
    std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override;

    // Names the error type of a code, for the ThrowsCode test matcher.
    friend WorkError errorTypeOf(Code) noexcept;

private:
    Code code_;
    std::int32_t status_;
};

std::string_view toString(WorkError::Code code) noexcept;

}  // namespace quillmere::work
