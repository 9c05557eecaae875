#pragma once
// Record coding: a record declares its keys once, and reading and writing follow from that table.
//
//   struct RunProgress {
//       std::int64_t started_at = 0;
//       std::optional<std::int64_t> expected_ms;
//       bool operator==(const RunProgress&) const = default;
//
//       static auto wireFields() {
//           using namespace wire;
//           return fields(required("started_at", &RunProgress::started_at),
//                         optional("expected_ms", &RunProgress::expected_ms));
//       }
//   };
//
//   RunProgress p = JSONDecoder::wire().decode<RunProgress>(bytes);  // throws CoreError naming the key path
//   std::string out = JSONEncoder::wire().encode(p);                  // keys sorted, wire number rule
//
// Field kinds (R is the record, M the member's type):
//   required(key, &R::m)            absent or null fails (missingKey); always written.
//   optional(key, &R::m)            M = std::optional<U>: absent or null reads none; written only when set.
//   optional(key, &R::m, dflt)      plain M: absent or null reads dflt; always written.
//   nullable(key, &R::m)            M = std::optional<U>: read as optional; written as null when none.
//   lenient(key, &R::m)             M = std::optional<U>: absent, null or unreadable reads none.
//   lenient(key, &R::m, dflt)       plain M: absent, null or unreadable reads dflt; always written.
// A wrong type fails the record in every kind but lenient, and a failure inside a nested record or
// any array element fails the enclosing record. Unknown keys are ignored.
// Each maker takes an optional coder as its first template argument for a field read by another rule,
// e.g. lenient<RoundedInt64>("at", &Wake::at, 0).
//
// Record-level options, as static members of R:
//   static constexpr bool wireAcceptsAnyValue = true;   a non-object reads as an empty object.
//   static void wireFinish(R& r, const JSONObject& source);  runs after the fields (fallbacks, fix-ups).
//
// Enumerations with text values specialize EnumTable<E> (entries, and a fallback case for unknown
// texts, or none to refuse them). Types with a shape of their own specialize Coder<T> with
//   static T read(const JSONValue&, KeyPath&)   and   static JSONValue write(const T&).
//
// decode() reads the bytes onto a tape of parser events (WireTape.h) and the coders here read
// straight from it, with the same rules, results and errors as reading a JSONValue; a coder that
// reads only JSONValue is handed its own value built from the tape. An outermost array is decoded
// element by element while it is parsed; an element's error is kept until the whole text has been
// read, so malformed JSON is still refused as such.
#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/JSONValue.h"
#include "core/documents/WireTape.h"

#include <array>
#include <algorithm>
#include <concepts>
#include <exception>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere::core {

