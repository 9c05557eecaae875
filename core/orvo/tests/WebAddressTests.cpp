/*
 * Checks that WebAddress::parse splits a text into its parts as written and refuses characters,
 * escapes and ports that an address cannot hold. Text without a scheme still reads, so a result
 * alone does not mean an absolute address.
 */
#include "core/orvo/WebAddress.h"

#include <gtest/gtest.h>

using namespace quillmere::core;

namespace {

TEST(WebAddress, PartsOfAnAbsoluteAddress) {
    // The first ? opens the query and the first # ends it; later ? characters are plain text in
    // the query and the fragment.
    const auto a = WebAddress::parse("HTTPS://user:pw@Example.com:8443/a/b%2Fc;p?q=1&r=/x?#frag/?");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "HTTPS://user:pw@Example.com:8443/a/b%2Fc;p?q=1&r=/x?#frag/?");
    EXPECT_EQ(a->scheme, "HTTPS");
    EXPECT_EQ(a->userinfo, "user:pw");
    EXPECT_EQ(a->host, "Example.com");
    EXPECT_EQ(a->port, "8443");
    EXPECT_EQ(a->path, "/a/b%2Fc;p");
    EXPECT_EQ(a->query, "q=1&r=/x?");
    EXPECT_EQ(a->fragment, "frag/?");
}

TEST(WebAddress, Table) {
    struct Case {
        std::string text;
        bool reads;
        // No host and an empty host differ: the mailto row has none, the file row has an empty
        // one.
        std::optional<std::string> host;
    } cases[] = {
        {"https://example.com", true, "example.com"},
        {"http://[2001:db8::1]:80/x", true, "[2001:db8::1]"},
        {"mailto:a@example.com", true, std::nullopt},
        {"file:///etc/hosts", true, ""},
        {"example.com/path", true, std::nullopt},
        {"https://exa mple.com", false, std::nullopt},
        {"https://example.com/caf\xC3\xA9", false, std::nullopt},
        {"https://example.com/%zz", false, std::nullopt},
        {"https://example.com/%4", false, std::nullopt},
        {"https://example.com:80a/", false, std::nullopt},
        {"1http://x", false, std::nullopt},
        {"https://exa<mple.com", false, std::nullopt},
        {"https://example.com/a#b#c", false, std::nullopt},
        {"https://[::1/", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto a = WebAddress::parse(c.text);
        EXPECT_EQ(a.has_value(), c.reads) << c.text;
        if (a) {
            EXPECT_EQ(a->host, c.host) << c.text;
            EXPECT_EQ(a->text, c.text);
        }
    }
}

}  // namespace
