#pragma once
// Where the secret values of tools live: never in the tools file, which holds "keychain:" and the
// reference ("<tool>/<key>"), but in a store shared by reference. KeychainToolSecrets keeps them as
// device-only items of the desktop keyring under the profile's tools service; MemoryToolSecrets keeps
// them in memory for the demo mode. Secret texts never reach a log line or an error's sentence.
//
// A keyring call blocks until the desktop answers, which may take as long as a person takes with its
// prompt: programs reach the keyring's tool secrets through a ToolSecretKeyring, whose steps run on
// the keyring's one worker and are awaited; a KeychainToolSecrets is only ever used on that worker
// (and by tests).
#include "host/tools/ToolEntry.h"
#include "platform/keychain/KeychainQueue.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <functional>

namespace quillmere::host {

struct HostConfig;

class ToolSecretStore {
public:
    virtual ~ToolSecretStore() = default;
    // The stored text, or nothing (a failed read reads as nothing, so nothing is deleted because of it).
    virtual std::optional<std::string> read(const std::string& ref) = 0;
    // Stores the text under the reference, replacing what was there; throws HostError on failure.
    virtual void write(const std::string& ref, const std::string& text) = 0;
    // Removes what is stored under the reference; reports nothing.
    virtual void remove(const std::string& ref) noexcept = 0;
};

class KeychainToolSecrets final : public ToolSecretStore {
public:
    KeychainToolSecrets(
        std::shared_ptr<platform::Keychain> keychain, std::string service, std::optional<std::string> accessGroup);
    // Over a keyring someone else keeps alive: the one a worker's job is given.
    KeychainToolSecrets(platform::Keychain& keychain, std::string service, std::optional<std::string> accessGroup);

    // "org.quillmere.host.tools", or with a profile "org.quillmere.host.tools." and the profile.
    static std::string service(const HostConfig& config);
    // The item's address: service, the reference as account, the access group, never synchronizable.
    platform::KeychainItemRef query(const std::string& ref) const;

    std::optional<std::string> read(const std::string& ref) override;
    // Throws HostError(keychainFailed) "Keychain write tool secret failed: ..." when the keyring refuses.
    void write(const std::string& ref, const std::string& text) override;
    void remove(const std::string& ref) noexcept override;

    const std::string& service() const { return service_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

private:
    std::shared_ptr<platform::Keychain> owned_;
    platform::Keychain& keychain_;
    std::string service_;
    std::optional<std::string> accessGroup_;
};

// The keyring's tool secrets of one profile as the program reaches them: through the keyring's
// worker (platform::KeychainQueue), in the order asked, answered on the asking thread. Copies share
// the worker.
class ToolSecretKeyring {
public:
    ToolSecretKeyring(
        std::shared_ptr<platform::KeychainQueue> queue, std::string service, std::optional<std::string> accessGroup)
        : queue_(std::move(queue)), service_(std::move(service)), accessGroup_(std::move(accessGroup)) { }

    // Runs `steps` over the tool secrets as one turn of the worker: no other keyring call comes
    // between its steps. `steps` runs on the worker thread, so it must own everything it uses and may
    // touch nothing but the store it is given and files. What it throws reaches the awaiting
    // coroutine, as does KeychainFailure(quitting) when the worker stopped before its turn.
    template <class R> QCoro::Task<R> together(std::function<R(ToolSecretStore&)> steps) const {
        auto queue = queue_;
        auto job = [steps = std::move(steps), service = service_, group = accessGroup_](platform::Keychain& keyring) {
            KeychainToolSecrets store(keyring, service, group);
            return steps(store);
        };
        auto turn = queue->run<R>(std::move(job));
        co_return co_await turn;
    }

    const std::shared_ptr<platform::KeychainQueue>& queue() const { return queue_; }
    const std::string& service() const { return service_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

private:
    std::shared_ptr<platform::KeychainQueue> queue_;
    std::string service_;
    std::optional<std::string> accessGroup_;
};

class MemoryToolSecrets final : public ToolSecretStore {
public:
    std::map<std::string, std::string> items;

    std::optional<std::string> read(const std::string& ref) override;
    void write(const std::string& ref, const std::string& text) override;
    void remove(const std::string& ref) noexcept override;
};

// Moves the secret values of one tool into the store before the tools file is written: each secret
// value is stored under "<tool>/<key>" (its typed text, else what its own stored reference holds) and
// comes back with that reference and an empty text; a plain value loses its reference. `owner` is the
// tool's name as the file holds it (before a rename; the new name for a new tool): a stored reference
// counts only when it is one of the owner's own. Every reference stored is taken out of `stale`.
// Throws HostError(toolsFailed) "Enter the secret value for <key> again." when a secret has no text to
// store, and the store's error when a write fails; values stored before that stay stored.
std::vector<ToolValue> storeSecretValues(const std::vector<ToolValue>& values, const std::string& tool,
    const std::string& owner, ToolSecretStore& store, std::set<std::string>& stale);

}  // namespace quillmere::host
