#pragma once
// The keychain on the desktop's Secret Service (libsecret), under our own schema
// "org.quillmere.Keychain" with the attributes "service", "account" and "access-group" (empty
// when the item has none). Items are stored in the default collection.
//
// A Secret Service call can wait on an unlock prompt, so every call runs on a worker thread and is
// given up after `timeout` (KeychainFailure timedOut); the caller's thread never waits longer. On
// the application's main thread the wait runs the event loop meanwhile: windows paint, and timers
// and queued calls run, while the desktop's prompt is up. Keys and clicks wait until the call has
// returned, so no input can start over what the call is part of.
// Synchronizable items do not exist here: asking for one answers "not available".
#include "platform/keychain/Keychain.h"

#include <chrono>

namespace quillmere::platform {

class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<Bytes> read(const KeychainItemRef& item) override;
    void write(const KeychainItemRef& item, const Bytes& value, const std::string& label) override;
    bool remove(const KeychainItemRef& item) override;
    std::vector<std::string> accounts(
        const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) override;

    // Labels of the stored items at this address (for checking what the desktop shows).
    std::vector<std::string> labels(const KeychainItemRef& item);

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace quillmere::platform
