#pragma once
// The wire reader's events kept as one flat list (a tape), so records decode straight from what the
// parser saw instead of from a JSONValue tree of maps built first and torn down after. The tape is
// read with exactly readWireJSON's rules and errors; its texts are moved out as they are decoded, so
// each value on it is meant to be read once.
#include "core/documents/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core::wire {

struct TapeToken {
    // The first six in JSONValue::Kind's order; a key precedes each member's value inside an object.
    enum class Type : std::uint8_t { string, number, boolean, array, object, null, key };

    Type type = Type::null;
    // One past the last token of this value: the next sibling's index.
    std::size_t end = 0;
    union {
        double number;
        bool boolean;
        std::size_t count;  // elements of an array, members of an object
    };
    std::string text;  // a string's value or a key

    TapeToken() : number(0) { }
};

class Tape;

// One value on a tape. Cheap to copy; valid while its tape lives.
class Node {
public:
    Node(Tape& tape, std::size_t at) noexcept : tape_(&tape), at_(at) { }

    JSONValue::Kind kind() const noexcept { return static_cast<JSONValue::Kind>(token().type); }
    bool isNull() const noexcept { return token().type == TapeToken::Type::null; }
    bool isArray() const noexcept { return token().type == TapeToken::Type::array; }
    bool isObject() const noexcept { return token().type == TapeToken::Type::object; }
    // The text of a string value, which the caller may move from; nullptr for any other case.
    std::string* string() const noexcept {
        TapeToken& t = token();
        return t.type == TapeToken::Type::string ? &t.text : nullptr;
    }
    const double* number() const noexcept {
        const TapeToken& t = token();
        return t.type == TapeToken::Type::number ? &t.number : nullptr;
    }
    const bool* boolean() const noexcept {
        const TapeToken& t = token();
        return t.type == TapeToken::Type::boolean ? &t.boolean : nullptr;
    }
    // Elements of an array, members of an object; 0 for anything else.
    std::size_t size() const noexcept {
        const TapeToken& t = token();
        return t.type == TapeToken::Type::array || t.type == TapeToken::Type::object ? t.count : 0;
    }

    // Calls f(Node) for each element of an array, in order.
    template <class F> void elements(F&& f) const;
    // Calls f(std::string_view key, Node value) for each member of an object, in document order
    // (a repeated key comes as often as it was written).
    template <class F> void members(F&& f) const;

    // The value as a JSONValue, equal to what readWireJSON gives for the same text; moves its texts
    // out of the tape.
    JSONValue take() const;

    Tape& tape() const noexcept { return *tape_; }
    std::size_t index() const noexcept { return at_; }

private:
    TapeToken& token() const noexcept;

    Tape* tape_;
    std::size_t at_;
};

class Tape {
public:
    // Told each element of an outermost array as soon as it has been read; the element's tokens are
    // dropped after the call, so a long array never sits on the tape whole. Must not throw.
    class ElementSink {
    public:
        virtual void element(Node value, std::size_t index) noexcept = 0;

    protected:
        ~ElementSink() = default;
    };

    // Reads one JSON value by readWireJSON's rules; throws the same CoreError(invalidJSON) it would.
    // With a sink and an outermost array, the elements go to the sink and the tape keeps only the
    // (then empty) array; streamed() says whether that happened.
    static Tape read(std::string_view bytes, ElementSink* sink = nullptr);

    Node root() noexcept { return Node(*this, 0); }
    bool streamed() const noexcept { return streamed_; }

    std::vector<TapeToken> tokens;

private:
    bool streamed_ = false;
    friend class TapeBuilder;
};

inline TapeToken& Node::token() const noexcept { return tape_->tokens[at_]; }

template <class F> void Node::elements(F&& f) const {
    if (!isArray()) return;
    const std::size_t end = token().end;
    for (std::size_t i = at_ + 1; i < end; i = tape_->tokens[i].end) f(Node(*tape_, i));
}

template <class F> void Node::members(F&& f) const {
    if (!isObject()) return;
    const std::size_t end = token().end;
    for (std::size_t i = at_ + 1; i < end; i = tape_->tokens[i + 1].end)
        f(std::string_view(tape_->tokens[i].text), Node(*tape_, i + 1));
}

}  // namespace quillmere::core::wire