namespace wire {

// Where the reader is inside a document, kept cheaply and spelled out only for an error.
class KeyPath {
public:
    void push(std::string_view key) { segments_.push_back({key, 0, true}); }
    void push(std::size_t index) { segments_.push_back({{}, index, false}); }
    void pop() noexcept { segments_.pop_back(); }
    std::string toString() const;
    [[noreturn]] void fail(CoreError::Code code, std::string description) const;

private:
    struct Segment {
        std::string_view key;
        std::size_t index;
        bool isKey;
    };
    std::vector<Segment> segments_;
};

class KeyScope {
public:
    template <class K> KeyScope(KeyPath& path, K segment) : path_(path) { path_.push(segment); }
    ~KeyScope() { path_.pop(); }
    KeyScope(const KeyScope&) = delete;
    KeyScope& operator=(const KeyScope&) = delete;

private:
    KeyPath& path_;
};

[[noreturn]] void failType(const KeyPath& path, std::string_view expected, const JSONValue& found);
[[noreturn]] void failType(const KeyPath& path, std::string_view expected, JSONValue::Kind found);

// A coder that reads straight from a tape, besides from a JSONValue.
template <class C>
concept ReadsNode = requires(Node n, KeyPath& path) {
    C::read(n, path);
};

// The value at `n` by coder C: from the tape when C can, else from the JSONValue it stands for.
template <class C> auto readNode(Node n, KeyPath& path) {
    if constexpr (ReadsNode<C>) {
        return C::read(n, path);
    } else {
        const JSONValue value = n.take();
        return C::read(value, path);
    }
}

template <class T> struct Coder;

template <class T>
concept Record = requires {
    T::wireFields();
};

// ---- enumerations -----------------------------------------------------------------------------

template <class E> struct EnumTable;

template <class E>
concept Enum = std::is_enum_v<E> && requires {
    EnumTable<E>::entries;
    EnumTable<E>::fallback;
};

template <Enum E> constexpr std::string_view enumToString(E value) {
    for (const auto& [e, text] : EnumTable<E>::entries)
        if (e == value) return text;
    return {};
}

// Exact, case-sensitive match of a raw text; no fallback.
template <Enum E> constexpr std::optional<E> enumFromString(std::string_view text) {
    for (const auto& [e, raw] : EnumTable<E>::entries)
        if (raw == text) return e;
    return std::nullopt;
}

// Every case in declaration order.
template <Enum E> constexpr auto allCases() {
    constexpr auto& entries = EnumTable<E>::entries;
    std::array<E, entries.size()> out{};
    for (std::size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].first;
    return out;
}

template <Enum E> struct Coder<E> {
    static E read(const JSONValue& v, KeyPath& path) {
        const std::string* text = v.stringValue();
        if (!text) failType(path, "string", v);
        if (auto e = enumFromString<E>(*text)) return *e;
        if constexpr (EnumTable<E>::fallback.has_value()) return *EnumTable<E>::fallback;
        path.fail(CoreError::Code::dataCorrupted, "text is not one of the known values");
    }
    static E read(Node n, KeyPath& path) {
        const std::string* text = n.string();
        if (!text) failType(path, "string", n.kind());
        if (auto e = enumFromString<E>(*text)) return *e;
        if constexpr (EnumTable<E>::fallback.has_value()) return *EnumTable<E>::fallback;
        path.fail(CoreError::Code::dataCorrupted, "text is not one of the known values");
    }
    static JSONValue write(E e) { return JSONValue(enumToString(e)); }
};

// ---- scalars ----------------------------------------------------------------------------------

template <> struct Coder<std::string> {
    static std::string read(const JSONValue& v, KeyPath& path) {
        if (const std::string* s = v.stringValue()) return *s;
        failType(path, "string", v);
    }
    static std::string read(Node n, KeyPath& path) {
        if (std::string* s = n.string()) return std::move(*s);
        failType(path, "string", n.kind());
    }
    static JSONValue write(const std::string& s) { return JSONValue(s); }
};

template <> struct Coder<bool> {
    static bool read(const JSONValue& v, KeyPath& path) {
        if (auto b = v.boolValue()) return *b;
        failType(path, "bool", v);
    }
    static bool read(Node n, KeyPath& path) {
        if (const bool* b = n.boolean()) return *b;
        failType(path, "bool", n.kind());
    }
    static JSONValue write(bool b) { return JSONValue(b); }
};

template <> struct Coder<double> {
    static double read(const JSONValue& v, KeyPath& path) {
        if (auto d = v.doubleValue()) return *d;
        failType(path, "number", v);
    }
    static double read(Node n, KeyPath& path) {
        if (const double* d = n.number()) return *d;
        failType(path, "number", n.kind());
    }
    static JSONValue write(double d) { return JSONValue(d); }
};

// Integers: only a whole number that fits the member's type reads; anything else is refused.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Coder<I> {
    static I read(const JSONValue& v, KeyPath& path) {
        auto d = v.doubleValue();
        if (!d) failType(path, "number", v);
        return whole(*d, path);
    }
    static I read(Node n, KeyPath& path) {
        const double* d = n.number();
        if (!d) failType(path, "number", n.kind());
        return whole(*d, path);
    }
    static JSONValue write(I i) { return JSONValue(i); }

private:
    static I whole(double d, KeyPath& path) {
        auto whole = toInt64(d, IntRounding::exact);
        if (!whole || !fits(*whole))
            path.fail(CoreError::Code::dataCorrupted, "number is not a whole number in the integer's range");
        return static_cast<I>(*whole);
    }
    static bool fits(std::int64_t x) {
        if constexpr (std::is_signed_v<I>)
            return x >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                x <= static_cast<std::int64_t>(std::numeric_limits<I>::max());
        else
            return x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<I>::max();
    }
};

