/*
 * Builds sortable 26-character ids from a clock reading and secure random bytes, and supplies the
 * default bodies of DefaultsStore. Those defaults route JSON values and bytes through the virtual
 * stringForKey and setString. The device id goes through the same pair and is written only when
 * none is stored.
 */
#include "core/documents/Ulid.h"

#include "core/documents/CoreError.h"

#include "core/documents/SecureRandom.h"

namespace quillmere::core {

namespace Ulid {

std::string compose(std::uint64_t milliseconds, const std::array<unsigned char, 10>& randomBytes) {
    std::string id(26, '0');
    std::uint64_t t = milliseconds;
    // Filled from the last time character backwards, so the most significant five bits come first
    // and text order follows time: 33 gives 0000000011.
    for (int position = 9; position >= 0; --position) {
        id[static_cast<std::size_t>(position)] = alphabet[t & 0x1F];
        t >>= 5;
    }
    std::uint32_t accumulator = 0;
    int pending = 0;
    std::size_t position = 10;
    for (unsigned char byte : randomBytes) {
        accumulator = (accumulator << 8) | byte;
        pending += 8;
        // Ten bytes are 80 bits, exactly sixteen characters, so no bits remain at the end. A first
        // byte of 0xFF writes Z and carries three bits over.
        while (pending >= 5) {
            id[position++] = alphabet[(accumulator >> (pending - 5)) & 0x1F];
            pending -= 5;
        }
        accumulator &= (1u << pending) - 1;  // keep only the bits not yet written
    }
    return id;
}

std::string generate(std::chrono::system_clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::array<unsigned char, 10> bytes;
    fillSecureRandom(bytes);
    // Without the clamp, a negative count would wrap to a huge unsigned value.
    return compose(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), bytes);
}

}  // namespace Ulid

std::optional<JSONValue> DefaultsStore::valueForKey(std::string_view key) const {
    const auto text = stringForKey(key);
    // removeValue leaves an empty string, so that reads as absent without parsing.
    if (!text || text->empty()) return std::nullopt;
    try {
        return readWireJSON(*text);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

void DefaultsStore::setValue(std::string_view key, const JSONValue& value) { setString(key, writeWireJSON(value)); }

void DefaultsStore::removeValue(std::string_view key) { setString(key, std::string()); }

std::optional<std::string> DefaultsStore::dataForKey(std::string_view key) const { return stringForKey(key); }

void DefaultsStore::setData(std::string_view key, std::string_view bytes) { setString(key, std::string(bytes)); }

std::vector<std::string> DefaultsStore::allKeys() const { return {}; }

namespace DeviceIdentity {

std::string deviceId(DefaultsStore& defaults) {
    if (auto stored = defaults.stringForKey(kDefaultsKey)) return *stored;
    std::string id = randomLowercaseUUID();
    defaults.setString(kDefaultsKey, id);
    return id;
}

}  // namespace DeviceIdentity

}  // namespace quillmere::core
