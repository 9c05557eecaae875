/*
 * Pins down the behaviour of the SharedLink functions with literal inputs and exact expected
 * results. The tests follow a link's way in: recognizing and normalizing a URL, choosing among
 * candidates, finding one in running text, then reading titles, site names and oEmbed endpoints
 * from a page's HTML. The last ones check that pattern matching gives up on costly input and which
 * addresses count as public. The tests share no state and can run in any order.
 */
#include "core/share-delivery/SharedLink.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

// A bare host gains https, but a name without a dot is refused unless it is localhost. In
// "localhost:8080" the part before the colon is a host, not a scheme, while mailto and ftp are
// real schemes and give none. Given schemes and letter case are kept, outer white space is
// trimmed, and inner spaces or angle brackets refuse the text.
TEST(SharedLinkTest, Normalize) {
    struct Case {
        const char* text;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"localhost:8080", "https://localhost:8080"},
        {"intranet", std::nullopt},
        {"mailto:a@b.c", std::nullopt},
        {"ftp://x.org", std::nullopt},
        {"HTTPS://Ex.com/A", "HTTPS://Ex.com/A"},
        {"example.com", "https://example.com"},
        {"  https://x.org/a?b=c#d \n", "https://x.org/a?b=c#d"},
        {"x.org:8080/p", "https://x.org:8080/p"},
        {"localhost", "https://localhost"},
        {"a b.com", std::nullopt},
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https://x.org/<script>", std::nullopt},
        {"http://[::1]:80/", "http://[::1]:80/"},
    };
    // The input is streamed into the message because a failure in the loop would not otherwise
    // show which case it was.
    for (const auto& c : cases) EXPECT_EQ(SharedLink::normalize(c.text), c.url) << c.text;
}

TEST(SharedLinkTest, BareBestAndAmp) {
    EXPECT_FALSE(SharedLink::isBareURL(" \n"));
    EXPECT_FALSE(SharedLink::isBareURL("read https://x.org now"));
    EXPECT_TRUE(SharedLink::isBareURL("  https://x.org  "));
    // A plain page wins over its AMP form even when it comes later in the list.
    EXPECT_EQ(SharedLink::best({"https://x.org/amp/story", "https://x.org/story"}), "https://x.org/story");
    // Both candidates are AMP links, so the first one stands.
    EXPECT_EQ(SharedLink::best({"https://amp.x.org/a", "https://x.org/a?amp=1"}), "https://amp.x.org/a");
    // Candidates are normalized before the choice: "x.org" comes back with its scheme, and "no" is
    // passed over.
    EXPECT_EQ(SharedLink::best({"x.org", " x.org ", "no"}), "https://x.org");
    EXPECT_EQ(SharedLink::best({"no", ""}), std::nullopt);
    // The AMP mark may be a host label, the AMP project's CDN, a whole path segment in either
    // case, or a query parameter.
    for (const char* amp : {"https://amp.x.org/", "https://x-org.cdn.ampproject.org/c/x.org", "https://x.org/amp",
             "https://x.org/a/AMP/", "https://x.org/amp/b", "https://x.org/a?amp", "https://x.org/a?hs_amp=true",
             "https://x.org/a?outputType=AMP"})
        EXPECT_TRUE(SharedLink::isAmp(amp)) << amp;
    // The letters "amp" inside a longer word do not count, as in "ample" and in "example.org"
    // itself.
    for (const char* plain : {"https://x.org/ample", "https://x.org/a?outputtype=html", "https://example.org/", "::"})
        EXPECT_FALSE(SharedLink::isAmp(plain)) << plain;
}

