#pragma once
// Time-ordered ids for new records, and the installation's stable device id.
#include "core/documents/JSONValue.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace Ulid {

// The 32 characters of an id: digits and capital letters without I, L, O and U.
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The regular expression (ICU syntax) of one id in a stored path, as the records' readers check it.
inline constexpr char16_t pattern[] = u"[0-7][0-9A-HJKMNP-TV-Z]{25}";

// A 26-character id: ten characters of the low 50 bits of the millisecond time, then sixteen of 80
// secure random bits. Ids made in later milliseconds sort after earlier ones as plain text.
// Times before 1970 count as 0. Throws CoreError(randomUnavailable) when the secure source fails.
std::string generate(std::chrono::system_clock::time_point now);

// The same layout from given parts, so the layout can be checked against known bytes.
std::string compose(std::uint64_t milliseconds, const std::array<unsigned char, 10>& randomBytes);

}  // namespace Ulid

// The store the device id lives in: the user defaults of the program (QSettings in the host).
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    virtual std::optional<std::string> stringForKey(std::string_view key) const = 0;
    virtual void setString(std::string_view key, const std::string& value) = 0;

    // JSON values by key. Unless a store overrides them, a value is kept as its wire text in the
    // string slot of the key, and an empty or unreadable text reads as absent.
    virtual std::optional<JSONValue> valueForKey(std::string_view key) const;
    virtual void setValue(std::string_view key, const JSONValue& value);
    // Takes the key's entry away. Unless a store overrides it, the key's string slot is emptied.
    virtual void removeValue(std::string_view key);

    // Bytes by key (a data entry). Unless a store overrides them, bytes are kept in the string slot.
    virtual std::optional<std::string> dataForKey(std::string_view key) const;
    virtual void setData(std::string_view key, std::string_view bytes);
    // Every key that holds an entry, byte-exact as it was set; a store that cannot list its keys
    // gives none.
    virtual std::vector<std::string> allKeys() const;
};

namespace DeviceIdentity {

inline constexpr std::string_view kDefaultsKey = "qm-device-id";

// The stored id, unchanged whatever its form; on first use a new lower-case random UUID, stored.
std::string deviceId(DefaultsStore& defaults);

}  // namespace DeviceIdentity

}  // namespace quillmere::core
