#pragma once
// JSONValue: the library's one free-form JSON value (mutation arguments, free-form details, open
// document fields). Six cases, numbers always held as double. Value semantics: copying copies the tree.
//
// readWireJSON / writeWireJSON are the one reader and writer every stored or sent record goes through:
// the reader accepts exactly RFC 8259 JSON (one value, UTF-8, nesting at most kMaxJSONDepth); the writer
// is compact, sorts object keys by code point, leaves "/" unescaped, writes whole numbers below 2^53
// as integers and refuses NaN, infinities and ill-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillmere::core {

class JSONValue;
using JSONArray = std::vector<JSONValue>;
// Keys compare by byte, which for UTF-8 is code-point order: the order the writer emits.
using JSONObject = std::map<std::string, JSONValue, std::less<>>;

// Outside data deeper than this is refused rather than recursed into.
inline constexpr std::size_t kMaxJSONDepth = 512;

class JSONValue {
public:
    enum class Kind { string, number, boolean, array, object, null };

    JSONValue() noexcept : storage_(std::monostate{}) { }
    JSONValue(std::nullptr_t) noexcept : storage_(std::monostate{}) { }
    JSONValue(std::string s) : storage_(std::move(s)) { }
    JSONValue(std::string_view s) : storage_(std::string(s)) { }
    JSONValue(const char* s) : storage_(std::string(s)) { }
    JSONValue(bool b) noexcept : storage_(b) { }
    JSONValue(double d) noexcept : storage_(d) { }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) JSONValue(I i)
    noexcept : storage_(static_cast<double>(i)) { }
    JSONValue(JSONArray a) : storage_(std::move(a)) { }
    JSONValue(JSONObject o) : storage_(std::move(o)) { }

    static JSONValue null() noexcept { return JSONValue(); }

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // Each accessor gives nothing for a value of another case; none converts between cases.
    // Strings, arrays and objects are answered by pointer (nullptr for none) to avoid copying trees.
    const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }
    std::optional<double> doubleValue() const noexcept;
    std::optional<bool> boolValue() const noexcept;
    const JSONArray* arrayValue() const noexcept { return std::get_if<JSONArray>(&storage_); }
    const JSONObject* objectValue() const noexcept { return std::get_if<JSONObject>(&storage_); }
    JSONArray* arrayValue() noexcept { return std::get_if<JSONArray>(&storage_); }
    JSONObject* objectValue() noexcept { return std::get_if<JSONObject>(&storage_); }
    // The number with its fraction cut toward zero; none when not finite or outside [-2^63, 2^63).
    std::optional<std::int64_t> intValue() const noexcept;

    // Member lookup of an object; nullptr when this is no object or the key is absent.
    const JSONValue* find(std::string_view key) const noexcept;

    // The value of any record, and the record a value describes, each by a round trip through the
    // wire bytes (so the writer's refusals and the reader's errors apply). For small records only.
    // Defined in documents/WireCoding.h, which callers include to use them.
    template <class T> static JSONValue from(const T& record);
    template <class T> T decoded() const;

    // Different cases never compare equal; numbers compare as doubles (0 == -0, NaN equals nothing).
    friend bool operator==(const JSONValue& a, const JSONValue& b) noexcept;

private:
    std::variant<std::string, double, bool, JSONArray, JSONObject, std::monostate> storage_;
};

std::string_view toString(JSONValue::Kind kind);

// The member `key` of an object when it is a string; nullptr when it is absent or of another kind.
inline const std::string* stringMember(const JSONObject& object, std::string_view key) noexcept {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.stringValue();
}

// The member `key` of an object when it is an object; nullptr when it is absent or of another kind.
inline const JSONObject* objectMember(const JSONObject& object, std::string_view key) noexcept {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.objectValue();
}

// Reads one JSON value; throws CoreError(invalidJSON) naming the byte offset of the fault.
JSONValue readWireJSON(std::string_view bytes);
// True when readWireJSON refused its input for nesting deeper than kMaxJSONDepth, which says nothing
// about whether the text is JSON.
class CoreError;
bool nestsTooDeep(const CoreError& error);

// Appends one JSON string with the wire writer's escapes: quote, backslash, the named control escapes,
// other control characters as \u00xx and every other byte as it is; with escapeSlash, "/" is written
// "\/" too. It writes the bytes as given: callers that must refuse ill-formed UTF-8 check first.
void appendJSONString(std::string& out, std::string_view text, bool escapeSlash);

// Writes the value in the wire form; throws CoreError(encodingFailed) naming the key path of a
// refused value.
std::string writeWireJSON(const JSONValue& value);

// Whether writeWireJSON takes the value (every text, keys too, well-formed UTF-8, every number
// finite, nesting at most kMaxJSONDepth), found without writing it; an object is asked as the value
// that holds it.
bool isWireWritable(const JSONValue& value) noexcept;
bool isWireWritable(const JSONObject& object) noexcept;

}  // namespace quillmere::core