// A time read leniently: finite numbers round to the nearest whole number, halves away from zero.
struct RoundedInt64 {
    static std::int64_t read(const JSONValue& v, KeyPath& path) {
        auto d = v.doubleValue();
        if (!d) failType(path, "number", v);
        auto whole = toInt64(*d, IntRounding::halfAwayFromZero);
        if (!whole) path.fail(CoreError::Code::dataCorrupted, "number is not finite or outside the 64-bit range");
        return *whole;
    }
    static std::int64_t read(Node n, KeyPath& path) {
        const double* d = n.number();
        if (!d) failType(path, "number", n.kind());
        auto whole = toInt64(*d, IntRounding::halfAwayFromZero);
        if (!whole) path.fail(CoreError::Code::dataCorrupted, "number is not finite or outside the 64-bit range");
        return *whole;
    }
    static JSONValue write(std::int64_t i) { return JSONValue(i); }
};

template <> struct Coder<JSONValue> {
    static JSONValue read(const JSONValue& v, KeyPath&) { return v; }
    static JSONValue read(Node n, KeyPath&) { return n.take(); }
    static JSONValue write(const JSONValue& v) { return v; }
};

// ---- containers -------------------------------------------------------------------------------

// An optional element (inside an array or map) is written as null in place.
template <class T> struct Coder<std::optional<T>> {
    static std::optional<T> read(const JSONValue& v, KeyPath& path) {
        if (v.isNull()) return std::nullopt;
        return Coder<T>::read(v, path);
    }
    static std::optional<T> read(Node n, KeyPath& path) {
        if (n.isNull()) return std::nullopt;
        return readNode<Coder<T>>(n, path);
    }
    static JSONValue write(const std::optional<T>& o) { return o ? Coder<T>::write(*o) : JSONValue(); }
};

template <class T> struct Coder<std::vector<T>> {
    static std::vector<T> read(const JSONValue& v, KeyPath& path) {
        const JSONArray* array = v.arrayValue();
        if (!array) failType(path, "array", v);
        std::vector<T> out;
        out.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            KeyScope scope(path, i);
            out.push_back(Coder<T>::read((*array)[i], path));
        }
        return out;
    }
    static std::vector<T> read(Node n, KeyPath& path) {
        if (!n.isArray()) failType(path, "array", n.kind());
        std::vector<T> out;
        out.reserve(n.size());
        std::size_t i = 0;
        n.elements([&](Node element) {
            KeyScope scope(path, i++);
            out.push_back(readNode<Coder<T>>(element, path));
        });
        return out;
    }
    static JSONValue write(const std::vector<T>& list) {
        JSONArray out;
        out.reserve(list.size());
        for (const T& element : list) out.push_back(Coder<T>::write(element));
        return out;
    }
};

