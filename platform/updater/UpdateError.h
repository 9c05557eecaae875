#pragma once
// The one error of the updater: a code of its own domain and a short lower-case text that the
// host shows after "Update failed: ". No key, signature or downloaded byte is ever part of it.

#include <stdexcept>
#include <string>

namespace quillmere::platform {

class UpdateError : public std::runtime_error {
public:
    static constexpr const char* domain = "org.quillmere.updater";
    enum class Code {
        noSigningKey = 1,
        packageManaged = 2,
        feedFailed = 3,
        badFeed = 4,
        downloadFailed = 5,
        lengthMismatch = 6,
        badSignature = 7,
        notNewer = 8,
        unpackFailed = 9,
        installFailed = 10,
        busy = 11,
        // The archive's own signed manifest does not name the version the feed offers.
        versionMismatch = 12,
        // The install was called off before anything was changed; not a failure the user sees.
        installationCanceled = 4007,
    };
    UpdateError(Code code, const std::string& text) : std::runtime_error(text), code(code) { }
    Code code;
};

}  // namespace quillmere::platform
