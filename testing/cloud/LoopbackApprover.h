#pragma once

// The other device of a pairing, played on a loopback cloud: it answers the service's pairing
// start with a code, a poll secret, a link and the four words of the public key it was sent (or
// other words, on request), and once the test approves, answers the next poll with a custom token
// for its uid and its account secret wrapped to that public key. Codes expire by a clock the test
// gives. Every public call is thread-safe; the cloud calls it on its server threads.

#include "testing/cloud/LoopbackCloud.h"

#include "crypto/Bytes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

class LoopbackApprover {
public:
    struct Account {
        std::string uid = "uid-1";
        std::string hostId = "host-1";
        std::optional<std::string> email = std::string("ada@example.com");
        std::string customToken = "custom-token-1";
        std::string code = "QM-4711";
        std::string pollSecret = "poll-secret-1";
        crypto::Bytes secret = crypto::Bytes(16, 0x5c);  // the account secret it wraps
        std::string urlBase = "https://quillmere.app/pair#";
    };

    // Takes over the cloud's pairing start and poll until it goes away.
    LoopbackApprover(LoopbackCloud& cloud, Account account);
    ~LoopbackApprover();
    LoopbackApprover(const LoopbackApprover&) = delete;
    LoopbackApprover& operator=(const LoopbackApprover&) = delete;

    const Account& account() const { return account_; }
    // The time codes expire by (milliseconds since 1970); the system clock unless set.
    void setClock(std::function<std::int64_t()> nowMs);
    // How long a new code lives.
    void setLifetime(std::chrono::milliseconds lifetime);
    // Words answered in place of the public key's own (nothing: the key's own again).
    void setWords(std::optional<std::vector<std::string>> words);
    // The next polls answer "paired" (true) or "waiting".
    void approve(bool on = true);
    // The next poll answers "expired" once.
    void expireOnce();

    // The public keys sent to the pairing start, in order.
    std::vector<std::string> publicKeys() const;
    // The link of the code issued last.
    std::string lastURL() const;
    // The wrapped key text of the last "paired" answer.
    std::string lastWrappedKey() const;
    // The four words of a public key text, as the approving device shows them.
    static std::vector<std::string> wordsOf(const std::string& publicKey);
    // A user document's typed fields holding a key proof of this secret for the generation (or a
    // proof of the given other secret).
    static nlohmann::json keyProofFields(const std::string& uid, const std::string& generation,
        const crypto::Bytes& secret, const std::string& proofText);

private:
    std::optional<std::pair<int, nlohmann::json>> begin(const LoopbackCloud::Request& request);
    std::optional<std::pair<int, nlohmann::json>> wait(const LoopbackCloud::Request& request);

    LoopbackCloud& cloud_;
    const Account account_;
    mutable std::mutex mutex_;
    std::function<std::int64_t()> nowMs_;
    std::chrono::milliseconds lifetime_{600'000};
    std::optional<std::vector<std::string>> words_;
    bool approved_ = false;
    bool expireOnce_ = false;
    int serial_ = 0;
    std::vector<std::string> publicKeys_;
    std::string lastURL_;
    std::string lastWrapped_;
};

}  // namespace quillmere::testing
