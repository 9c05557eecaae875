#include "crypto/SealJSON.h"

#include "crypto/CryptoError.h"
#include "crypto/internal/SealJSONParse.h"
#include "crypto/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>

namespace quillmere::crypto {
namespace {

constexpr std::int64_t kMaxSafe = 9'007'199'254'740'991;  // 2^53 − 1
constexpr double kMaxSafeDouble = 9'007'199'254'740'991.0;

[[noreturn]] void badSeal() { throw CryptoError(CryptoError::Code::badSeal); }

// Whether a byte of text must be written as an escape.
constexpr bool needsEscape(unsigned char u) { return u < 0x20 || u == '"' || u == '\\'; }

// Whether eight bytes are all plain ASCII that is written as it is: no control byte, quote, backslash
// or byte of a multi-byte character (each test finds whether any byte of the word matches).
constexpr bool plainWord(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    const std::uint64_t control = (w - ones * 0x20) & ~w;
    const std::uint64_t quotes = (quote - ones) & ~quote, backslashes = (backslash - ones) & ~backslash;
    return ((control | quotes | backslashes | w) & highs) == 0;
}

void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // One pass: runs that need no escape are copied whole, eight plain bytes at a time where it can;
    // the text is checked as UTF-8 only when it holds a byte beyond ASCII.
    bool beyondAscii = false;
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (plainWord(word)) {
                i += 8;
                continue;
            }
        }
        const auto u = static_cast<unsigned char>(s[i]);
        beyondAscii |= u >= 0x80;
        if (!needsEscape(u)) {
            ++i;
            continue;
        }
        out.append(s.data() + run, i - run);
        run = ++i;
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    // The text written so far is thrown away with the whole result when this refuses.
    if (beyondAscii && !isValidUtf8(s)) badSeal();
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// Byte order of valid UTF-8 is code-point order, which is UTF-16 code-unit order for every character
// up to U+FFFF; only a character beyond it (a four-byte sequence, lead byte 0xF0 or above) sorts
// differently, below U+E000..U+FFFF.
bool byteOrderIsUtf16Order(const SealJSON::Object& object) {
    for (const auto& entry : object)
        for (char c : entry.first)
            if (static_cast<unsigned char>(c) >= 0xF0) return false;
    return true;
}

void write(std::string& out, const SealJSON& v);

void writeMember(std::string& out, const SealJSON::Object::value_type& entry, bool first) {
    if (!first) out.push_back(',');
    writeString(out, entry.first);
    out.push_back(':');
    write(out, entry.second);
}

void write(std::string& out, const SealJSON& v) {
    std::visit(
        [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                if (x < -kMaxSafe || x > kMaxSafe) badSeal();
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, x).ptr;
                out.append(digits, static_cast<std::size_t>(end - digits));
            } else if constexpr (std::is_same_v<T, std::string>) {
                writeString(out, x);
            } else if constexpr (std::is_same_v<T, SealJSON::Array>) {
                out.push_back('[');
                for (std::size_t i = 0; i < x.size(); ++i) {
                    if (i > 0) out.push_back(',');
                    write(out, x[i]);
                }
                out.push_back(']');
            } else {
                out.push_back('{');
                if (byteOrderIsUtf16Order(x)) {
                    // The map's own order is the canonical one: no copy of the keys, no sort.
                    bool first = true;
                    for (const auto& entry : x) {
                        writeMember(out, entry, first);
                        first = false;
                    }
                } else {
                    for (const auto& entry : x)
                        if (!isValidUtf8(entry.first)) badSeal();
                    std::vector<std::pair<std::u16string, const SealJSON::Object::value_type*>> keys;
                    keys.reserve(x.size());
                    for (const auto& entry : x) keys.emplace_back(toUtf16(entry.first), &entry);
                    // char16_t compares as an unsigned 16-bit unit, and a prefix sorts first.
                    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                    for (std::size_t i = 0; i < keys.size(); ++i) writeMember(out, *keys[i].second, i == 0);
                }
                out.push_back('}');
            }
        },
        v.value);
}