template <class T, class Compare> struct Coder<std::map<std::string, T, Compare>> {
    using Map = std::map<std::string, T, Compare>;
    static Map read(const JSONValue& v, KeyPath& path) {
        const JSONObject* object = v.objectValue();
        if (!object) failType(path, "object", v);
        if constexpr (std::is_same_v<Map, JSONObject>) {
            return *object;
        } else {
            Map out;
            for (const auto& [key, member] : *object) {
                KeyScope scope(path, std::string_view(key));
                out.emplace_hint(out.end(), key, Coder<T>::read(member, path));
            }
            return out;
        }
    }
    static Map read(Node n, KeyPath& path) {
        if (!n.isObject()) failType(path, "object", n.kind());
        if constexpr (std::is_same_v<Map, JSONObject>) {
            return std::move(*n.take().objectValue());
        } else {
            // The tree reader's order: by key, a repeated key taking its last value.
            std::vector<std::pair<std::string_view, Node>> members;
            members.reserve(n.size());
            n.members([&](std::string_view key, Node value) { members.emplace_back(key, value); });
            std::stable_sort(
                members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            Map out;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
                KeyScope scope(path, members[i].first);
                out.emplace_hint(out.end(), std::string(members[i].first), readNode<Coder<T>>(members[i].second, path));
            }
            return out;
        }
    }
    static JSONValue write(const Map& map) {
        if constexpr (std::is_same_v<Map, JSONObject>) {
            return map;
        } else {
            JSONObject out;
            for (const auto& [key, member] : map) out.emplace_hint(out.end(), key, Coder<T>::write(member));
            return out;
        }
    }
};

// ---- fields -----------------------------------------------------------------------------------

template <class M, bool holdsOptional> struct ValueOf { using type = M; };
template <class M> struct ValueOf<M, true> { using type = typename M::value_type; };

template <class T> inline constexpr bool isOptional = false;
template <class T> inline constexpr bool isOptional<std::optional<T>> = true;

enum class Rule { required, optional, optionalDefault, nullable, lenient, lenientDefault };

template <class C, class T> using CoderOr = std::conditional_t<std::is_void_v<C>, Coder<T>, C>;

template <class R, class M, class C, Rule rule> struct Field {
    std::string_view key;
    M R::*member;
    // The value an absent key gives, for the two kinds with a default.
    std::conditional_t<rule == Rule::optionalDefault || rule == Rule::lenientDefault, M, std::monostate> fallback{};

    static constexpr bool holdsOptional = rule == Rule::optional || rule == Rule::nullable || rule == Rule::lenient;
    using Value = typename ValueOf<M, holdsOptional>::type;
    using ValueCoder = CoderOr<C, Value>;

    void read(R& record, const JSONObject& object, KeyPath& path) const {
        auto it = object.find(key);
        const JSONValue* v = (it == object.end() || it->second.isNull()) ? nullptr : &it->second;
        if (!v) return readAbsent(record.*member, path);
        readPresent(record.*member, path, [&]() -> decltype(auto) { return ValueCoder::read(*v, path); });
    }

    // The same as read() for the member's value on a tape, or none when the key is absent.
    void read(R& record, const std::optional<Node>& value, KeyPath& path) const {
        if (!value || value->isNull()) return readAbsent(record.*member, path);
        readPresent(record.*member, path, [&]() -> decltype(auto) { return readNode<ValueCoder>(*value, path); });
    }

    // An absent or null key: an error when the key is required, else the default or none.
    void readAbsent(M& target, KeyPath& path) const {
        if constexpr (rule == Rule::required) {
            KeyScope scope(path, key);
            path.fail(CoreError::Code::missingKey, "required key is missing");
        } else if constexpr (rule == Rule::optionalDefault || rule == Rule::lenientDefault) {
            target = fallback;
        } else {
            target = std::nullopt;
        }
    }

    // A present value, decoded by `decode` below the key; a lenient field takes a bad value as absent.
    template <class Decode> void readPresent(M& target, KeyPath& path, Decode&& decode) const {
        KeyScope scope(path, key);
        if constexpr (rule == Rule::lenient || rule == Rule::lenientDefault) {
            try {
                target = decode();
            } catch (const CoreError& e) {
                // Leniency covers what the document holds, not a failing random source.
                if (e.code() == CoreError::Code::randomUnavailable) throw;
                if constexpr (rule == Rule::lenient)
                    target = std::nullopt;
                else
                    target = fallback;
            }
        } else {
            target = decode();
        }
    }

    void write(const R& record, JSONObject& object) const {
        const M& value = record.*member;
        if constexpr (holdsOptional) {
            if (value)
                object.emplace(std::string(key), ValueCoder::write(*value));
            else if constexpr (rule == Rule::nullable)
                object.emplace(std::string(key), JSONValue());
        } else {
            object.emplace(std::string(key), ValueCoder::write(value));
        }
    }
};

