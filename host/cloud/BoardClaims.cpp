/*
 * Splits a compact token at its dots, decodes the middle piece and checks single claims in the
 * resulting object. Everything goes through read, which reports a bad token as a Failure value;
 * claimsOr turns that value into a thrown HostError, so the two callers differ only in the error
 * they pass for a wrong shape. No state is kept between calls.
 */
#include "host/cloud/BoardClaims.h"

#include "crypto/Base64URL.h"
#include "host/HostError.h"
#include "host/cloud/CloudValues.h"
#include "host/cloud/OrvoItems.h"

namespace quillmere::host::BoardClaims {

namespace {

using json = nlohmann::json;

HostError notJSON() { return HostError(HostError::Code::badRecord, "The sign-in token's claims are not JSON."); }

const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A claim that is missing or not text compares as unequal, so callers need no separate check for
// presence.
bool textEquals(const json& object, const char* name, std::string_view expected) {
    const json* value = member(object, name);
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Reads the claims and throws the given error for a token of the wrong shape.
json claimsOr(std::string_view token, HostError (*shapeError)()) {
    auto claims = read(token);
    if (const auto* failure = std::get_if<Failure>(&claims)) {
        if (*failure == Failure::notJSON) throw notJSON();
        throw shapeError();
    }
    return std::get<json>(std::move(claims));
}

}  // namespace

std::variant<json, Failure> read(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return Failure::shape;
    // For "a.b.c", first is 1 and second is 3, so the middle piece starts at 2 and has length 3 -
    // 1 - 1 = 1. A third dot is refused here; "a..c" passes and is caught by the empty-piece test
    // below.
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return Failure::shape;
    const std::string_view header = token.substr(0, first);
    const std::string_view middle = token.substr(first + 1, second - first - 1);
    const std::string_view signature = token.substr(second + 1);
    if (header.empty() || middle.empty() || signature.empty()) return Failure::shape;
    const auto bytes = crypto::Base64URL::decode(middle);
    if (!bytes) return Failure::shape;
    json claims =
        cloudvalues::parseReply(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // Tested before is_object, because a discarded value is not an object either and would be
    // reported as shape. Nesting past the limit in parseReply also ends up here.
    if (claims.is_discarded()) return Failure::notJSON;
    if (!claims.is_object()) return Failure::shape;
    return claims;
}

void checkBoardToken(std::string_view token, std::string_view uid, std::string_view pairing) {
    const json claims = claimsOr(token, orvoUnavailable);
    if (!textEquals(claims, "sub", uid) || !textEquals(claims, "host_id", pairing) ||
        !textEquals(claims, "qm_hosting", "device"))
        throw orvoUnavailable();
    // An absent claim passes, as does false; the boolean true is what refuses the token.
    if (const json* readable = member(claims, "qm_readable");
        readable && readable->is_boolean() && readable->get<bool>())
        throw orvoUnavailable();
}

std::optional<std::string> boardEpoch(std::string_view token) {
    const json claims = claimsOr(token, orvoInvalid);
    const json* epoch = member(claims, "qm_board_epoch");
    // A missing epoch is an ordinary result, not an error; empty text is still returned as text.
    if (!epoch || !epoch->is_string()) return std::nullopt;
    return epoch->get<std::string>();
}

}  // namespace quillmere::host::BoardClaims
