#pragma once
// The keychain layer: generic-password items addressed by service, account and access group,
// with a label, as the host and the share extension keep them. Backends: the desktop's Secret
// Service (SecretServiceKeychain), an in-memory store for tests (MemoryKeychain), and the store
// that answers "not available" for everything (UnavailableKeychain), which stands in for the
// synchronizing store the desktop does not have.
//
// Every failure is a KeychainFailure with a status code; the codes keep the values callers and
// error texts use elsewhere in the system (-25300 for a missing item, and so on). A missing item
// is not a failure: read answers nothing and remove answers false. A read that cannot tell
// (locked collection, no service, D-Bus error, time-out) throws; it never reads as missing.
//
// The calls here block until the store answers, which may take as long as a person takes with the
// desktop's prompt: programs reach a store through a KeychainQueue (KeychainQueue.h), whose awaited
// calls run on its one worker thread; only that worker and tests call a store directly.
#include "crypto/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::platform {

using Bytes = crypto::Bytes;

namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t param = -50;
inline constexpr std::int32_t userCanceled = -128;
inline constexpr std::int32_t notAvailable = -25291;
inline constexpr std::int32_t authFailed = -25293;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t timedOut = -26999;  // our own: the service did not answer in time
inline constexpr std::int32_t quitting = -26998;  // our own: the program ended the call on its way out
inline constexpr std::int32_t ioError = -36;
}  // namespace KeychainStatus

// The text for a status, or nothing for a status this layer does not know.
std::optional<std::string> keychainStatusMessage(std::int32_t status);

class KeychainFailure : public std::runtime_error {
public:
    explicit KeychainFailure(std::int32_t status);
    std::int32_t status;
};

// One item's address. An item without an access group and one with a group are different items.
struct KeychainItemRef {
    std::string service;
    std::string account;
    std::optional<std::string> accessGroup;
    bool synchronizable = false;
    bool operator==(const KeychainItemRef&) const = default;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's value, or nothing when no such item exists. Throws KeychainFailure otherwise.
    virtual std::optional<Bytes> read(const KeychainItemRef& item) = 0;
    // Replaces the value and label of the item, adding it when missing; one item per address.
    virtual void write(const KeychainItemRef& item, const Bytes& value, const std::string& label) = 0;
    // True when an item was removed, false when there was none. Throws KeychainFailure otherwise.
    virtual bool remove(const KeychainItemRef& item) = 0;
    // The account names of the items of a service (same access group and synchronizable flag).
    virtual std::vector<std::string> accounts(
        const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) = 0;
    // Asks the calls in flight on other threads to give up now with KeychainFailure(quitting): the
    // program is on its way out. Later calls are not affected. Safe from any thread.
    virtual void cancelCalls() noexcept { }

    // The access group the host and the share extension share: a build setting; nothing when the
    // build leaves it empty.
    static std::optional<std::string> sharedAccessGroup();
    // The process's synchronizing store. There is none on this desktop: it answers "not available".
    static Keychain& synchronizing();
};

// Answers every call with KeychainFailure(notAvailable).
class UnavailableKeychain final : public Keychain {
public:
    std::optional<Bytes> read(const KeychainItemRef&) override;
    void write(const KeychainItemRef&, const Bytes&, const std::string&) override;
    bool remove(const KeychainItemRef&) override;
    std::vector<std::string> accounts(const std::string&, const std::optional<std::string>&, bool) override;
};

}  // namespace quillmere::platform