template <class C = void, class R, class M> constexpr auto required(std::string_view key, M R::*member) {
    return Field<R, M, C, Rule::required>{key, member};
}

template <class C = void, class R, class M>
requires isOptional<M>
constexpr auto optional(std::string_view key, M R::*member) { return Field<R, M, C, Rule::optional>{key, member}; }

template <class C = void, class R, class M, class D>
requires(!isOptional<M>) constexpr auto optional(std::string_view key, M R::*member, D fallback) {
    return Field<R, M, C, Rule::optionalDefault>{key, member, M(std::move(fallback))};
}

template <class C = void, class R, class M>
requires isOptional<M>
constexpr auto nullable(std::string_view key, M R::*member) { return Field<R, M, C, Rule::nullable>{key, member}; }

template <class C = void, class R, class M>
requires isOptional<M>
constexpr auto lenient(std::string_view key, M R::*member) { return Field<R, M, C, Rule::lenient>{key, member}; }

template <class C = void, class R, class M, class D>
requires(!isOptional<M>) constexpr auto lenient(std::string_view key, M R::*member, D fallback) {
    return Field<R, M, C, Rule::lenientDefault>{key, member, M(std::move(fallback))};
}

template <class... F> constexpr auto fields(F... f) { return std::tuple<F...>{std::move(f)...}; }

template <class R>
concept AcceptsAnyValue = requires {
    requires R::wireAcceptsAnyValue;
};

template <class R>
concept HasFinish = requires(R& r, const JSONObject& o) {
    R::wireFinish(r, o);
};

// A record table's keys in byte order, for finding the field a key of a document belongs to.
struct KeyIndex {
    std::vector<std::pair<std::string_view, std::size_t>> sorted;  // key, position in the table
    bool unique = true;

    template <class Table> static KeyIndex of(const Table& table) {
        KeyIndex index;
        std::apply([&](const auto&... f) { (index.sorted.emplace_back(f.key, index.sorted.size()), ...); }, table);
        std::sort(index.sorted.begin(), index.sorted.end());
        for (std::size_t i = 1; i < index.sorted.size(); ++i)
            if (index.sorted[i].first == index.sorted[i - 1].first) index.unique = false;
        return index;
    }

    // The table position of `key`. Documents mostly list their keys in byte order, so the entry after
    // the previous find (`hint`) is tried first.
    std::optional<std::size_t> find(std::string_view key, std::size_t& hint) const {
        if (hint < sorted.size() && sorted[hint].first == key) return sorted[hint++].second;
        auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
            [](const std::pair<std::string_view, std::size_t>& e, std::string_view k) { return e.first < k; });
        if (it == sorted.end() || it->first != key) return std::nullopt;
        hint = static_cast<std::size_t>(it - sorted.begin()) + 1;
        return it->second;
    }
};

