/*
 * Drives one transport against servers on the loopback interface and compares the answer it
 * returns with what those servers recorded. Each test sets up pages, builds a request with get,
 * adjusts its limits or callbacks and calls send, which blocks until the exchange has ended. A
 * result that tests true means some HTTP answer arrived, whatever its status; a false one carries
 * an error description. The servers' request logs are what show that a refused or cancelled
 * request never went out.
 */
#include "host/cloud/NetworkTransport.h"

#include "host/cloud/tests/CloudTestSupport.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackPages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::host {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::LoopbackCloud;
using quillmere::testing::LoopbackPages;

class NetworkTransportTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are constructed, so transport already exists here and only
    // its use in the test bodies comes after this call.
    void SetUp() override { testsupport::ensureApplication(); }
    NetworkTransport transport;
};

// The five seconds bound tests that do not care about time; the others overwrite timeout on the
// returned request.
core::HTTPRequest get(const std::string& url) {
    core::HTTPRequest r;
    r.url = url;
    r.timeout = 5s;
    return r;
}

TEST_F(NetworkTransportTest, AnErrorStatusIsAnAnswerAndAMissingServerIsAFailure) {
    LoopbackPages pages;
    pages.setPage("/ok", {.body = "hello"});
    pages.setPage("/gone", {.status = 410, .body = "gone"});
    struct Row {
        std::string path;
        int status;
        std::string body;
    };
    // "/none" was never given a page, so the server itself answers 404. Its empty expected body
    // means the text is not compared, not that it must be empty.
    for (const Row& row : {Row{"/ok", 200, "hello"}, Row{"/gone", 410, "gone"}, Row{"/none", 404, ""}}) {
        auto answer = transport.send(get(pages.url(row.path)));
        ASSERT_TRUE(answer) << row.path << ": " << answer.error().description;
        EXPECT_EQ(answer->status, row.status) << row.path;
        if (!row.body.empty()) {
            EXPECT_EQ(answer->body, row.body) << row.path;
        }
        EXPECT_EQ(answer->finalURL, pages.url(row.path));
    }
    // Callers send from their own threads, which run no event loop of their own.
    std::optional<core::HTTPResult> fromWorker;
    // The optional lets the worker construct the result in place, and join orders that write
    // before the reads below.
    std::thread worker([&] { fromWorker.emplace(transport.send(get(pages.url("/ok")))); });
    worker.join();
    ASSERT_TRUE(fromWorker && *fromWorker);
    EXPECT_EQ((*fromWorker)->body, "hello");

    // A port nobody listens on: no answer at all.
    int closedPort = 0;
    {
        // Taking a port and giving it up again at the end of the block yields a number that was
        // free a moment ago, instead of a fixed one that might be in use.
        LoopbackPages gone;
        closedPort = gone.port();
    }
    EXPECT_FALSE(transport.send(get("http://127.0.0.1:" + std::to_string(closedPort) + "/")));
    EXPECT_FALSE(transport.send(get("ftp://127.0.0.1/file")));
}

TEST_F(NetworkTransportTest, RedirectsAreFollowedUpToTheLimitAndEveryHopAsksTheGuard) {
    LoopbackPages a;
    LoopbackPages b;
    a.setPage(
        "/start", {.status = 302, .body = "", .location = "http://localhost:" + std::to_string(b.port()) + "/next"});
    b.setPage("/next", {.status = 301, .body = "", .location = a.url("/end")});
    a.setPage("/end", {.body = "done"});

    struct Row {
        int limit;
        int status;
        std::string finalURL;
    };
    // Reaching the limit is not an error: the redirect answer itself is returned. Limit 0 stops at
    // the 302, limit 1 at the 301, and 5 leaves room for the whole chain.
    for (const Row& row : {Row{0, 302, a.url("/start")}, Row{1, 301, b.url("/next")}, Row{5, 200, a.url("/end")}}) {
        std::vector<std::pair<std::string, int>> asked;
        auto request = get(a.url("/start"));
        request.maxRedirects = row.limit;
        request.allowAddress = [&](const std::string& address, int port) {
            asked.emplace_back(address, port);
            return true;
        };
        auto answer = transport.send(request);
        ASSERT_TRUE(answer) << row.limit << ": " << answer.error().description;
        EXPECT_EQ(answer->status, row.status) << row.limit;
        // The guard is asked for the first request too, so limit 0 gives 1 question and limit 1
        // gives 2; with limit 5 the chain ends after 3.
        EXPECT_EQ(asked.size(), static_cast<std::size_t>(row.limit < 2 ? row.limit + 1 : 3)) << row.limit;
        for (const auto& [address, port] : asked) EXPECT_EQ(address, "127.0.0.1");
        if (row.limit == 5) {
            EXPECT_EQ(answer->body, "done");
            // The hop to the name went to the address the guard saw, still naming the host it asked for.
            EXPECT_EQ(asked[1], (std::pair<std::string, int>{"127.0.0.1", b.port()}));
            EXPECT_EQ(b.requests().back().headers["host"], "localhost:" + std::to_string(b.port()));
        }
        if (row.limit == 1) {
            // The answer names the address as the redirect gave it.
            EXPECT_EQ(answer->finalURL, "http://localhost:" + std::to_string(b.port()) + "/next");
        }
    }

    // A refused hop is never connected.
    const std::size_t bBefore = b.requests().size();
    auto request = get(a.url("/start"));
    request.maxRedirects = 5;
    // Only b's port is refused, so the first hop goes out and the second fails the whole send
    // instead of handing back the 302. The loop above already reached b, hence the comparison with
    // an earlier count.
    request.allowAddress = [&](const std::string&, int port) { return port != b.port(); };
    EXPECT_FALSE(transport.send(request));
    EXPECT_EQ(b.requests().size(), bBefore);
}

