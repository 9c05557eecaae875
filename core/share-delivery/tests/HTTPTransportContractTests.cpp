/*
 * Checks a transport against real loopback servers that redirect to one another. The guard passed
 * in each request records or refuses addresses, and the servers' own request logs show which
 * connections were really made. The suite is typed, so another transport comes under the same
 * tests by joining the list of types.
 */
#include "core/share-delivery/HTTPTransport.h"
#include "testing/cloud/LoopbackPages.h"
#include "testing/cloud/LoopbackTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::core {
namespace {

using quillmere::testing::LoopbackPages;
using namespace std::chrono_literals;

// What every HTTPTransport owes the address guard: it is asked before each connection, redirect hops
// included, with the numeric address and port the connection then goes to, and a refusal means no
// connection at all.
template <typename Transport> class HTTPTransportContract : public ::testing::Test {
protected:
    Transport transport;
};

using Transports = ::testing::Types<quillmere::testing::LoopbackTransport>;
TYPED_TEST_SUITE(HTTPTransportContract, Transports);

// Held by shared_ptr, so the guard's copy of the pointer keeps it alive; the mutex lets the guard
// run on a thread other than the test's.
struct Asked {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> addresses;
};

TYPED_TEST(HTTPTransportContract, EveryHopAsksTheGuardWithTheAddressItConnectsTo) {
    LoopbackPages a;
    LoopbackPages b;
    const std::string bByName = "http://localhost:" + std::to_string(b.port());
    a.setPage("/start", {.status = 302, .body = "", .location = bByName + "/next"});
    b.setPage("/next", {.status = 301, .body = "", .location = a.url("/end")});
    a.setPage("/end", {.body = "done"});

    auto asked = std::make_shared<Asked>();
    HTTPRequest request;
    request.url = a.url("/start");
    request.timeout = 5s;
    request.maxRedirects = 5;
    request.allowAddress = [asked](const std::string& address, int port) {
        std::lock_guard lock(asked->mutex);
        asked->addresses.emplace_back(address, port);
        return true;
    };
    auto answer = this->transport.send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "done");
    const std::vector<std::pair<std::string, int>> expected = {
        {"127.0.0.1", a.port()}, {"127.0.0.1", b.port()}, {"127.0.0.1", a.port()}};
    EXPECT_EQ(asked->addresses, expected);
    // The first server answers both /start and /end, the second only /next.
    EXPECT_EQ(a.requests().size(), 2u);
    EXPECT_EQ(b.requests().size(), 1u);
}

TYPED_TEST(HTTPTransportContract, ARefusedHopIsNeverConnected) {
    LoopbackPages a;
    LoopbackPages b;
    a.setPage("/start", {.status = 302, .body = "", .location = b.url("/next")});
    b.setPage("/next", {.body = "reached"});

    struct Row {
        int refusedPort;
        std::size_t aRequests;
    };
    // Refusing the first server's port must leave it with no request. Refusing the second's lets
    // /start through once and stops at the redirect. The servers outlive each row, so the first
    // one's requests are counted as a difference.
    for (const Row& row : {Row{a.port(), 0u}, Row{b.port(), 1u}}) {
        const std::size_t aBefore = a.requests().size();
        HTTPRequest request;
        request.url = a.url("/start");
        request.timeout = 5s;
        request.maxRedirects = 5;
        request.allowAddress = [refused = row.refusedPort](const std::string&, int port) { return port != refused; };
        auto answer = this->transport.send(request);
        EXPECT_FALSE(answer) << row.refusedPort;
        EXPECT_EQ(a.requests().size() - aBefore, row.aRequests);
        EXPECT_TRUE(b.requests().empty());
    }
}

}  // namespace
}  // namespace quillmere::core
