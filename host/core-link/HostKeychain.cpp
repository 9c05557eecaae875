/*
 * Reads, writes and removes a fixed set of named secrets in the platform keychain, one turn at a
 * time on a shared worker. The awaited calls check that no wipe is running and hand their steps to
 * together(), which gives them an Items on the worker thread; Items makes the blocking store call
 * and turns a KeychainFailure into a HostError. Copies share one Shared block, so a wipe started
 * through one copy refuses calls on the others too.
 */
#include "host/core-link/HostKeychain.h"

namespace quillmere::host {

// These strings are part of the stored address: changing one leaves the item saved under the old
// string unread and undeleted.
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

// Members are initialised in declaration order, shared_ before store_, so the queue gets a copy of
// the pointer. Moving it there would leave store_ null.
HostKeychain::HostKeychain(
    std::shared_ptr<platform::Keychain> store, std::string service, std::optional<std::string> accessGroup)
    : shared_(std::make_shared<Shared>(Shared{std::make_shared<platform::KeychainQueue>(store)})),
      store_(std::move(store)), service_(std::move(service)), accessGroup_(std::move(accessGroup)) { }

std::optional<std::string> HostKeychain::entitledAccessGroup() { return platform::Keychain::sharedAccessGroup(); }

platform::KeychainItemRef HostKeychain::query(Item item) const {
    return {service_, accountName(item), accessGroup_, false};
}

// Callers run this before queueing anything, so a refused call never reaches the store. From a
// coroutine the exception surfaces when the task is awaited.
void HostKeychain::refuseWhileWiping(const std::string& op) const {
    if (shared_->wiping > 0) throw HostError::keychain(platform::KeychainStatus::notAvailable, op);
}

platform::KeychainItemRef HostKeychain::Items::query(Item item) const {
    return {service_, accountName(item), accessGroup_, false};
}

std::optional<Bytes> HostKeychain::Items::read(Item item) const {
    try {
        return store_.read(query(item));
    } catch (const platform::KeychainFailure& f) {
        throw HostError::keychain(f.status, "read " + accountName(item));
    }
}

std::optional<crypto::SecretBytes> HostKeychain::Items::readSecret(Item item) const {
    auto value = read(item);
    if (!value) return std::nullopt;
    return crypto::SecretBytes(std::move(*value));
}

void HostKeychain::Items::write(Item item, const Bytes& value) const {
    try {
        store_.write(query(item), value, "Quillmere: " + accountName(item));
    } catch (const platform::KeychainFailure& f) {
        throw HostError::keychain(f.status, "write " + accountName(item));
    }
}

void HostKeychain::Items::remove(Item item) const {
    try {
        (void)store_.remove(query(item));
    } catch (const platform::KeychainFailure& f) {
        throw HostError::keychain(f.status, "delete " + accountName(item));
    }
}

// Catching everything, not just KeychainFailure, keeps an unexpected exception from ending the
// program through noexcept.
void HostKeychain::Items::deleteAll() const noexcept {
    for (Item item : allItems) {
        try {
            (void)store_.remove(query(item));
        } catch (...) {
            // An item whose removal fails stays; the others still get their attempt.
        }
    }
}

void HostKeychain::Items::deleteAllBut(Item kept) const noexcept {
    for (Item item : allItems) {
        if (item == kept) continue;
        try {
            (void)store_.remove(query(item));
        } catch (...) {
            // An item whose removal fails stays; the others still get their attempt.
        }
    }
}

QCoro::Task<std::optional<Bytes>> HostKeychain::read(Item item) const {
    // Checked here although together() checks again: this refusal names the item, as in "read
    // device-key", while the one there says only "read".
    refuseWhileWiping("read " + accountName(item));
    auto steps1 = [item](const Items& items) { return items.read(item); };
    auto turn1 = this->together<std::optional<Bytes>>(std::move(steps1));
    co_return co_await turn1;
}

QCoro::Task<std::optional<crypto::SecretBytes>> HostKeychain::readSecret(Item item) const {
    refuseWhileWiping("read " + accountName(item));
    auto steps2 = [item](const Items& items) { return items.readSecret(item); };
    auto turn2 = this->together<std::optional<crypto::SecretBytes>>(std::move(steps2));
    co_return co_await turn2;
}

QCoro::Task<> HostKeychain::write(Item item, Bytes value) const {
    refuseWhileWiping("write " + accountName(item));
    // The bytes move into a SecretBytes before the turn is queued, so they wait for the worker in
    // a wiping buffer. The returned true carries no meaning; failures arrive as exceptions.
    auto steps3 = [item, value = crypto::SecretBytes(std::move(value))](const Items& items) {
        items.writeSecret(item, value);
        return true;
    };
    auto turn3 = this->together<bool>(std::move(steps3));
    co_await turn3;
}

QCoro::Task<> HostKeychain::writeSecret(Item item, crypto::SecretBytes value) const {
    refuseWhileWiping("write " + accountName(item));
    auto steps4 = [item, value = std::move(value)](const Items& items) {
        items.writeSecret(item, value);
        return true;
    };
    auto turn4 = this->together<bool>(std::move(steps4));
    co_await turn4;
}

QCoro::Task<> HostKeychain::remove(Item item) const {
    refuseWhileWiping("delete " + accountName(item));
    auto steps5 = [item](const Items& items) {
        items.remove(item);
        return true;
    };
    auto turn5 = this->together<bool>(std::move(steps5));
    co_await turn5;
}

// A call made during a wipe is refused inside together(), and the catch swallows that too, so the
// caller sees a normal return.
QCoro::Task<> HostKeychain::deleteAll() const {
    try {
        auto steps6 = [](const Items& items) {
            items.deleteAll();
            return true;
        };
        auto turn6 = this->together<bool>(std::move(steps6));
        co_await turn6;
    } catch (...) {
        // Reports nothing, as each item's own failure.
    }
}

QCoro::Task<> HostKeychain::deleteAllBut(Item kept) const {
    try {
        auto steps7 = [kept](const Items& items) {
            items.deleteAllBut(kept);
            return true;
        };
        auto turn7 = this->together<bool>(std::move(steps7));
        co_await turn7;
    } catch (...) { }
}

QCoro::Task<> HostKeychain::wipe(std::optional<Item> kept) const {
    // The local pointer keeps the counter alive across the await, even if this HostKeychain is
    // destroyed meanwhile.
    auto shared = shared_;
    // Raised before queueing, so later calls are refused at once. A count lets wipes overlap: with
    // two running, the first to end lowers it from 2 to 1 and calls stay refused.
    ++shared->wiping;
    try {
        // Goes straight to the queue because together() would refuse it now that the counter is
        // raised.
        auto steps1 = [kept, service = service_, group = accessGroup_](platform::Keychain& store) {
            const Items items(store, service, group);
            if (kept)
                items.deleteAllBut(*kept);
            else
                items.deleteAll();
            return true;
        };
        auto turn1 = shared->queue->run<bool>(std::move(steps1));
        co_await turn1;
    } catch (...) {
        // The program is quitting: what was not removed stays, as any failed removal.
    }
    // Reached after success and failure alike; without it every later call would be refused.
    --shared->wiping;
}

}  // namespace quillmere::host
