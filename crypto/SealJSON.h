// The JSON value an integrity seal carries, and its canonical text. There is no floating-point
// case: every number a seal can carry is an integer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <climits>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::crypto {

struct SealJSON {
    using Array = std::vector<SealJSON>;
    // Keys are kept in byte order here; canonicalJSON orders them by UTF-16 code units.
    using Object = std::map<std::string, SealJSON>;
    using Value = std::variant<bool, std::int64_t, std::string, Array, Object, std::nullptr_t>;

    Value value = nullptr;

    SealJSON() = default;
    SealJSON(std::nullptr_t) { }
    SealJSON(bool b) : value(b) { }
    // An unsigned value beyond the 64-bit signed range is kept as the largest signed value, which
    // canonicalJSON refuses like any other out-of-range integer, instead of wrapping to a negative one.
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) SealJSON(I i)
        : value(toInt64(i)) { }
    SealJSON(char c) : value(std::string(1, c)) { }
    SealJSON(const char* s) : value(std::string(s)) { }
    SealJSON(std::string s) : value(std::move(s)) { }
    SealJSON(std::string_view s) : value(std::string(s)) { }
    SealJSON(Array a) : value(std::move(a)) { }
    SealJSON(Object o) : value(std::move(o)) { }

    // A list literal.
    static SealJSON array(std::initializer_list<SealJSON> items) { return SealJSON(Array(items)); }
    // A key-value literal; when a key is written twice the later value wins.
    static SealJSON object(std::initializer_list<std::pair<std::string, SealJSON>> entries) {
        Object o;
        for (const auto& [k, v] : entries) o.insert_or_assign(k, v);
        return SealJSON(std::move(o));
    }

    // The value of a document parsed by nlohmann_json (a null pointer reads as null), or none when any
    // part of it cannot be represented (a fraction, a number beyond ±(2^53−1), a non-finite number).
    static std::optional<SealJSON> fromNlohmannJSON(const nlohmann::json* parsed);

    friend bool operator==(const SealJSON&, const SealJSON&) = default;

private:
    template <typename I> static constexpr std::int64_t toInt64(I i) {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
            if (i > static_cast<I>(INT64_MAX)) return INT64_MAX;
        }
        return static_cast<std::int64_t>(i);
    }
};

// The canonical text of a value: no white space, object keys in ascending UTF-16 code-unit order,
// the fixed escapes. Throws badSeal for an integer outside ±(2^53−1) or text that is not valid UTF-8.
std::string canonicalJSON(const SealJSON& value);

}  // namespace quillmere::crypto
