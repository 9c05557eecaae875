#pragma once
// The keychain on the desktop's Secret Service (libsecret), under our own schema
// "org.quillmere.Keychain" with the attributes "service", "account" and "access-group" (empty
// when the item has none). Items are stored in the default collection.
//
// Each call blocks its caller (a KeychainQueue's worker in the programs). A call waiting for the
// service is given up after `timeout` of silence (KeychainFailure timedOut); one waiting for the
// person at the desktop's prompt (a new keyring's password, an unlock) waits for as long as the
// prompt is up, which the person can cancel there, and the service then has its bound again.
// cancelCalls() gives up the calls waiting right now (KeychainFailure quitting).
// Synchronizable items do not exist here: asking for one answers "not available".
#include "platform/keychain/Keychain.h"

#include <chrono>
#include <memory>

namespace quillmere::platform {

struct SecretServiceCalls;

class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~SecretServiceKeychain() override;

    std::optional<Bytes> read(const KeychainItemRef& item) override;
    void write(const KeychainItemRef& item, const Bytes& value, const std::string& label) override;
    bool remove(const KeychainItemRef& item) override;
    std::vector<std::string> accounts(
        const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) override;
    void cancelCalls() noexcept override;

    // Labels of the stored items at this address (for checking what the desktop shows).
    std::vector<std::string> labels(const KeychainItemRef& item);

private:
    std::chrono::milliseconds timeout_;
    std::shared_ptr<SecretServiceCalls> calls_;
};

}  // namespace quillmere::platform
