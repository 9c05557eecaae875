#pragma once

// The service's side of an encrypted board's enrolment, played on a loopback cloud. "orvo-invite"
// hands out an invitation whose secret is wrapped to the device key the test names (a withdrawal,
// {"cancel": generation}, answers 204); "orvo-enroll" opens the received proof at
// users/<uid>/orvo_versions/<generation> with the account secret it was given and requires the
// admission proof text, then writes the user document's board fields and answers "confirmed". A test
// can make the enrolment answer otherwise after it applied (a lost or odd reply), or script the
// route's replies on the cloud as for any route. Every public call is thread-safe.

#include "testing/cloud/LoopbackCloud.h"

#include "crypto/Bytes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillmere::testing {

class LoopbackBoard {
public:
    struct Account {
        std::string uid = "uid-1";
        std::string hostId = "host-1";
        crypto::Bytes secret = crypto::Bytes(16, 0x2a);  // the account secret the service wraps and checks with
        std::string generation = "0123456789abcdef0123456789abcdef";
        std::string instance = "1712345678.1";
        std::optional<std::string> taskId;  // a task whose sealed title the invitation carries
        std::optional<std::string> title;
        std::optional<std::string> epoch;
        std::int64_t expires = 4102444800000;  // milliseconds since 1970
    };

    // Takes over the cloud's "api/account/orvo-invite" and "api/account/orvo-enroll" until it goes away.
    LoopbackBoard(LoopbackCloud& cloud, Account account);
    ~LoopbackBoard();
    LoopbackBoard(const LoopbackBoard&) = delete;
    LoopbackBoard& operator=(const LoopbackBoard&) = delete;

    // The X25519 public key (32 bytes) that invitations wrap the secret to.
    void setDeviceKey(crypto::Bytes publicKey);
    // Changes what later invitations carry and what enrolments are checked against.
    void change(const std::function<void(Account&)>& edit);
    Account account() const;
    // The reply an enrolment gives once it applied (nothing: 200 with "confirmed").
    void setEnrollReply(std::optional<std::pair<int, nlohmann::json>> reply);

    // How many enrolments were applied, and the error of the last refused one ("" when none was).
    int enrolments() const;
    std::string lastRefusal() const;

    // The typed fields of a user document whose board is confirmed for the host at that generation
    // with that key proof.
    static nlohmann::json boardFields(const std::string& hostId, const std::string& instance,
        const std::string& generation, const std::string& keyProof);

private:
    std::optional<std::pair<int, nlohmann::json>> invite(const LoopbackCloud::Request& request);
    std::optional<std::pair<int, nlohmann::json>> enroll(const LoopbackCloud::Request& request);
    std::pair<int, nlohmann::json> refuse(int status, std::string error);

    LoopbackCloud& cloud_;
    mutable std::mutex mutex_;
    Account account_;
    std::optional<crypto::Bytes> deviceKey_;
    std::optional<std::pair<int, nlohmann::json>> enrollReply_;
    int enrolments_ = 0;
    std::string lastRefusal_;
};

}  // namespace quillmere::testing
