/*
 * Spells out a decoder's position for the CoreError it throws, and holds the shared encoder and
 * decoder.
 */
#include "core/documents/WireCoding.h"

namespace quillmere::core {

namespace wire {

std::string KeyPath::toString() const {
    std::string out;
    for (const Segment& s : segments_) {
        if (s.isKey) {
            // The dot only separates a key from what precedes it; key a, index 2, key b gives
            // a[2].b, and the root gives empty text.
            if (!out.empty()) out += '.';
            out += s.key;
        } else {
            out += '[';
            out += std::to_string(s.index);
            out += ']';
        }
    }
    return out;
}

void KeyPath::fail(CoreError::Code code, std::string description) const {
    // The path becomes owned text here, before unwinding makes each KeyScope pop its segment.
    throw CoreError(code, toString(), std::move(description));
}

void failType(const KeyPath& path, std::string_view expected, const JSONValue& found) {
    failType(path, expected, found.kind());
}

void failType(const KeyPath& path, std::string_view expected, JSONValue::Kind found) {
    std::string description = "expected ";
    description += expected;
    description += ", found ";
    description += core::toString(found);
    path.fail(CoreError::Code::typeMismatch, std::move(description));
}

}  // namespace wire

const JSONEncoder& JSONEncoder::wire() {
    // Built on the first call; later calls return the same instance.
    static const JSONEncoder instance;
    return instance;
}

const JSONDecoder& JSONDecoder::wire() {
    static const JSONDecoder instance;
    return instance;
}

}  // namespace quillmere::core
