/*
 * Turns JSON text into values and values back into text. One strict parse feeds either a builder
 * that makes a tree or one that appends tokens to a flat tape and can hand the elements of an
 * outermost array to a sink as they end. Both builders refuse input by leaving an error text and
 * returning false, which parseInto turns into a CoreError. The writer recurses over a value and
 * keeps the path to it for its errors. isWireWritable applies the writer's depth, UTF-8 and
 * finite-number rules separately, so a change to one has to be made in the other.
 */
#include "core/documents/JSONValue.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/WireTape.h"
#include "crypto/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quillmere::core {

std::optional<double> JSONValue::doubleValue() const noexcept {
    if (const double* d = std::get_if<double>(&storage_)) return *d;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const noexcept {
    if (const bool* b = std::get_if<bool>(&storage_)) return *b;
    return std::nullopt;
}

// Cuts a fraction instead of refusing it. A caller that must tell 3 from 3.9 has to call toInt64
// with the exact rounding. A number such as 1e300 gives nothing.
std::optional<std::int64_t> JSONValue::intValue() const noexcept {
    if (const double* d = std::get_if<double>(&storage_)) return toInt64(*d, IntRounding::towardZero);
    return std::nullopt;
}

// Returns null both when this is no object and when the key is missing. A member whose value is
// JSON null gives a real pointer, so the two cases can be told apart.
const JSONValue* JSONValue::find(std::string_view key) const noexcept {
    const JSONObject* object = objectValue();
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

bool operator==(const JSONValue& a, const JSONValue& b) noexcept {
    // The kinds must match before the visit: std::get throws on another alternative, and a throw
    // out of this noexcept function would end the program.
    if (a.storage_.index() != b.storage_.index()) return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b.storage_);
            if constexpr (std::is_same_v<T, std::monostate>)
                return true;
            else
                return left == right;
        },
        a.storage_);
}

