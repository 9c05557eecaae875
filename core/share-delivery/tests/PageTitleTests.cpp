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
    HTTPResult send(const HTTPRequest& request) override {
        HTTPRequest counted = request;
        if (request.bodyChunk)
            counted.bodyChunk = [this, inner = request.bodyChunk](std::string_view piece) {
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
    void SetUp() override {
        settings = SharedLinkSettings::standard();
        // This test's page server is the one local address an announced endpoint may use.
        settings.addressAllowed = [port = pages.port()](const std::string& address, int p) {
            return SharedLink::isPublicAddress(address) || (address == "127.0.0.1" && p == port);
        };
    }
    std::optional<std::string> titleOf(const std::string& path, double timeout = 5, std::int64_t maxBytes = 65536) {
        return SharedLink::pageTitle(
            pages.url(path), std::chrono::duration<double>(timeout), maxBytes, transport, settings);
    }

    LoopbackPages pages;
    CountingTransport transport;
    SharedLinkSettings settings;
};

TEST_F(PageTitleTest, BlankTitleFallsBackToOpenGraphAndRequestsCarryTheFixedHeaders) {
    pages.setPage("/a", {.body = "<html><head><title>  </title><meta property=\"og:title\" content=\"OG\"></head>"});
    EXPECT_EQ(titleOf("/a"), "OG");
    auto sent = pages.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers["accept"], SharedLink::pageAccept);
    EXPECT_EQ(sent[0].headers["user-agent"], SharedLink::pageUserAgent);
}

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
    EXPECT_EQ(sent[1].headers["user-agent"], "QuillmereBot/1.0 (+" + settings.webOrigin + ")");

    // Without an oEmbed title the page's own title stays.
    pages.setPage("/oembed", {.status = 500, .body = "{}"});
    EXPECT_EQ(titleOf("/story"), "Planet");
}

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
    pages.setPage("/oembed-big",
        {.contentType = "application/json", .body = R"({"title":"Too big","pad":")" + std::string(70000, 'x') + "\"}"});
    EXPECT_EQ(titleOf("/big"), "Big");  // the oEmbed answer is refused, so the page title stays
}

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
    pages.setPage("/head", {.body = "<HEAD><title>x</title></Head>" + std::string(100000, 'b')});
    auto page = SharedLink::fetchPage(pages.url("/head"), 5s, 65536, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html, "<HEAD><title>x</title></Head>");
    EXPECT_EQ(page->finalURL, pages.url("/head"));

    transport.received = 0;
    pages.setPage("/long", {.body = "<head>" + std::string(200000, 'a')});
    page = SharedLink::fetchPage(pages.url("/long"), 5s, 8192, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html.size(), 8192u);
    EXPECT_LT(transport.received.load(), 8192u + 16384u);

    // Cut inside a two-byte sequence: not UTF-8, so read as Latin-1.
    pages.setPage("/cut", {.body = "<head>caf\xC3\xA9</head>"});
    page = SharedLink::fetchPage(pages.url("/cut"), 5s, 10, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html, "<head>caf\xC3\x83");
    // At least one byte is read.
    page = SharedLink::fetchPage(pages.url("/cut"), 5s, 0, transport, settings);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html, "<");
}

}  // namespace
}  // namespace quillmere::core
