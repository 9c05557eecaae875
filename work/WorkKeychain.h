// The work library's per-account secrets in the system keychain: each account's device key and
// account secret (and, for ShareCredentials, its share credentials) as one generic-password item
// under the service "org.quillmere.work", and a reader of the recovery phrase kept in the
// synchronizing store. It is handed its keychains and picks no backend itself.
//
// A read that fails (locked collection, no service, time-out) is never taken for a missing item:
// deviceKey throws and leaves the stored value alone; the other readers answer none or false and
// write nothing. Writes replace an item in one call, so a failed write keeps the old value.
#pragma once

#include "crypto/Bytes.h"
#include "crypto/X25519PrivateKey.h"
#include "platform/keychain/Keychain.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::work {

class WorkKeychain {
public:
    static constexpr std::string_view service = "org.quillmere.work";
    static constexpr std::string_view accessGroup = "group.Quillmere.Quillmere";
    static constexpr std::string_view phraseService = "org.quillmere.recovery";

    // `synchronizing` holds the recovery phrase; on this desktop it answers "not available".
    explicit WorkKeychain(
        platform::Keychain& store, platform::Keychain& synchronizing = platform::Keychain::synchronizing())
        : store_(store), synchronizing_(synchronizing) { }

    // None when absent or unreadable.
    std::optional<crypto::SecretBytes> accountSecret(std::string_view uid) const;
    // Throws WorkError keychain with the failing status.
    void storeAccountSecret(crypto::ByteView secret, std::string_view uid) const;

    // The stored key, or a new one that is stored first when none is stored or the stored bytes
    // are no key. Throws WorkError keychain when the read or the write fails.
    crypto::X25519PrivateKey deviceKey(std::string_view uid) const;
    // The stored key only: CryptoError badKey when none is stored, the parser's error for bytes
    // that are no key, WorkError keychain when the read fails.
    crypto::X25519PrivateKey existingDeviceKey(std::string_view uid) const;
    // Whether a device key item can be read (its bytes are not checked).
    bool hasDeviceKey(std::string_view uid) const;
    // Deletes the device key and the account secret of the uid; share credentials stay.
    void wipe(std::string_view uid) const;

    // The words of the recovery phrase, or none when there is no readable UTF-8 item.
    std::optional<std::vector<std::string>> phraseFromICloud(std::string_view uid) const;

    // The three item functions every work item goes through. readItem throws WorkError keychain on
    // a failed read; removeItem ignores failures.
    std::optional<crypto::SecretBytes> readItem(const std::string& account) const;
    void writeItem(const std::string& account, crypto::ByteView value) const;
    void removeItem(const std::string& account) const;

    static std::string deviceKeyAccount(std::string_view uid);
    static std::string accountSecretAccount(std::string_view uid);
    static std::string shareCredentialAccount(std::string_view uid);

private:
    platform::Keychain& store_;
    platform::Keychain& synchronizing_;
};

}  // namespace quillmere::work
