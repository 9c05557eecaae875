#pragma once

// The claims of the ID token that the share box sends with its board requests, read without checking
// the signature (the service checks that): a compact token of three non-empty pieces joined by ".",
// whose middle piece is the claims object as unpadded base64url JSON. Pure; any thread. No token or
// claim value ever reaches an error's sentence.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::host::BoardClaims {

enum class Failure {
    shape,    // not three non-empty pieces, the middle one not base64url, or the claims not an object
    notJSON,  // the middle piece is not JSON
};

// The claims object, or why there is none.
std::variant<nlohmann::json, Failure> read(std::string_view token);

// Throws HostError orvoUnavailable unless the claims name this account ("sub") and this computer
// ("host_id"), say the board is hosted by a device ("qm_hosting" "device") and are not "qm_readable";
// a middle piece that is not JSON throws HostError badRecord.
void checkBoardToken(std::string_view token, std::string_view uid, std::string_view pairing);

// The "qm_board_epoch" claim when it is text. Throws HostError orvoInvalid for a token of the wrong
// shape and HostError badRecord for claims that are not JSON.
std::optional<std::string> boardEpoch(std::string_view token);

}  // namespace quillmere::host::BoardClaims
