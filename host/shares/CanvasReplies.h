#pragma once

// The replies of the canvas script's functions as the host reads them. Every reply is one JSON object
// with "ok" and, when it is false, an optional "error"; the fields of a successful reply sit beside
// them at the top level. Decoding is pure and runs on any thread.
//
// Errors: HostError canvasBridgeFailed with the reply's "error", or "<name> failed" without one, for a
// reply whose "ok" is false; the wire reader's CoreError for a reply that is not JSON, lacks "ok" or
// lacks a required field, passed on unchanged.

#include "core/documents/WireCoding.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

// A JSON value held as its JSON text. A reply may give it as any JSON value, which is written back
// with sorted keys, "/" unescaped and whole numbers below 2^53 as integers, or as a text already
// holding JSON, which is kept unchanged.
struct RawJSONString {
    std::string jsonString;
    bool operator==(const RawJSONString&) const = default;
    static RawJSONString of(const core::JSONValue& value);
};

// The reply of "init": the new document.
struct BridgeInitResponse {
    RawJSONString pmJson;
    std::optional<std::string> stateVectorB64;
    std::optional<bool> pending;

    static auto wireFields() {
        using namespace core::wire;
        return fields(optional("stateVectorB64", &BridgeInitResponse::stateVectorB64),
            optional("pending", &BridgeInitResponse::pending));
    }
    static void wireFinish(BridgeInitResponse& reply, const core::JSONObject& source);
};

// The reply of "localEdit": the edit's encoded update and the document after it.
struct BridgeEditResponse {
    std::optional<std::string> updateB64;  // standard Base64
    RawJSONString pmJson;

    static auto wireFields() {
        using namespace core::wire;
        return fields(optional("updateB64", &BridgeEditResponse::updateB64));
    }
    static void wireFinish(BridgeEditResponse& reply, const core::JSONObject& source);
};

// "ok" and "error" of any reply.
struct CanvasEnvelope {
    bool ok = false;
    std::optional<std::string> error;
    static auto wireFields() {
        using namespace core::wire;
        return fields(required("ok", &CanvasEnvelope::ok), optional("error", &CanvasEnvelope::error));
    }
};

// Reads the reply text of the script function `name` as its envelope and then as the reply type.
template <class Reply> Reply decodeCanvasReply(std::string_view name, std::string_view reply);

// The refusal of a reply whose "ok" is false.
[[noreturn]] void refuseCanvasReply(std::string_view name, const CanvasEnvelope& envelope);

template <class Reply> Reply decodeCanvasReply(std::string_view name, std::string_view reply) {
    const auto envelope = core::wire::decode<CanvasEnvelope>(reply);
    if (!envelope.ok) refuseCanvasReply(name, envelope);
    return core::wire::decode<Reply>(reply);
}

}  // namespace quillmere::host
