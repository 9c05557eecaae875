// The matcher every library's tests use for their typed errors must also fail when it should.
#include "crypto/CryptoError.h"

#include "testing/support/ThrowsCode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace quillmere::crypto {
namespace {

using quillmere::test::ThrowsCode;
using Code = CryptoError::Code;

using Callable = std::function<void()>;

// The matcher runs the callable itself and judges what comes out, so the throwing code is handed
// over unrun.
TEST(ThrowsCode, MatchesOnlyTheThrownCode) {
    const Callable badPath = [] { throw CryptoError(Code::badPath); };
    EXPECT_THAT(badPath, ThrowsCode(Code::badPath));

    struct Case {
        const char* what;
        Callable f;
        const char* explained;
    };
    // One row for each way to refuse: the right type with the wrong code, no throw, a different
    // std::exception, and a thrown int that a handler for std::exception would not catch.
    const std::vector<Case> refused = {
        {"another code", badPath, "which threw code bad-path"},
        {"nothing thrown", [] {}, "which threw nothing"},
        {"another exception", [] { throw std::runtime_error("x"); }, "which threw another exception"},
        {"not an exception", [] { throw 1; }, "which threw something that is not a std::exception"},
    };
    // Fixing the argument type gives a matcher object whose MatchAndExplain can be called
    // directly, so the refusal and its explanation are both checked without failing this test.
    const ::testing::Matcher<Callable> authFailed = ThrowsCode(Code::authFailed);
    for (const Case& c : refused) {
        ::testing::StringMatchResultListener listener;
        EXPECT_FALSE(authFailed.MatchAndExplain(c.f, &listener)) << c.what;
        EXPECT_THAT(listener.str(), ::testing::HasSubstr(c.explained)) << c.what;
    }
}

TEST(ThrowsCode, AlsoAsksTheErrorToMatch) {
    const Callable badPath = [] { throw CryptoError(Code::badPath); };
    EXPECT_THAT(badPath, ThrowsCode(Code::badPath, ::testing::Property(&CryptoError::rawValue, "bad-path")));
    // The code is right here, so only the inner matcher on the raw value can cause the refusal.
    const ::testing::Matcher<Callable> wrongRaw =
        ThrowsCode(Code::badPath, ::testing::Property(&CryptoError::rawValue, "other"));
    EXPECT_FALSE(wrongRaw.Matches(badPath));
}

}  // namespace
}  // namespace quillmere::crypto
