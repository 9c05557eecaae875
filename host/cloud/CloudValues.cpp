/*
 * Converts between plain JSON and a typed form in which each value is wrapped in an object whose
 * member name tells its type, such as {"integerValue": "5"}. Encoding recurses between encodeValue
 * and encodeFields; decoding enters at depth 0 and recurses between decodeAt and decodeFieldsAt,
 * carrying the depth along. Encoding throws for a number JSON cannot hold, while decoding replaces
 * what it cannot read with null, zero or an empty container. parseReply stands apart and turns raw
 * reply text into JSON under its own nesting limit.
 */
#include "host/cloud/CloudValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillmere::host::cloudvalues {

namespace {

using json = nlohmann::json;

// Bounds the decoding recursion: a value inside 64 arrays or maps is still decoded, one level
// further becomes null.
constexpr int maxDepth = 64;

// Decimal text with an optional sign, digits only, in the 64-bit range; anything else is 0.
std::int64_t readInteger(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Only one sign was removed, so "+-5" leaves "-5" and reads as 0, as do a lone "-" and empty
    // text.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const std::string_view parsed = text.front() == '+' ? digits : std::string_view(text);  // no "+" for from_chars
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // Digits alone do not ensure a fit: "9223372036854775808" is one past the 64-bit maximum, so
    // from_chars reports a range error and the result is 0.
    if (ec != std::errc() || end != parsed.data() + parsed.size()) return 0;
    return value;
}

json decodeAt(const json& typed, int depth);

Fields decodeFieldsAt(const json& fields, int depth) {
    Fields out;
    if (!fields.is_object()) return out;
    // A member whose value is not an object is left out rather than decoded to null.
    for (const auto& [name, value] : fields.items())
        if (value.is_object()) out.emplace(name, decodeAt(value, depth));
    return out;
}

json decodeAt(const json& typed, int depth) {
    if (!typed.is_object() || depth > maxDepth) return nullptr;
    auto find = [&typed](const char* name) -> const json* {
        auto it = typed.find(name);
        return it == typed.end() ? nullptr : &*it;
    };
    // Each test needs both the name and the expected JSON type; on a mismatch the search goes on
    // to the next kind. Integers travel as text, so a bare number under "integerValue" is not
    // accepted.
    if (auto v = find("stringValue"); v && v->is_string()) return *v;
    if (auto v = find("booleanValue"); v && v->is_boolean()) return *v;
    if (auto v = find("integerValue"); v && v->is_string()) return readInteger(v->get_ref<const std::string&>());
    if (auto v = find("doubleValue"); v && v->is_number()) return v->get<double>();
    if (auto v = find("arrayValue")) {
        json out = json::array();
        // The is_object test is repeated in the condition because for a non-object v the iterator
        // is only a placeholder and must not be dereferenced.
        if (auto values = v->is_object() ? v->find("values") : v->end();
            v->is_object() && values != v->end() && values->is_array()) {
            // One element that is not an object empties the whole array; skipping just that
            // element would shift the positions of those after it.
            bool allObjects = true;
            for (const auto& element : *values) allObjects = allObjects && element.is_object();
            if (allObjects)
                for (const auto& element : *values) out.push_back(decodeAt(element, depth + 1));
        }
        return out;
    }
    if (auto v = find("mapValue")) {
        if (v->is_object()) {
            if (auto fields = v->find("fields"); fields != v->end() && fields->is_object())
                return json(decodeFieldsAt(*fields, depth + 1));
        }
        return json::object();
    }
    // Reached by "nullValue", by unknown kinds and by scalar kinds holding the wrong JSON type.
    return nullptr;
}

}  // namespace

json encodeValue(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return json{{"nullValue", nullptr}};
    case json::value_t::boolean: return json{{"booleanValue", value.get<bool>()}};
    case json::value_t::number_integer: return json{{"integerValue", std::to_string(value.get<std::int64_t>())}};
    // Values above the signed 64-bit maximum are written in full, but readInteger gives 0 for them
    // on the way back.
    case json::value_t::number_unsigned: return json{{"integerValue", std::to_string(value.get<std::uint64_t>())}};
    case json::value_t::number_float: {
        const double d = value.get<double>();
        // Caught here because the JSON library would write NaN or infinity as null, silently
        // losing the number.
        if (!std::isfinite(d))
            throw HostError(HostError::Code::signInFailed, "a field value is a number that JSON cannot carry.");
        return json{{"doubleValue", d}};
    }
    case json::value_t::string: return json{{"stringValue", value}};
    case json::value_t::array: {
        json values = json::array();
        for (const auto& element : value) values.push_back(encodeValue(element));
        return json{{"arrayValue", {{"values", values}}}};
    }
    case json::value_t::object: return json{{"mapValue", {{"fields", encodeFields(value.get<Fields>())}}}};
    case json::value_t::binary: break;
    }
    // Binary values leave the switch and are sent as the text of their JSON dump.
    return json{{"stringValue", value.dump()}};
}

json encodeFields(const Fields& fields) {
    json out = json::object();
    for (const auto& [name, value] : fields) out[name] = encodeValue(value);
    return out;
}

json decodeValue(const json& typed) { return decodeAt(typed, 0); }

json parseReply(std::string_view body) {
    // Nesting is measured before parsing, outside strings, so a hostile reply costs one linear scan.
    int depth = 0;
    // Brackets inside strings must not count: in {"a":"[["} the depth stays at 1. The escaped flag
    // keeps \" from ending the string early.
    bool inString = false;
    bool escaped = false;
    for (char c : body) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxReplyDepth) return json(json::value_t::discarded);
        } else if (c == ']' || c == '}') {
            // A stray closer can take the depth below zero; the parser then rejects such a body.
            --depth;
        }
    }
    // The final false turns off exceptions, so malformed text yields a discarded value, the same
    // result as nesting too deep.
    return json::parse(body.begin(), body.end(), nullptr, false);
}

Fields decodeFields(const json& fields) { return decodeFieldsAt(fields, 0); }

}  // namespace quillmere::host::cloudvalues
