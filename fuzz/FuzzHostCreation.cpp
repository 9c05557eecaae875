// A creation record file as outside bytes: the reader may refuse with the wire reader's error, and a
// record that reads is judged by the rules, which may refuse only with the creation's own error. A
// record that reads writes and reads back to itself, and one that passes the rules has a node.
#include "host/shares/Creation.h"

#include "core/documents/CoreError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Creation record = Creation::decode(text);
        if (Creation::decode(record.encoded()) != record) std::abort();
        try {
            const Creation valid = record.validated();
            if (valid != record) std::abort();
            const Creation::Node node = valid.node();
            if (node.type != record.type || node.attrs.id != record.id) std::abort();
        } catch (const HostError& e) {
            if (e.code() != HostError::Code::creationInvalid) std::abort();
        }
    } catch (const quillmere::core::CoreError&) { }
    return 0;
}
