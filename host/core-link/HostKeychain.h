#pragma once
// The host's keychain items: the secrets it holds for the paired account and the pairing record,
// nine device-only generic passwords under the configuration's keychain service, labelled
// "Quillmere: " plus the item's name. HostKeychain names the items, builds their addresses and
// turns every failure into a HostError(keychainFailed) whose status is the keychain status and whose
// text names what failed ("Keychain read device-key failed: <status text> (<status>)"), never a value. A missing item
// reads as nothing; a read that fails (locked, no service, time-out) throws and never reads as missing.
#include "host/HostError.h"
#include "crypto/Bytes.h"
#include "platform/keychain/Keychain.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmere::host {

using Bytes = platform::Bytes;

class HostKeychain {
public:
    enum class Item {
        deviceKey,
        refreshToken,
        accountSecret,
        pairing,
        orvoGoogleSessions,
        orvoLocalEditKey,
        orvoVerifiedKey,
        orvoPendingRecovery,
        previousAccountSecret,
    };
    static constexpr std::array<Item, 9> allItems = {
        Item::deviceKey,
        Item::refreshToken,
        Item::accountSecret,
        Item::pairing,
        Item::orvoGoogleSessions,
        Item::orvoLocalEditKey,
        Item::orvoVerifiedKey,
        Item::orvoPendingRecovery,
        Item::previousAccountSecret,
    };
    // The item's account name ("device-key", ...), also used in labels and error texts.
    static std::string accountName(Item item);

    HostKeychain(
        std::shared_ptr<platform::Keychain> store, std::string service, std::optional<std::string> accessGroup);

    // The access group this build shares with the share extension, or nothing.
    static std::optional<std::string> entitledAccessGroup();

    const std::string& service() const { return service_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }
    // The keyring the items live in (the tools catalog keeps its secrets there under its own service).
    const std::shared_ptr<platform::Keychain>& store() const { return store_; }

    // The item's address: service, account name, access group, never synchronizable.
    platform::KeychainItemRef query(Item item) const;
    std::optional<Bytes> read(Item item) const;
    // The same read for a secret: the value is held in a buffer that is wiped when released.
    std::optional<crypto::SecretBytes> readSecret(Item item) const;
    // Replaces the value (adding the item when missing) with the label "Quillmere: <name>". A
    // failed write leaves the previous value in place.
    void write(Item item, const Bytes& value) const;
    // The same write for a secret, handed to the store straight from its wiping buffer.
    void writeSecret(Item item, const crypto::SecretBytes& value) const { write(item, value.bytes()); }
    // Removes one item; a missing item counts as removed.
    void remove(Item item) const;
    // Removes all nine items, each getting its attempt; reports nothing.
    void deleteAll() const noexcept;
    // The same, leaving the one item given.
    void deleteAllBut(Item kept) const noexcept;

private:
    std::shared_ptr<platform::Keychain> store_;
    std::string service_;
    std::optional<std::string> accessGroup_;
};

}  // namespace quillmere::host
