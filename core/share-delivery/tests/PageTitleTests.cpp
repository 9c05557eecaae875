/*
 * Fetches pages from loopback servers and checks the title that comes back, how much of a page is
 * read and which addresses may be reached. A fetch goes through the settings' address guard at the
 * first hop, at each redirect and again for an oEmbed endpoint the page announces. Since a
 * loopback address is private, a test must allow its own server's port before a title can come
 * back. The servers' request logs then show whether a refusal stopped the connection or merely hid
 * the answer.
 */
#include "core/share-delivery/SharedLink.h"
#include "testing/cloud/LoopbackPages.h"
#include "testing/cloud/LoopbackTransport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quillmere::core {
namespace {

using quillmere::testing::LoopbackPages;
using namespace std::chrono_literals;

// Counts the body bytes the transport reads, to show how far a page was read.
class CountingTransport final : public HTTPTransport {
public:
    // Sends a copy of the request whose body callback is wrapped, so the caller's request stays as
    // it was. The callback's answer is handed back unchanged, which leaves the caller in charge of
    // when reading stops. A request without a callback passes through uncounted.
    HTTPResult send(const HTTPRequest& request) override {
        HTTPRequest counted = request;
        if (request.bodyChunk)
            counted.bodyChunk = [this, inner = request.bodyChunk](std::string_view piece) {
                // Inside this lambda, inner is the caller's callback; outside it, inner is the
                // wrapped transport.
                received += piece.size();
                return inner(piece);
            };
        ++sends;
        return inner.send(counted);
    }
    quillmere::testing::LoopbackTransport inner;
    std::atomic<std::size_t> received{0};
    int sends = 0;
};

class PageTitleTest : public ::testing::Test {
protected:
    // The order matters: assigning the standard settings replaces the whole list of allowed
    // addresses, so the allowance has to come after it.
    void SetUp() override {
        settings = SharedLinkSettings::standard();
        // This test's page server is the one local address a fetch may use.
        settings.allowPrivateAddress("127.0.0.1", pages.port());
    }
    // The timeout is in seconds and may be a fraction.
    std::optional<std::string> titleOf(const std::string& path, double timeout = 5, std::int64_t maxBytes = 65536) {
        return SharedLink::pageTitle(
            pages.url(path), std::chrono::duration<double>(timeout), maxBytes, transport, settings);
    }

    LoopbackPages pages;
    CountingTransport transport;
    SharedLinkSettings settings;
};

// A title of nothing but spaces counts as missing, so og:title is used. The single request shows
// that no second fetch was needed for it.
TEST_F(PageTitleTest, BlankTitleFallsBackToOpenGraphAndRequestsCarryTheFixedHeaders) {
    pages.setPage("/a", {.body = "<html><head><title>  </title><meta property=\"og:title\" content=\"OG\"></head>"});
    EXPECT_EQ(titleOf("/a"), "OG");
    auto sent = pages.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers["accept"], SharedLink::pageAccept);
    EXPECT_EQ(sent[0].headers["user-agent"], SharedLink::pageUserAgent);
}

// A title equal to og:site_name says nothing about the page, so the announced oEmbed endpoint is
// asked. Its title comes back with the entity decoded and the double space made one.
TEST_F(PageTitleTest, SiteNameOnlyTitleYieldsToTheOEmbedTitle) {
    pages.setPage("/story",
        {.body = "<head><title>Planet</title><meta property=\"og:site_name\" content=\"Planet\">"
                 "<link type=\"application/json+oembed\" href=\"" +
                pages.url("/oembed?id=7") + "\"></head>"});
    pages.setPage("/oembed", {.contentType = "application/json", .body = R"({"title":"The  real &amp; story"})"});
    EXPECT_EQ(titleOf("/story"), "The real & story");
    auto sent = pages.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "/oembed?id=7");
    EXPECT_EQ(sent[1].headers["accept"], "application/json");
    // The oEmbed request names the bot and the web origin, unlike the page request, which carries
    // pageUserAgent.
    EXPECT_EQ(sent[1].headers["user-agent"], "QuillmereBot/1.0 (+" + settings.webOrigin + ")");

    // Without an oEmbed title the page's own title stays.
    pages.setPage("/oembed", {.status = 500, .body = "{}"});
    EXPECT_EQ(titleOf("/story"), "Planet");
}

// Covers a body that stalls past the timeout, a content type that isn't HTML and an error status:
// each gives no title, even where the body holds a title tag. An oEmbed failure is milder and
// costs only the better title.
TEST_F(PageTitleTest, FailuresGiveNoTitle) {
    pages.setPage("/stall", {.body = "<head><title>Never</title></head>", .stallAfter = 0});
    EXPECT_EQ(titleOf("/stall", 0.3), std::nullopt);
    pages.setPage("/plain", {.contentType = "text/plain", .body = "<title>Plain</title>"});
    EXPECT_EQ(titleOf("/plain"), std::nullopt);
    pages.setPage("/gone", {.status = 404, .body = "<title>Missing</title>"});
    EXPECT_EQ(titleOf("/gone"), std::nullopt);
    pages.setPage("/big",
        {.body = "<title>Big</title><link type=\"application/json+oembed\" href=\"" + pages.url("/oembed-big") +
                "\"><meta property=\"og:site_name\" content=\"Big\">"});
    // The answer is well-formed JSON with a title, so only its size can rule it out: over 70,000
    // bytes, against the 65,536 that titleOf passes.
    pages.setPage("/oembed-big",
        {.contentType = "application/json", .body = R"({"title":"Too big","pad":")" + std::string(70000, 'x') + "\"}"});
    EXPECT_EQ(titleOf("/big"), "Big");  // the oEmbed answer is refused, so the page title stays
}

