#pragma once
// The state of a check as the views show it.

#include <string>
#include <utility>
#include <variant>

namespace quillmere::host {

// The state of one provider check or of the tools catalog check.
struct CheckState {
    struct Ok {
        std::string text;
        bool operator==(const Ok&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    std::variant<Checking, Ok, Failed> value;

    static CheckState ok(std::string text) { return {Ok{std::move(text)}}; }
    static CheckState failed(std::string text) { return {Failed{std::move(text)}}; }
    static CheckState checking() { return {Checking{}}; }
    bool isChecking() const { return std::holds_alternative<Checking>(value); }
    bool operator==(const CheckState&) const = default;
};

}  // namespace quillmere::host
