#include "host/core-link/HostKeychain.h"

namespace quillmere::host {

std::string HostKeychain::accountName(Item item) {
    switch (item) {
    case Item::deviceKey: return "device-key";
    case Item::refreshToken: return "refresh-token";
    case Item::accountSecret: return "account-secret";
    case Item::pairing: return "pairing";
    case Item::orvoGoogleSessions: return "orvo-google-sessions";
    case Item::orvoLocalEditKey: return "orvo-local-edit-key";
    case Item::orvoVerifiedKey: return "orvo-verified-key";
    case Item::orvoPendingRecovery: return "orvo-pending-recovery";
    case Item::previousAccountSecret: return "previous-account-secret";
    }
    return "unknown";
}

HostKeychain::HostKeychain(
    std::shared_ptr<platform::Keychain> store, std::string service, std::optional<std::string> accessGroup)
    : store_(std::move(store)), service_(std::move(service)), accessGroup_(std::move(accessGroup)) { }

std::optional<std::string> HostKeychain::entitledAccessGroup() { return platform::Keychain::sharedAccessGroup(); }

platform::KeychainItemRef HostKeychain::query(Item item) const {
    return {service_, accountName(item), accessGroup_, false};
}

std::optional<Bytes> HostKeychain::read(Item item) const {
    try {
        return store_->read(query(item));
    } catch (const platform::KeychainFailure& f) {
        throw HostError::keychain(f.status, "read " + accountName(item));
    }
}

std::optional<crypto::SecretBytes> HostKeychain::readSecret(Item item) const {
    auto value = read(item);
    if (!value) return std::nullopt;
    return crypto::SecretBytes(std::move(*value));
}

void HostKeychain::write(Item item, const Bytes& value) const {
    try {
        store_->write(query(item), value, "Quillmere: " + accountName(item));
    } catch (const platform::KeychainFailure& f) {
        throw HostError::keychain(f.status, "write " + accountName(item));
    }
}

void HostKeychain::remove(Item item) const {
    try {
        (void)store_->remove(query(item));
    } catch (const platform::KeychainFailure& f) {
        throw HostError::keychain(f.status, "delete " + accountName(item));
    }
}

void HostKeychain::deleteAll() const noexcept {
    for (Item item : allItems) {
        try {
            (void)store_->remove(query(item));
        } catch (...) {
            // An item whose removal fails stays; the others still get their attempt.
        }
    }
}

void HostKeychain::deleteAllBut(Item kept) const noexcept {
    for (Item item : allItems) {
        if (item == kept) continue;
        try {
            (void)store_->remove(query(item));
        } catch (...) {
            // An item whose removal fails stays; the others still get their attempt.
        }
    }
}

}  // namespace quillmere::host
