#pragma once

// The document database's typed values, to and from plain JSON values, and the guarded reading of a
// service's reply. Plain functions over JSON with no network or Qt in them, so they can be tested and
// fuzzed on their own; FirebaseSession offers them under its own names.
//
// Written, in this order of tests: null -> nullValue; Boolean -> booleanValue (before integers);
// integer -> integerValue as decimal text; double -> doubleValue (a non-finite one throws
// HostError(signInFailed)); text -> stringValue; array -> arrayValue.values; object -> mapValue.fields;
// anything else -> its text form as stringValue.
//
// Read, first rule that applies: stringValue text; booleanValue Boolean; integerValue text read as a
// 64-bit decimal with an optional sign (0 when it does not read); doubleValue number; arrayValue with a
// list of objects (else an empty array); mapValue with a fields object (else an empty object); anything
// else, including the kinds the host never uses, null. Nesting deeper than 64 levels reads as null.

#include "host/HostError.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>

namespace quillmere::host::cloudvalues {

using Fields = nlohmann::json::object_t;

nlohmann::json encodeValue(const nlohmann::json& value);
nlohmann::json encodeFields(const Fields& fields);
nlohmann::json decodeValue(const nlohmann::json& typed);
Fields decodeFields(const nlohmann::json& fields);

// A reply body parsed as JSON; a body that is not JSON, or nests deeper than maxReplyDepth, gives a
// discarded value (so copying or writing a reply never recurses without bound).
constexpr int maxReplyDepth = 256;
nlohmann::json parseReply(std::string_view body);

}  // namespace quillmere::host::cloudvalues
