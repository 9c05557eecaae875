#include "core/chat/SignInFailure.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere::core {
namespace {

TEST(SignInFailure, Messages) {
    EXPECT_EQ(SignInFailure::message(PlainSignInError{"  That code has expired.\n"}), "That code has expired.");
    EXPECT_EQ(SignInFailure::message(PlainSignInError{" \n "}), "Could not sign in. Try again.");
    EXPECT_EQ(SignInFailure::message(NetworkSignInError{-1009, "offline"}),
        "Could not reach Quillmere. Check your connection and try again.");
    EXPECT_EQ(SignInFailure::message(NetworkSignInError{-1001, "timed out"}), SignInFailure::offline);
    EXPECT_EQ(SignInFailure::message(OtherSignInError{"FIRAuthErrorDomain", 17011, "no user"}), SignInFailure::generic);
}

TEST(SignInFailure, DescribeLogsOneRedactedLine) {
    std::vector<std::string> lines;
    const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
    const std::string key = "AIzaSyD-0123456789abcdefghijklmnopqrstu";
    const std::string message = SignInFailure::describe(
        NetworkSignInError{-1001,
            "The request timed out. URL: https://identitytoolkit.example.com/v1/accounts:signInWithCustomToken?key=" +
                key},
        "pairing", sink);
    EXPECT_EQ(message, SignInFailure::offline);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
        "[sign-in] pairing failed: NSURLErrorDomain -1001 The request timed out. URL: "
        "https://identitytoolkit.example.com/v1/accounts:signInWithCustomToken");

    const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEyMzQ1Njc4OTAifQ.c2lnbmF0dXJlLXNpZ25hdHVyZQ";
    SignInFailure::describe(
        OtherSignInError{"HostAPI", 401, "invalid token " + token + "\n{\"body\":\"secret\"}"}, "refresh", sink);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find(token.substr(0, 20)), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("body"), std::string::npos);
    EXPECT_TRUE(lines[1].starts_with("[sign-in] refresh failed: HostAPI 401 invalid token ")) << lines[1];

    SignInFailure::describe(OtherSignInError{"Auth", 3, "Bearer abc.def password=hunter2"}, "start", sink);
    EXPECT_EQ(lines[2], "[sign-in] start failed: Auth 3 Bearer [redacted] password=[redacted]");
    // No sink: the message alone.
    EXPECT_EQ(SignInFailure::describe(PlainSignInError{"Nope"}, "x", nullptr), "Nope");
}

}  // namespace
}  // namespace quillmere::core
