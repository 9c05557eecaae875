#pragma once
// The one error the core library throws. It carries a code, the key path of the value that failed
// (empty at the top level, "links[2].kind" inside a record) and a short description. Descriptions
// name keys and types, never the values, so a secret field cannot leak through an error message.
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::core {

class CoreError : public std::runtime_error {
public:
    enum class Code {
        invalidJSON,        // the bytes are not one well-formed JSON value (or nest too deep)
        missingKey,         // a required key is absent or null
        typeMismatch,       // a value has another JSON type than the record expects
        dataCorrupted,      // the type is right but the value is not acceptable (unknown verb, unfit number)
        encodingFailed,     // the writer refused a value (NaN, infinity, ill-formed UTF-8)
        invalidId,          // an id that would change which document a path addresses
        randomUnavailable,  // the operating system's secure random source failed
        invalidIdentity,    // an item key, key part, user id or task id is malformed
        invalidURL,         // a link Discover does not take (scheme, host, user or password)
        staleSelection,     // a selected task belongs to another tab than the one asked from
        invalidSource,      // a Discover source address or key that cannot be used
        unknownSource,      // no Discover source has the id
        defaultSource,      // a built-in Discover source cannot be removed
        tooMany,            // the Discover source list is full
    };

    CoreError(Code code, std::string keyPath, std::string description);

    Code code() const noexcept { return code_; }
    const std::string& keyPath() const noexcept { return keyPath_; }
    const std::string& description() const noexcept { return description_; }

    // Names this type from one of its codes, for generic code such as the tests' ThrowsCode matcher
    // (declared only: it is used inside decltype).
    friend CoreError errorTypeOf(Code) noexcept;

private:
    Code code_;
    std::string keyPath_;
    std::string description_;
};

std::string_view toString(CoreError::Code code);

}  // namespace quillmere::core