template <Record R> struct Coder<R> {
    static const auto& table() {
        static const auto fields = R::wireFields();
        return fields;
    }
    static const KeyIndex& keyIndex() {
        static const KeyIndex index = KeyIndex::of(table());
        return index;
    }
    static R read(const JSONValue& v, KeyPath& path) {
        static const JSONObject empty;
        const JSONObject* object = v.objectValue();
        if (!object) {
            if constexpr (AcceptsAnyValue<R>)
                object = &empty;
            else
                failType(path, "object", v);
        }
        R record{};
        std::apply([&](const auto&... f) { (f.read(record, *object, path), ...); }, table());
        if constexpr (HasFinish<R>) R::wireFinish(record, *object);
        return record;
    }
    static R read(Node n, KeyPath& path) {
        // A finishing step reads the source object, and a key named twice in the table would read
        // one value twice: both go through the JSONValue the tape stands for.
        if constexpr (HasFinish<R>) {
            const JSONValue value = n.take();
            return read(value, path);
        } else {
            const KeyIndex& index = keyIndex();
            if (!index.unique) {
                const JSONValue value = n.take();
                return read(value, path);
            }
            if (!n.isObject()) {
                if constexpr (!AcceptsAnyValue<R>) failType(path, "object", n.kind());
            }
            constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(table())>>;
            // Each field's value by table position; a repeated key keeps its last value.
            std::array<std::optional<Node>, count> values{};
            std::size_t hint = 0;
            n.members([&](std::string_view key, Node value) {
                if (auto at = index.find(key, hint)) values[*at] = value;
            });
            R record{};
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (std::get<I>(table()).read(record, values[I], path), ...);
            }
            (std::make_index_sequence<count>{});
            return record;
        }
    }
    static JSONValue write(const R& record) {
        JSONObject object;
        std::apply([&](const auto&... f) { (f.write(record, object), ...); }, table());
        return object;
    }
};

// ---- entry points -----------------------------------------------------------------------------

template <class T> JSONValue toJSON(const T& value) { return Coder<T>::write(value); }

template <class T> T fromJSON(const JSONValue& value) {
    KeyPath path;
    return Coder<T>::read(value, path);
}

template <class T> std::string encode(const T& value) { return writeWireJSON(Coder<T>::write(value)); }

template <class T> inline constexpr bool isVector = false;
template <class T> inline constexpr bool isVector<std::vector<T>> = true;

template <class T> T decode(std::string_view bytes) {
    if constexpr (isVector<T>) {
        using Element = typename T::value_type;
        struct Sink final : Tape::ElementSink {
            T out;
            KeyPath path;
            std::exception_ptr failure;
            void element(Node value, std::size_t index) noexcept override {
                if (failure) return;
                try {
                    KeyScope scope(path, index);
                    out.push_back(readNode<Coder<Element>>(value, path));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        } sink;
        Tape tape = Tape::read(bytes, &sink);
        if (sink.failure) std::rethrow_exception(sink.failure);
        if (tape.streamed()) return std::move(sink.out);
        KeyPath path;
        return readNode<Coder<T>>(tape.root(), path);
    } else {
        Tape tape = Tape::read(bytes);
        KeyPath path;
        return readNode<Coder<T>>(tape.root(), path);
    }
}

// The JSONValue of any record, made by writing it out and reading the bytes back (so the writer's
// refusals apply). Meant for small records such as mutation arguments.
template <class T> JSONValue jsonFrom(const T& value) { return readWireJSON(encode(value)); }

// The record a JSONValue describes, by the same round trip through the wire form.
template <class T> T decoded(const JSONValue& value) { return decode<T>(writeWireJSON(value)); }

}  // namespace wire

template <class T> JSONValue JSONValue::from(const T& record) { return wire::jsonFrom(record); }

template <class T> T JSONValue::decoded() const { return wire::decoded<T>(*this); }

// The shared writer and reader. Each is made once and holds only its fixed configuration.
class JSONEncoder {
public:
    static const JSONEncoder& wire();
    template <class T> std::string encode(const T& value) const { return core::wire::encode(value); }
};

class JSONDecoder {
public:
    static const JSONDecoder& wire();
    template <class T> T decode(std::string_view bytes) const { return core::wire::decode<T>(bytes); }
};

// Raw text of an enumeration case, and the case of an exact raw text.
template <wire::Enum E> constexpr std::string_view toString(E value) { return wire::enumToString(value); }

template <wire::Enum E> constexpr std::optional<E> fromString(std::string_view text) {
    return wire::enumFromString<E>(text);
}

}  // namespace quillmere::core
