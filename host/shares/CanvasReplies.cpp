#include "host/shares/CanvasReplies.h"

#include "host/HostError.h"

namespace quillmere::host {

namespace {

// "pmJson" holds any JSON value, null included, so it is read here rather than by a field rule
// (which reads null as absent).
RawJSONString documentOf(const core::JSONObject& source) {
    const auto it = source.find("pmJson");
    if (it == source.end())
        throw core::CoreError(core::CoreError::Code::missingKey, "pmJson", "required key is missing");
    return RawJSONString::of(it->second);
}

}  // namespace

RawJSONString RawJSONString::of(const core::JSONValue& value) {
    if (const std::string* text = value.stringValue()) return {*text};
    return {core::writeWireJSON(value)};
}

void BridgeInitResponse::wireFinish(BridgeInitResponse& reply, const core::JSONObject& source) {
    reply.pmJson = documentOf(source);
}

void BridgeEditResponse::wireFinish(BridgeEditResponse& reply, const core::JSONObject& source) {
    reply.pmJson = documentOf(source);
}

void refuseCanvasReply(std::string_view name, const CanvasEnvelope& envelope) {
    throw HostError(
        HostError::Code::canvasBridgeFailed, envelope.error ? *envelope.error : std::string(name) + " failed");
}

}  // namespace quillmere::host