// Both servers listen on this machine, so the port alone decides. A refused oEmbed endpoint leaves
// the page's own title, while a refused redirect of the page leaves none.
TEST_F(PageTitleTest, ARefusedEndpointIsNeverRequested) {
    LoopbackPages elsewhere;  // a local address the guard does not allow
    elsewhere.setPage("/oembed", {.contentType = "application/json", .body = R"({"title":"Leaked"})"});
    pages.setPage("/p",
        {.body = "<title>Site</title><meta property=\"og:site_name\" content=\"Site\">"
                 "<link type=\"application/json+oembed\" href=\"" +
                elsewhere.url("/oembed") + "\">"});
    EXPECT_EQ(titleOf("/p"), "Site");
    EXPECT_TRUE(elsewhere.requests().empty());

    // A redirect of the page itself to a refused address is refused too.
    pages.setPage("/hop", {.status = 302, .body = "", .location = elsewhere.url("/oembed")});
    EXPECT_EQ(titleOf("/hop"), std::nullopt);
    EXPECT_TRUE(elsewhere.requests().empty());
    // A redirect within the allowed server is followed.
    pages.setPage("/moved", {.status = 301, .body = "", .location = "/p"});
    EXPECT_EQ(titleOf("/moved"), "Site");
}

TEST_F(PageTitleTest, ThePageIsReadOnlyToTheEndOfItsHeadOrTheLimit) {
    // The closing tag is matched in any letter case, and the html ends right after it, without the
    // 100,000 bytes that follow.
    pages.setPage("/head", {.body = "<HEAD><title>x</title></Head>" + std::string(100000, 'b')});
    auto page = SharedLink::fetchPage(pages.url("/head"), 5s, 65536, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html, "<HEAD><title>x</title></Head>");
    EXPECT_EQ(page->finalURL, pages.url("/head"));

    // The counter runs on across fetches, so it is reset to measure the next page alone.
    transport.received = 0;
    pages.setPage("/long", {.body = "<head>" + std::string(200000, 'a')});
    page = SharedLink::fetchPage(pages.url("/long"), 5s, 8192, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html.size(), 8192u);
    // The html is cut at exactly 8192 bytes, but the transport reads in pieces and may run past
    // the limit. The slack of 16,384 still lies far below the 200,006 bytes of the page.
    EXPECT_LT(transport.received.load(), 8192u + 16384u);

    // Cut inside a two-byte sequence: not UTF-8, so read as Latin-1.
    pages.setPage("/cut", {.body = "<head>caf\xC3\xA9</head>"});
    page = SharedLink::fetchPage(pages.url("/cut"), 5s, 10, transport, settings);
    ASSERT_TRUE(page);
    // The limit of 10 takes the nine bytes of "<head>caf" and then 0xC3, the first half of the cut
    // letter. As Latin-1 that byte is U+00C3, which is C3 83 in UTF-8.
    EXPECT_EQ(page->html, "<head>caf\xC3\x83");
    // At least one byte is read.
    page = SharedLink::fetchPage(pages.url("/cut"), 5s, 0, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html, "<");
}

// Spellings of an address on this machine or a private network, with the loopback server's port.
std::vector<std::string> hostileAddresses(int port) {
    const std::string p = ":" + std::to_string(port);
    return {
        "http://127.0.0.1" + p + "/secret",
        "http://localhost" + p + "/secret",
        "http://127.1" + p + "/secret",
        "http://2130706433" + p + "/secret",  // decimal
        "http://0x7f000001" + p + "/secret",  // hexadecimal
        "http://0177.0.0.1" + p + "/secret",  // octal
        "http://0.0.0.0" + p + "/secret",
        "http://[::1]" + p + "/secret",
        "http://[::ffff:127.0.0.1]" + p + "/secret",  // IPv4-mapped
        "http://[::ffff:7f00:1]" + p + "/secret",     // IPv4-mapped, in hex
        "http://[::127.0.0.1]" + p + "/secret",       // IPv4-compatible
        "http://[::ffff:0:7f00:1]" + p + "/secret",   // IPv4-translated
        "http://[64:ff9b::7f00:1]" + p + "/secret",   // NAT64
        "http://[2002:7f00:1::]" + p + "/secret",     // 6to4
        "http://[fe80::1]" + p + "/secret",
        "http://[fd00::1]" + p + "/secret",
        "http://8.8.8.8@127.0.0.1" + p + "/secret",  // user information before the host
        "http://example.com:80@localhost" + p + "/secret",
        "http://10.0.0.1" + p + "/secret",
        "http://172.16.0.1" + p + "/secret",
        "http://192.168.0.1" + p + "/secret",
        "http://169.254.169.254" + p + "/secret",  // the cloud metadata address
        "http://198.18.0.1" + p + "/secret",
    };
}

