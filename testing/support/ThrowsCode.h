// EXPECT_THAT(callable, ThrowsCode(code)): the callable throws the library error that `code` belongs to,
// with that code. Works for every error type that has a nested Code enum, code(), and the hidden friend
// errorTypeOf(Code) naming the type; a failure reports the code that was thrown, never an error's text.
#pragma once

#include <gmock/gmock.h>

#include <exception>
#include <functional>
#include <ostream>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace quillmere::test {

// The error type a code belongs to (found through the code's enclosing class).
template <class Code>
using ErrorOfCode = decltype(errorTypeOf(std::declval<Code>()));

namespace detail {

template <class Code>
void printCode(std::ostream& os, Code code) {
    if constexpr (requires { toString(code); }) os << toString(code);
    else os << static_cast<long long>(static_cast<std::underlying_type_t<Code>>(code));
}

}  // namespace detail

template <class Code>
class ThrowsCodeMatcher {
public:
    using is_gtest_matcher = void;

    explicit ThrowsCodeMatcher(Code code) : code_(code) {}

    template <class F>
    bool MatchAndExplain(const F& callable, std::ostream* os) const {
        using Error = ErrorOfCode<Code>;
        try {
            std::invoke(callable);
        } catch (const Error& e) {
            if (e.code() == code_) return true;
            if (os) {
                *os << "which threw code ";
                detail::printCode(*os, e.code());
            }
            return false;
        } catch (const std::exception& e) {
            if (os) *os << "which threw another exception (" << typeid(e).name() << ")";
            return false;
        } catch (...) {
            if (os) *os << "which threw something that is not a std::exception";
            return false;
        }
        if (os) *os << "which threw nothing";
        return false;
    }

    void DescribeTo(std::ostream* os) const {
        *os << "throws code ";
        detail::printCode(*os, code_);
    }
    void DescribeNegationTo(std::ostream* os) const {
        *os << "does not throw code ";
        detail::printCode(*os, code_);
    }

private:
    Code code_;
};

template <class Code>
    requires std::is_enum_v<Code>
ThrowsCodeMatcher<Code> ThrowsCode(Code code) {
    return ThrowsCodeMatcher<Code>(code);
}

}  // namespace quillmere::test
