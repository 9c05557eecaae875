#pragma once
// The host's keychain items: the secrets it holds for the paired account and the pairing record,
// nine device-only generic passwords under the configuration's keychain service, labelled
// "Quillmere: " plus the item's name. HostKeychain names the items, builds their addresses and
// turns every failure into a HostError(keychainFailed) whose status is the keychain status and whose
// text names what failed ("Keychain read device-key failed: <status text> (<status>)"), never a value. A missing item
// reads as nothing; a read that fails (locked, no service, time-out) throws and never reads as missing.
//
// Every call is awaited: it runs on the keychain's one worker (platform::KeychainQueue), in the
// order asked, and answers on the asking thread, which never blocks while the desktop's prompt is
// up. Copies of a HostKeychain share that worker. together() runs several steps as one turn of the
// worker, so no other call of this keychain sees them half done. wipe() is the exclusive turn:
// it runs after the calls asked before it, and calls asked while it runs are refused.
#include "host/HostError.h"
#include "crypto/Bytes.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainQueue.h"

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <functional>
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
    // The keyring the items live in, and its worker (the tools catalog and the share box keep their
    // secrets in the same keyring, through the same worker).
    const std::shared_ptr<platform::Keychain>& store() const { return store_; }
    const std::shared_ptr<platform::KeychainQueue>& queue() const { return shared_->queue; }

    // The item's address: service, account name, access group, never synchronizable.
    platform::KeychainItemRef query(Item item) const;

    // The items reached directly, blocking until the store answers: for the steps of together(),
    // which run on the worker, and for tests that set up or look at a store.
    class Items {
    public:
        Items(platform::Keychain& store, std::string service, std::optional<std::string> accessGroup)
            : store_(store), service_(std::move(service)), accessGroup_(std::move(accessGroup)) { }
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
        platform::Keychain& store_;
        std::string service_;
        std::optional<std::string> accessGroup_;
    };
    Items items() const { return Items(*store_, service_, accessGroup_); }

    // The awaited calls, each as Items describes it.
    QCoro::Task<std::optional<Bytes>> read(Item item) const;
    QCoro::Task<std::optional<crypto::SecretBytes>> readSecret(Item item) const;
    QCoro::Task<> write(Item item, Bytes value) const;
    QCoro::Task<> writeSecret(Item item, crypto::SecretBytes value) const;
    QCoro::Task<> remove(Item item) const;
    QCoro::Task<> deleteAll() const;
    QCoro::Task<> deleteAllBut(Item kept) const;

    // Runs `steps` as one turn of the worker. `steps` must own what it uses and may touch nothing
    // but the items it is given: it runs on the worker thread.
    template <class R> QCoro::Task<R> together(std::function<R(const Items&)> steps) const {
        refuseWhileWiping("read");
        auto queue = shared_->queue;
        auto steps1 = [steps = std::move(steps), service = service_, group = accessGroup_](
                          platform::Keychain& store) { return steps(Items(store, service, group)); };
        auto turn1 = queue->run<R>(std::move(steps1));
        co_return co_await turn1;
    }

    // Removes all nine items (all but `kept`, when given) as the exclusive turn: after every call
    // asked before, with every call asked meanwhile refused (HostError keychainFailed, status
    // notAvailable). Reports nothing.
    QCoro::Task<> wipe(std::optional<Item> kept = std::nullopt) const;
    bool wiping() const { return shared_->wiping > 0; }

private:
    // Throws the refusal while a wipe runs; `op` names the call in the text.
    void refuseWhileWiping(const std::string& op) const;
    struct Shared {
        std::shared_ptr<platform::KeychainQueue> queue;
        int wiping = 0;  // on the asking thread only
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<platform::Keychain> store_;
    std::string service_;
    std::optional<std::string> accessGroup_;
};

}  // namespace quillmere::host