// The same fetches with nothing but the public-only guard: the first hop, a redirect and an announced
// oEmbed endpoint each try to reach a server on this machine.
TEST(PageTitleGuardTest, NoFetchReachesAPrivateAddressOnAnyHop) {
    LoopbackPages target;
    target.setPage("/secret", {.body = "<head><title>Secret</title></head>"});
    LoopbackPages front;
    quillmere::testing::LoopbackTransport transport;
    SharedLinkSettings guarded;  // built without standard(): still public-only
    SharedLinkSettings viaFront = SharedLinkSettings::standard();
    // Only the front server's port is opened. The target shares its address, so it stays refused.
    viaFront.allowPrivateAddress("127.0.0.1", front.port());

    // Without a guard the reachable spellings do reach the server, so the rows below test the guard.
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(target.port()) + "/secret",
             "http://0x7f000001:" + std::to_string(target.port()) + "/secret",
             "http://8.8.8.8@127.0.0.1:" + std::to_string(target.port()) + "/secret"}) {
        // No allowAddress is set, so this request goes out without a guard.
        HTTPRequest open;
        open.url = url;
        open.timeout = 5s;
        auto answer = transport.send(open);
        ASSERT_TRUE(answer) << url;
        EXPECT_EQ(answer->status, 200) << url;
    }
    ASSERT_EQ(target.requests().size(), 3u);
    // The unguarded requests above are the baseline; the count must not have grown when the loop
    // over the hostile addresses is done.
    const std::size_t reached = target.requests().size();

    for (const std::string& url : hostileAddresses(target.port())) {
        SCOPED_TRACE(url);
        // The transport's log keeps growing, so each row looks only at the entries added since
        // this point.
        const auto before = transport.sent().size();
        EXPECT_EQ(SharedLink::pageTitle(url, 2s, 65536, transport, guarded), std::nullopt);
        EXPECT_EQ(SharedLink::pageTitle(url, 2s, 65536, transport, SharedLinkSettings::standard()), std::nullopt);

        front.setPage("/hop", {.status = 302, .body = "", .location = url});
        EXPECT_EQ(SharedLink::pageTitle(front.url("/hop"), 2s, 65536, transport, viaFront), std::nullopt);

        front.setPage("/announce",
            {.body = "<title>Front</title><meta property=\"og:site_name\" content=\"Front\">"
                     "<link type=\"application/json+oembed\" href=\"" +
                    url + "\">"});
        // The page itself is allowed and its title equals the site name, so the endpoint would be
        // asked. The refusal leaves "Front".
        EXPECT_EQ(SharedLink::pageTitle(front.url("/announce"), 2s, 65536, transport, viaFront), "Front");

        // The transport made no connection past the guard except to the allowed front server.
        const auto sent = transport.sent();
        for (auto i = before; i < sent.size(); ++i)
            EXPECT_NE(sent[i].find(":" + std::to_string(front.port())), std::string::npos) << sent[i];
    }
    EXPECT_EQ(target.requests().size(), reached);
}

// Goes from no allowance, to one for a neighbouring port, to the exact one, and only the last lets
// the page through.
TEST(PageTitleGuardTest, TheExplicitAllowanceOpensOnlyTheNamedAddressAndPort) {
    LoopbackPages pages;
    pages.setPage("/p", {.body = "<head><title>Here</title></head>"});
    quillmere::testing::LoopbackTransport transport;
    SharedLinkSettings settings;
    EXPECT_EQ(SharedLink::pageTitle(pages.url("/p"), 2s, 65536, transport, settings), std::nullopt);
    // The port after 65535 would be out of range, so 1 stands in for it.
    settings.allowPrivateAddress("127.0.0.1", pages.port() == 65535 ? 1 : pages.port() + 1);
    EXPECT_EQ(SharedLink::pageTitle(pages.url("/p"), 2s, 65536, transport, settings), std::nullopt);
    // An empty log shows that both fetches were stopped before connecting, not after an answer had
    // come.
    EXPECT_TRUE(pages.requests().empty());
    settings.allowPrivateAddress("127.0.0.1", pages.port());
    EXPECT_EQ(SharedLink::pageTitle(pages.url("/p"), 2s, 65536, transport, settings), "Here");

    for (const char* open : {"8.8.8.8", "93.184.216.34", "2606:4700::1111", "::ffff:8.8.8.8", "64:ff9b::808:808"})
        EXPECT_TRUE(settings.allowsAddress(open, 443)) << open;
    // The port is the allowed one here, but an allowance holds only for the pair of address and
    // port.
    for (const char* closed : {"127.0.0.2", "10.0.0.1", "::1"})
        EXPECT_FALSE(settings.allowsAddress(closed, pages.port())) << closed;
}

}  // namespace
}  // namespace quillmere::core
