// The canvas script's reply text as outside bytes, read as the reply of "init" and of "localEdit":
// the only outcomes are a reply, the bridge's refusal of an "ok" false, and the wire reader's error.
// A document given as JSON other than a text comes back as JSON the wire reader takes.
#include "host/shares/CanvasReplies.h"

#include "core/documents/CoreError.h"
#include "host/HostError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere;
using namespace quillmere::host;

namespace {

template <class Reply> void decode(std::string_view name, std::string_view text) {
    try {
        const Reply reply = decodeCanvasReply<Reply>(name, text);
        const core::JSONValue whole = core::readWireJSON(text);
        const core::JSONValue* document = whole.find("pmJson");
        if (!document) std::abort();
        if (!document->stringValue() && core::readWireJSON(reply.pmJson.jsonString) != *document) std::abort();
    } catch (const HostError& e) {
        if (e.code() != HostError::Code::canvasBridgeFailed) std::abort();
    } catch (const core::CoreError&) { }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decode<BridgeInitResponse>("init", text);
    decode<BridgeEditResponse>("localEdit", text);
    return 0;
}