std::string_view toString(JSONValue::Kind kind) {
    switch (kind) {
    case JSONValue::Kind::string: return "string";
    case JSONValue::Kind::number: return "number";
    case JSONValue::Kind::boolean: return "bool";
    case JSONValue::Kind::array: return "array";
    case JSONValue::Kind::object: return "object";
    case JSONValue::Kind::null: return "null";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Reading: nlohmann's tokenizer and grammar (iterative, strict RFC 8259, UTF-8 checked) drive a
// handler that builds JSONValue directly, so no intermediate tree is made.

namespace {

// nestsTooDeep recognises this refusal by its whole text, so both builders have to report it
// through this constant.
const std::string kTooDeep = "JSON nests deeper than " + std::to_string(kMaxJSONDepth) + " levels";

// Each callback returns true to go on; false stops the parse at once.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    JSONValue root;
    std::string error;

    bool null() override { return put(JSONValue()); }
    bool boolean(bool v) override { return put(JSONValue(v)); }
    // Integers become doubles too, so those beyond 2^53 may lose their last digits:
    // 9007199254740993 is stored as 9007199254740992.
    bool number_integer(number_integer_t v) override { return put(JSONValue(static_cast<double>(v))); }
    bool number_unsigned(number_unsigned_t v) override { return put(JSONValue(static_cast<double>(v))); }
    bool number_float(number_float_t v, const string_t&) override { return put(JSONValue(v)); }
    bool string(string_t& v) override { return put(JSONValue(std::move(v))); }
    bool binary(binary_t&) override {
        error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(JSONValue(JSONObject{})); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        // Nothing is left to store: the container was put into its parent when it opened and was
        // filled there.
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(JSONValue(JSONArray{})); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        // The parser counts bytes from 1; taking one off gives an offset from 0, like the NUL
        // check in parseInto. A text that is already set is kept.
        if (error.empty()) error = "malformed JSON at byte " + std::to_string(position > 0 ? position - 1 : 0);
        return false;
    }

private:
    // The containers still open, outermost first. Pointers stay valid: a parent only grows after
    // the child on top of it has been closed.
    std::vector<JSONValue*> stack_;
    // One key is enough for nested objects: in {"a":{"b":1}} the inner object is stored under "a"
    // as it opens, before "b" arrives and overwrites this.
    std::string key_;

    // Moves v to its final place and returns its address there, which open() keeps for the
    // children. For {"a":[1]} the object becomes root, the array goes into it under "a", and 1 is
    // appended to that array.
    JSONValue* place(JSONValue&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        JSONValue* top = stack_.back();
        if (JSONArray* array = top->arrayValue()) {
            array->push_back(std::move(v));
            return &array->back();
        }
        // Needs no null check: only open() pushes onto the stack, and it is given nothing but
        // arrays and objects.
        JSONObject* object = top->objectValue();
        // A repeated key overwrites the earlier member, so {"a":1,"a":2} gives 2.
        auto [it, inserted] = object->insert_or_assign(std::move(key_), std::move(v));
        (void)inserted;
        return &it->second;
    }
    bool put(JSONValue&& v) {
        place(std::move(v));
        return true;
    }
    bool open(JSONValue&& container) {
        // The stack does not yet hold the new container, so exactly kMaxJSONDepth levels are
        // accepted and the next one is refused.
        if (stack_.size() >= kMaxJSONDepth) {
            error = std::string(kTooDeep);
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
};

}  // namespace

namespace {

// Runs one strict parse of `bytes` into `handler`, throwing CoreError(invalidJSON) for what it refuses.
template <class Handler> void parseInto(std::string_view bytes, Handler& handler) {
    // The tokenizer takes a NUL byte for the end of input; no well-formed JSON holds a raw NUL.
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos)
        throw CoreError(CoreError::Code::invalidJSON, "", "malformed JSON at byte " + std::to_string(nul));
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &handler, nlohmann::json::input_format_t::json,
            /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        // Callers see the parser's own exceptions as the same CoreError as a refused event.
        // Exceptions of other types, such as one a sink throws, pass through.
        ok = false;
    }
    if (!ok)
        throw CoreError(CoreError::Code::invalidJSON, "", handler.error.empty() ? "malformed JSON" : handler.error);
}

}  // namespace

JSONValue readWireJSON(std::string_view bytes) {
    Builder builder;
    parseInto(bytes, builder);
    // A member is not moved implicitly on return; without std::move the whole tree would be
    // copied.
    return std::move(builder.root);
}

// ---------------------------------------------------------------------------------------------
// Reading onto a tape: the same parse and the same refusals as readWireJSON, each event appended to
// a flat list instead of placed in a tree.

namespace wire {

// Each token's end is the index just past everything it holds, which lets a reader skip a value in
// one step. {"a":[1,2]} gives object (end 5, count 1), key (end 2), array (end 5, count 2), then
// the numbers with ends 4 and 5.
class TapeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    TapeBuilder(Tape& tape, Tape::ElementSink* sink) : tape_(tape), tokens_(tape.tokens), sink_(sink) { }

    std::string error;

    bool null() override { return scalar(TapeToken::Type::null); }
    bool boolean(bool v) override {
        TapeToken& t = push(TapeToken::Type::boolean);
        t.boolean = v;
        return closeScalar();
    }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    // Copied rather than moved: the tokenizer keeps its buffer's room for the next text.
    bool string(string_t& v) override {
        push(TapeToken::Type::string).text = v;
        return closeScalar();
    }
    bool binary(binary_t&) override {
        error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(TapeToken::Type::object); }
    bool key(string_t& k) override {
        // A key is no member by itself: its value, which follows, is counted.
        TapeToken& t = tokens_.emplace_back();
        t.type = TapeToken::Type::key;
        t.end = tokens_.size();
        t.text = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(TapeToken::Type::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        if (error.empty()) error = "malformed JSON at byte " + std::to_string(position > 0 ? position - 1 : 0);
        return false;
    }

private:
    Tape& tape_;
    std::vector<TapeToken>& tokens_;
    Tape::ElementSink* sink_;
    // The containers still open, outermost first, by token index.
    std::vector<std::size_t> open_;
    std::size_t streamedElements_ = 0;

    // Counts the new value in the innermost open container. The returned reference holds only
    // until the next token is appended, since the vector may then reallocate.
    TapeToken& push(TapeToken::Type type) {
        if (!open_.empty()) ++tokens_[open_.back()].count;
        TapeToken& t = tokens_.emplace_back();
        t.type = type;
        return t;
    }
    bool number(double v) {
        push(TapeToken::Type::number).number = v;
        return closeScalar();
    }
    bool scalar(TapeToken::Type type) {
        push(type);
        return closeScalar();
    }
    bool closeScalar() {
        // The value must be written into the token before this runs, because finished() may hand
        // the token to the sink and drop it.
        tokens_.back().end = tokens_.size();
        finished();
        return true;
    }
    bool open(TapeToken::Type type) {
        if (open_.size() >= kMaxJSONDepth) {
            error = std::string(kTooDeep);
            return false;
        }
        // push comes before the container is added to open_; the other way round it would count
        // itself as its own member.
        push(type).count = 0;
        open_.push_back(tokens_.size() - 1);
        // Streaming starts only for an outermost array. With any other outermost value the sink is
        // never called and the whole document stays on the tape.
        if (sink_ && open_.size() == 1 && type == TapeToken::Type::array) tape_.streamed_ = true;
        return true;
    }
    bool close() {
        // The end is set and the container popped before finished(), so the sink gets a complete
        // element and the depth test there sees the parent's level.
        tokens_[open_.back()].end = tokens_.size();
        open_.pop_back();
        finished();
        return true;
    }
    // A value just ended; an element of a streamed outermost array goes to the sink and off the tape.
    void finished() {
        // In [7,[8]] the 7 ends with one container open and is sent as element 0. The 8 ends with
        // two open and waits; closing the inner array leaves one, and that array is sent as
        // element 1. When the outer array closes none is open, so it is not sent.
        if (!tape_.streamed_ || open_.size() != 1) return;
        // The outer array is token 0, so the element starts at token 1. The node is good only
        // during this call, as the next line drops its tokens. The array token stays, with its
        // count still growing.
        sink_->element(Node(tape_, 1), streamedElements_++);
        tokens_.resize(1);
    }
};

// With a sink, elements are delivered before the rest of the text has been parsed. A later syntax
// error still throws, so the sink may already have received elements of a document that is
// refused.
Tape Tape::read(std::string_view bytes, ElementSink* sink) {
    Tape tape;
    // A small document's tokens in one allocation: about one per 16 bytes of text, up to a bound
    // that keeps a large or streamed text from reserving what it may not use.
    if (!sink) tape.tokens.reserve(std::min<std::size_t>(bytes.size() / 16 + 1, 4096));
    TapeBuilder builder(tape, sink);
    parseInto(bytes, builder);
    return tape;
}

// Moves the texts out of the tape although the method is const, so a value should be taken only
// once. Ends and counts are left as they were, and the walk can go on.
JSONValue Node::take() const {
    TapeToken& t = token();
    switch (t.type) {
    case TapeToken::Type::string: return JSONValue(std::move(t.text));
    case TapeToken::Type::number: return JSONValue(t.number);
    case TapeToken::Type::boolean: return JSONValue(t.boolean);
    case TapeToken::Type::null:
    case TapeToken::Type::key: return JSONValue();
    case TapeToken::Type::array: {
        JSONArray array;
        array.reserve(t.count);
        elements([&](Node element) { array.push_back(element.take()); });
        return JSONValue(std::move(array));
    }
    case TapeToken::Type::object: {
        // i stands on a key and i + 1 on its value, whose end is the next key. For {"a":[1,2]}
        // that is key 1 and value 2; the value ends at 5, the object's own end, and the loop
        // stops.
        JSONObject object;
        // A repeated key keeps its last value, as the tree reader does.
        for (std::size_t i = at_ + 1; i < t.end; i = tape_->tokens[i + 1].end)
            object.insert_or_assign(std::move(tape_->tokens[i].text), Node(*tape_, i + 1).take());
        return JSONValue(std::move(object));
    }
    }
    return JSONValue();
}

}  // namespace wire

// The writer's own depth failure has the code encodingFailed and does not match here.
bool nestsTooDeep(const CoreError& error) {
    return error.code() == CoreError::Code::invalidJSON && error.description() == kTooDeep;
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace {

class Writer {
public:
    std::string out;

    void value(const JSONValue& v) {
        switch (v.kind()) {
        case JSONValue::Kind::string: string(*v.stringValue()); break;
        case JSONValue::Kind::number: number(*v.doubleValue()); break;
        case JSONValue::Kind::boolean: out += *v.boolValue() ? "true" : "false"; break;
        case JSONValue::Kind::null: out += "null"; break;
        case JSONValue::Kind::array: {
            enter();
            out += '[';
            const JSONArray& array = *v.arrayValue();
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i) out += ',';
                // Added before the element is written, so that a failure anywhere inside it can
                // name its place.
                path_.push_back(Segment{{}, i, false});
                value(array[i]);
                path_.pop_back();
            }
            out += ']';
            --depth_;
            break;
        }
        case JSONValue::Kind::object: {
            enter();
            out += '{';
            bool first = true;
            for (const auto& [key, member] : *v.objectValue()) {
                if (!first) out += ',';
                first = false;
                // Added before the key itself is written, so a key with bad UTF-8 is reported
                // under its own path. The segment only views the key, which the object being
                // written keeps alive.
                path_.push_back(Segment{key, 0, true});
                string(key);
                out += ':';
                value(member);
                path_.pop_back();
            }
            out += '}';
            --depth_;
            break;
        }
        }
    }

private:
    // Either an object key or an array index; isKey tells which of the two counts.
    struct Segment {
        std::string_view key;
        std::size_t index;
        bool isKey;
    };
    std::vector<Segment> path_;
    std::size_t depth_ = 0;

    // Joins the path into a readable place: key items, index 2 and key name give items[2].name.
    // For a failure in the outermost value itself the place is empty.
    [[noreturn]] void fail(std::string description) const {
        std::string where;
        for (const Segment& s : path_) {
            if (s.isKey) {
                if (!where.empty()) where += '.';
                where += s.key;
            } else {
                where += '[' + std::to_string(s.index) + ']';
            }
        }
        throw CoreError(CoreError::Code::encodingFailed, where, std::move(description));
    }

    void enter() {
        // Raised before the test, so kMaxJSONDepth levels pass, the same limit the readers keep.
        // It also bounds the recursion of value().
        if (++depth_ > kMaxJSONDepth) fail("value nests deeper than " + std::to_string(kMaxJSONDepth) + " levels");
    }

    void number(double x) {
        // The shortest form of a double takes at most 24 characters, so to_chars has room and its
        // error code is not looked at.
        char buffer[32];
        // 3.0 is written as 3. Negative zero also takes this path and comes out as 0, without its
        // sign.
        if (isSafeWholeNumber(x)) {
            auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(x));
            out.append(buffer, r.ptr);
            return;
        }
        if (!std::isfinite(x)) fail("NaN and infinite numbers cannot be written as JSON");
        // Shortest form that reads back to the same double; a whole number keeps a fraction mark so
        // the text shows it is floating point (9007199254740992.0).
        auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
        std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
        out += text;
        if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
    }

    void string(std::string_view s) {
        // Checked here because appendJSONString copies bytes from 0x80 up as they are.
        if (!crypto::isValidUtf8(s)) fail("text is not well-formed UTF-8");
        appendJSONString(out, s, false);
    }
};

}  // namespace