TEST(SharedLinkTest, FirstURLInText) {
    // A www name without a scheme gets http here, whereas normalize gives a bare host https. The
    // full stop ending the sentence is not part of the link.
    EXPECT_EQ(SharedLink::firstURL("see www.example.com/x. ok"), "http://www.example.com/x");
    EXPECT_EQ(SharedLink::firstURL("read example.org today"), "http://example.org");
    // Closing brackets are balanced: the one matching "(b" stays in the URL, the one closing the
    // sentence's own bracket is dropped with the comma.
    EXPECT_EQ(SharedLink::firstURL("(https://x.org/a_(b)), more"), "https://x.org/a_(b)");
    EXPECT_EQ(SharedLink::firstURL("ftp://x.org then HTTPS://Y.org"), "HTTPS://Y.org");
    // A file name and the domain of a mail address look like hosts but must not become links.
    EXPECT_EQ(SharedLink::firstURL("open file.txt or mail a@b.com"), std::nullopt);
    EXPECT_EQ(SharedLink::firstURL("no link here"), std::nullopt);
}

TEST(SharedLinkTest, Entities) {
    // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and not "<". D800 is a surrogate and
    // no character of its own, so its entity stays as written, as does one without a semicolon.
    EXPECT_EQ(SharedLink::decodeEntities("&#x1F600;&#xD800;&amp;lt;&nbsp"), "\xF0\x9F\x98\x80&#xD800;&lt;&nbsp");
    // 1114112 is 0x110000, one past the last Unicode code point. 4294967296 is 2^32, which would
    // wrap to zero in a 32-bit value; both stay as text.
    EXPECT_EQ(SharedLink::decodeEntities("&#X41;&#65;&#x;&#1114112;&#4294967296;"), "AA&#x;&#1114112;&#4294967296;");
    EXPECT_EQ(SharedLink::decodeEntities("&unknown;&abcdefghi;&AMP;&eacute;"), "&unknown;&abcdefghi;&\xC3\xA9");
    EXPECT_EQ(SharedLink::decodeEntities("a & b; c"), "a & b; c");
    EXPECT_EQ(SharedLink::cleanTitle(std::string("  A \n\tB&amp;C ")), "A B&C");
    // A non-breaking space counts as white space, so this title is blank and gives none.
    EXPECT_EQ(SharedLink::cleanTitle(std::string(" &nbsp; ")), std::nullopt);
    EXPECT_EQ(SharedLink::cleanTitle(std::string(300, 'x')), std::string(200, 'x'));
    EXPECT_EQ(SharedLink::cleanTitle(std::nullopt), std::nullopt);
}

TEST(SharedLinkTest, TitlesFromHTML) {
    EXPECT_EQ(SharedLink::title("<TITLE lang=en> Hello\n world </title>"), "Hello world");
    // A blank title element does not end the search; the Open Graph title is tried next.
    EXPECT_EQ(SharedLink::title("<title> </title><meta property=\"og:title\" content=\"From OG\">"), "From OG");
    // Attribute order and quote style vary between pages, so content before name in single quotes
    // must match too.
    EXPECT_EQ(SharedLink::title("<meta content='Tw' name='twitter:title'>"), "Tw");
    EXPECT_EQ(SharedLink::title("<p>nothing</p>"), std::nullopt);
    EXPECT_EQ(SharedLink::siteName("<meta property=\"og:site_name\" content=\"Planet &amp; Co\">"), "Planet & Co");
    const std::string planet = "<meta property=\"og:site_name\" content=\"The Planet\">";
    EXPECT_TRUE(SharedLink::isSiteNameOnly(" the planet\t", "https://x.org", planet));
    EXPECT_FALSE(
        SharedLink::isSiteNameOnly("Planet", "https://x.org", planet));  // a different site name, then the host
    // No site name is in the page, so the host decides: "The Daily Planet" matches "dailyplanet"
    // despite the spaces, the capitals and the leading article.
    EXPECT_TRUE(SharedLink::isSiteNameOnly("The Daily Planet", "https://www.dailyplanet.com/a", "<p>"));
    EXPECT_TRUE(SharedLink::isSiteNameOnly("Planet", "https://planet.org/a", "<p>"));
    EXPECT_FALSE(SharedLink::isSiteNameOnly("A story", "https://planet.org/a", "<p>"));
}