std::optional<SealJSON> fromNumber(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kMaxSafeDouble) return std::nullopt;
    return SealJSON(static_cast<std::int64_t>(d));
}

std::optional<SealJSON> convert(const nlohmann::json& j, int depth) {
    if (depth > internal::kSealJSONMaxDepth) return std::nullopt;
    switch (j.type()) {
    case nlohmann::json::value_t::null: return SealJSON(nullptr);
    case nlohmann::json::value_t::boolean: return SealJSON(j.get<bool>());
    case nlohmann::json::value_t::number_integer: {
        const auto i = j.get<std::int64_t>();
        if (i < -kMaxSafe || i > kMaxSafe) return std::nullopt;
        return SealJSON(i);
    }
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kMaxSafe)) return std::nullopt;
        return SealJSON(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float: return fromNumber(j.get<double>());
    case nlohmann::json::value_t::string: return SealJSON(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        SealJSON::Array a;
        a.reserve(j.size());
        for (const auto& e : j) {
            auto v = convert(e, depth + 1);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return SealJSON(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        SealJSON::Object o;
        for (const auto& [k, e] : j.items()) {
            auto v = convert(e, depth + 1);
            if (!v) return std::nullopt;
            o.insert_or_assign(k, std::move(*v));
        }
        return SealJSON(std::move(o));
    }
    default: return std::nullopt;
    }
}

// Builds a SealJSON straight from the parser's events, with an explicit stack, so that neither a
// deep document nor a number that cannot be represented costs more than the depth limit allows.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<SealJSON> result;

    bool null() override { return add(SealJSON(nullptr)); }
    bool boolean(bool b) override { return add(SealJSON(b)); }
    bool number_integer(number_integer_t i) override {
        if (i < -kMaxSafe || i > kMaxSafe) return false;
        return add(SealJSON(static_cast<std::int64_t>(i)));
    }
    bool number_unsigned(number_unsigned_t u) override {
        if (u > static_cast<std::uint64_t>(kMaxSafe)) return false;
        return add(SealJSON(static_cast<std::int64_t>(u)));
    }
    bool number_float(number_float_t d, const string_t&) override {
        auto v = fromNumber(d);
        return v && add(std::move(*v));
    }
    bool string(string_t& s) override { return add(SealJSON(std::move(s))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(SealJSON(SealJSON::Object{})); }
    bool key(string_t& k) override {
        pendingKeys_.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(SealJSON(SealJSON::Array{})); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<SealJSON> stack_;
    std::vector<std::string> pendingKeys_;

    bool add(SealJSON v) {
        if (stack_.empty()) {
            result = std::move(v);
            return true;
        }
        auto& top = stack_.back().value;
        if (auto* a = std::get_if<SealJSON::Array>(&top))
            a->push_back(std::move(v));
        else
            std::get<SealJSON::Object>(top).insert_or_assign(pendingKeys_.back(), std::move(v));
        return true;
    }
    bool open(SealJSON container) {
        if (stack_.size() >= static_cast<std::size_t>(internal::kSealJSONMaxDepth)) return false;
        stack_.push_back(std::move(container));
        pendingKeys_.emplace_back();
        return true;
    }
    bool close() {
        SealJSON done = std::move(stack_.back());
        stack_.pop_back();
        pendingKeys_.pop_back();
        return add(std::move(done));
    }
};

}  // namespace

std::string canonicalJSON(const SealJSON& value) {
    std::string out;
    out.reserve(256);
    write(out, value);
    return out;
}

std::optional<SealJSON> SealJSON::fromNlohmannJSON(const nlohmann::json* parsed) {
    if (parsed == nullptr) return SealJSON(nullptr);
    return convert(*parsed, 0);
}

namespace internal {

std::optional<SealJSON> parseSealJSON(std::string_view text) {
    Builder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return std::nullopt;
    return std::move(builder.result);
}

}  // namespace internal
}  // namespace quillmere::crypto