TEST_F(NetworkTransportTest, TheBodyIsReadOnlyUpToTheCapAndNotAtAllWhenRefused) {
    LoopbackPages pages;
    const std::string big(300000, 'x');
    pages.setPage("/big", {.body = big});

    auto capped = get(pages.url("/big"));
    // Passing the cap is still a success: the first 1000 of 300000 bytes are kept and bodyCut
    // tells the caller that the rest is absent.
    capped.maxBodyBytes = 1000;
    auto answer = transport.send(capped);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, std::string(1000, 'x'));
    EXPECT_TRUE(answer->bodyCut);

    auto whole = transport.send(get(pages.url("/big")));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body.size(), big.size());
    EXPECT_FALSE(whole->bodyCut);

    auto refused = get(pages.url("/big"));
    int seenStatus = 0;
    // Called with the status before any body is handed over. Returning false drops the body, but
    // send still succeeds and reports the status.
    refused.acceptAnswer = [&](int status, const auto&) {
        seenStatus = status;
        return false;
    };
    auto none = transport.send(refused);
    ASSERT_TRUE(none);
    EXPECT_EQ(seenStatus, 200);
    EXPECT_EQ(none->status, 200);
    EXPECT_TRUE(none->body.empty());
}

TEST_F(NetworkTransportTest, AStalledOrTricklingAnswerFailsAtTheTimeOut) {
    LoopbackPages pages;
    // Ten of the hundred bytes arrive and then nothing, so a body that has begun must still end as
    // a failure, not as a short answer.
    pages.setPage("/stall", {.body = std::string(100, 'a'), .stallAfter = 10});
    auto stalled = get(pages.url("/stall"));
    stalled.timeout = 300ms;
    EXPECT_FALSE(transport.send(stalled));

    // Each byte restarts the wait for more data, so only the bound on the whole exchange ends this one.
    LoopbackCloud cloud;
    auto step = LoopbackCloud::fault(LoopbackCloud::Script::Kind::drip);
    // At one step every 50 ms, a 400 ms limit on silence alone would never be reached.
    step.dripEvery = 50ms;
    cloud.script("", step);
    auto trickle = get(cloud.origin() + "/trickle");
    trickle.timeout = 400ms;
    auto answer = transport.send(trickle);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().description, "timed out");
}

TEST_F(NetworkTransportTest, AFileBodyIsSentWholeWithItsProgress) {
    LoopbackCloud cloud;
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("body.bin").toStdString();
    std::string bytes;
    // The values run through 0 to 250 and repeat every 251 bytes, so zero bytes and high bytes are
    // covered and a block lost or swapped at a power-of-two boundary would show.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the transport opens it.
    std::ofstream(file, std::ios::binary) << bytes;

    core::HTTPRequest request = get(cloud.origin() + "/upload");
    request.method = "POST";
    request.headers = {{"Content-Type", "image/png"}, {"Authorization", "Bearer t"}};
    request.body = file;
    std::int64_t lastProgress = 0;
    // Progress is a running total, not the size of each piece, so the last value has to equal the
    // file's size.
    request.uploadProgress = [&](std::int64_t sent) { lastProgress = sent; };
    auto answer = transport.send(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 404);
    auto seen = cloud.requests("");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, bytes);
    EXPECT_EQ(seen[0].header("content-type"), "image/png");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer t");
    EXPECT_FALSE(seen[0].header("cookie").has_value());
    EXPECT_EQ(lastProgress, static_cast<std::int64_t>(bytes.size()));

    // A body file that is not there fails before anything is sent.
    request.body = std::filesystem::path(dir.filePath("missing").toStdString());
    EXPECT_FALSE(transport.send(request));
    EXPECT_EQ(cloud.requests("").size(), 1u);
}

TEST_F(NetworkTransportTest, CancellingEndsTheExchange) {
    LoopbackPages pages;
    pages.setPage("/stall", {.body = std::string(100, 'a'), .stallAfter = 10});
    auto flag = std::make_shared<core::CancelFlag>();
    auto request = get(pages.url("/stall"));
    // Far longer than the test should take, so it is the cancel flag and not the timeout that ends
    // the exchange.
    request.timeout = 60s;
    request.cancel = flag;
    // Waits until the server has recorded the request, so the cancel lands in the middle of the
    // exchange rather than before it.
    std::thread canceller([&] {
        while (pages.requests().empty()) std::this_thread::yield();
        flag->cancel();
    });
    auto answer = transport.send(request);
    canceller.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().description, "cancelled");

    // Already cancelled: nothing is sent.
    const std::size_t before = pages.requests().size();
    // The request still holds the same flag, which stays cancelled.
    EXPECT_FALSE(transport.send(request));
    EXPECT_EQ(pages.requests().size(), before);
}

}  // namespace
}  // namespace quillmere::host