TEST(SharedLinkTest, OEmbedEndpoints) {
    // The href is HTML text, so "&amp;" has to be decoded before the endpoint can be used.
    EXPECT_EQ(SharedLink::oEmbedEndpoint("https://x.org/a",
                  std::string("<link rel=alternate type=\"application/json+oembed\" "
                              "href=\"https://x.org/oembed?u=1&amp;f=json\">")),
        "https://x.org/oembed?u=1&f=json");
    // A relative href is not taken, so the built-in YouTube endpoint is used. In the page URL it
    // carries, "=" is escaped as %3D so that it cannot be read as part of the outer query.
    EXPECT_EQ(SharedLink::oEmbedEndpoint("https://m.youtube.com/watch?v=1",
                  std::string("<link type=\"application/json+oembed\" href=\"/relative\">")),
        "https://www.youtube.com/oembed?format=json&url=https://m.youtube.com/watch?v%3D1");
    EXPECT_EQ(SharedLink::oEmbedEndpoint("https://www.youtu.be/x", std::nullopt),
        "https://www.youtube.com/oembed?format=json&url=https://www.youtu.be/x");
    EXPECT_EQ(SharedLink::oEmbedEndpoint("https://gaming.youtube.com/x", std::nullopt), std::nullopt);
    // Only http and https endpoints are taken, not everything that begins with "http".
    EXPECT_EQ(SharedLink::oEmbedEndpoint("https://x.org/a",
                  std::string("<link href='httpx://evil/' "
                              "type='application/json+oembed'>")),
        std::nullopt);
}

TEST(SharedLinkTest, HostileHeadsStopAtTheStepLimit) {
    // The text has no ">", so "[^>]+" can run to the end from every "<meta" and back again. With
    // 18 bytes a piece, that is 3641 starting points.
    std::string meta;
    while (meta.size() < 65536) meta += "<meta content=\"x\" ";
    // There are 9363 opening tags and no closing one, so the lazy match scans to the end from each
    // start.
    std::string titles;
    while (titles.size() < 65536) titles += "<title>";
    EXPECT_EQ(SharedLink::title(meta), std::nullopt);
    // title gives none both for no match and for a stopped match; the flag proves that it was the
    // limit that ended the search.
    EXPECT_TRUE(
        SharedLink::firstGroup("<meta[^>]+content\\s*=\\s*[\"']([^\"']*)[\"'][^>]*(?:property|name)\\s*=\\s*[\"']"
                               "og:title[\"']",
            meta)
            .hitStepLimit);
    EXPECT_EQ(SharedLink::title(titles), std::nullopt);
    EXPECT_TRUE(SharedLink::firstGroup("<title[^>]*>([\\s\\S]*?)</title>", titles).hitStepLimit);
    // An honest head of the same size is read.
    std::string honest = "<head><title>Fine</title>" + std::string(65536, ' ') + "</head>";
    EXPECT_EQ(SharedLink::title(honest), "Fine");
}

TEST(SharedLinkTest, PublicAddresses) {
    for (const char* local : {"127.0.0.1", "127.255.255.254", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
             "169.254.169.254", "100.64.0.1", "100.127.255.255", "0.0.0.0", "0.1.2.3", "224.0.0.1", "240.0.0.1",
             "255.255.255.255", "192.0.0.8", "192.0.2.1", "198.18.0.1", "198.19.255.255", "198.51.100.7", "203.0.113.9",
             "::1", "::", "fe80::1", "fd00::1", "fc00::1", "fec0::1", "ff02::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
             "::ffff:169.254.169.254", "::127.0.0.1", "::ffff:0:7f00:1", "::ffff:0:a00:1", "64:ff9b::7f00:1",
             "64:ff9b::a9fe:a9fe", "64:ff9b:1::1", "2002:7f00:1::", "2002:c0a8:101::1", "2002:a9fe:a9fe::",
             "2001:db8::1", "2001:0:4136:e378::1", "100::1", "not an address", "2130706433", "0x7f000001", "127.1", ""})
        EXPECT_FALSE(SharedLink::isPublicAddress(local)) << local;
    for (const char* open : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "100.128.0.1", "198.20.0.1", "2606:4700::1111",
             "::ffff:8.8.8.8", "64:ff9b::808:808", "2002:808:808::1", "2a00:1450::1"})
        EXPECT_TRUE(SharedLink::isPublicAddress(open)) << open;
}

}  // namespace
}  // namespace quillmere::core