void appendJSONString(std::string& out, std::string_view s, bool escapeSlash) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the stretch not yet copied. For a"b the quote at 1 first flushes a, then writes the
    // escape and sets run to 2; the append after the loop adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because a plain char may be signed, and UTF-8 bytes would then be negative and
        // pass for control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

namespace {

// `depth` counts the arrays and objects that hold the value; one past the limit is refused as the
// writer refuses it, before anything deeper is looked at.
bool writableAt(const JSONValue& value, std::size_t depth) noexcept;

// Separate from writableAt so that a bare JSONObject can be checked without first being copied
// into a JSONValue. The object itself counts as one level, hence depth + 1.
bool writableObject(const JSONObject& object, std::size_t depth) noexcept {
    if (depth + 1 > kMaxJSONDepth) return false;
    for (const auto& [key, member] : object)
        if (!crypto::isValidUtf8(key) || !writableAt(member, depth + 1)) return false;
    return true;
}

bool writableAt(const JSONValue& value, std::size_t depth) noexcept {
    switch (value.kind()) {
    case JSONValue::Kind::string: return crypto::isValidUtf8(*value.stringValue());
    case JSONValue::Kind::number: return std::isfinite(*value.doubleValue());
    case JSONValue::Kind::boolean:
    case JSONValue::Kind::null: return true;
    case JSONValue::Kind::array:
        if (depth + 1 > kMaxJSONDepth) return false;
        for (const JSONValue& element : *value.arrayValue())
            if (!writableAt(element, depth + 1)) return false;
        return true;
    case JSONValue::Kind::object: return writableObject(*value.objectValue(), depth);
    }
    return false;
}

}  // namespace

// Answers ahead of time whether writeWireJSON would refuse the value, without building text or
// throwing, but also without saying where the trouble is.
bool isWireWritable(const JSONValue& value) noexcept { return writableAt(value, 0); }
bool isWireWritable(const JSONObject& object) noexcept { return writableObject(object, 0); }

std::string writeWireJSON(const JSONValue& value) {
    Writer writer;
    writer.value(value);
    return std::move(writer.out);
}

}  // namespace quillmere::core
