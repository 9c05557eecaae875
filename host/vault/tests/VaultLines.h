#pragma once
// The runtime's vault lines as the tests write and expect them: a request from the runtime and the
// host's accepting reply, over one namespace and one request id.

#include "core/documents/JSONValue.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quillmere::host::testing {

inline const std::string ns(64, 'a');
inline const std::string rid = "0f8fad5b-d9cb-469f-a165-70867728950E";

inline nlohmann::json toJSON(const core::JSONObject& o) {
    return nlohmann::json::parse(core::writeWireJSON(core::JSONValue(o)));
}

inline nlohmann::json request(
    const std::string& op, nlohmann::json extra = nlohmann::json::object(), const std::string& space = ns) {
    nlohmann::json r = {
        {"event", "orvo-google-vault"}, {"uid", "uid-1"}, {"requestId", rid}, {"namespace", space}, {"op", op}};
    if (extra.is_object()) r.update(extra);
    return r;
}

inline nlohmann::json ok(nlohmann::json result) {
    return {{"cmd", "orvo-google-vault"}, {"uid", "uid-1"}, {"requestId", rid}, {"ok", true}, {"result", result}};
}

}  // namespace quillmere::host::testing
