// EXPECT_THAT(callable, ThrowsCode(code)): the callable throws the library error that `code` belongs to,
// with that code. ThrowsCode(code, matcher) also asks the thrown error to match a gmock matcher of the
// error type (for example Property(&CoreError::keyPath, "links[2].kind")). Works for every error type
// that has a nested Code enum, code(), and the hidden friend errorTypeOf(Code) naming the type; a
// failure reports the code that was thrown, never an error's text.
#pragma once

#include <gmock/gmock.h>

#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace quillmere::test {

// The error type a code belongs to (found through the code's enclosing class).
template <class Code> using ErrorOfCode = decltype(errorTypeOf(std::declval<Code>()));

namespace detail {

template <class Code> void printCode(std::ostream& os, Code code) {
    if constexpr (requires { toString(code); })
        os << toString(code);
    else
        os << static_cast<long long>(static_cast<std::underlying_type_t<Code>>(code));
}

}  // namespace detail

template <class Code> class ThrowsCodeMatcher {
public:
    using is_gtest_matcher = void;

    using Error = ErrorOfCode<Code>;

    explicit ThrowsCodeMatcher(Code code) : code_(code) { }
    ThrowsCodeMatcher(Code code, ::testing::Matcher<const Error&> also) : code_(code), also_(std::move(also)) { }

    template <class F> bool MatchAndExplain(const F& callable, std::ostream* os) const {
        try {
            std::invoke(callable);
        } catch (const Error& e) {
            if (e.code() != code_) {
                if (os) {
                    *os << "which threw code ";
                    detail::printCode(*os, e.code());
                }
                return false;
            }
            if (!also_) return true;
            ::testing::StringMatchResultListener listener;
            if (also_->MatchAndExplain(e, &listener)) return true;
            if (os) *os << "which threw that code, but the error " << listener.str();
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
        if (also_) {
            *os << " and an error that ";
            also_->DescribeTo(os);
        }
    }
    void DescribeNegationTo(std::ostream* os) const {
        *os << "does not throw code ";
        detail::printCode(*os, code_);
        if (also_) {
            *os << " with an error that ";
            also_->DescribeTo(os);
        }
    }

private:
    Code code_;
    std::optional<::testing::Matcher<const Error&>> also_;
};

template <class Code>
requires std::is_enum_v<Code> ThrowsCodeMatcher<Code> ThrowsCode(Code code) { return ThrowsCodeMatcher<Code>(code); }

template <class Code, class M>
requires std::is_enum_v<Code> ThrowsCodeMatcher<Code> ThrowsCode(Code code, M&& errorMatcher) {
    using Error = ErrorOfCode<Code>;
    return ThrowsCodeMatcher<Code>(code, ::testing::SafeMatcherCast<const Error&>(std::forward<M>(errorMatcher)));
}

}  // namespace quillmere::test
