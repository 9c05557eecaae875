#pragma once
// An in-memory keychain for tests, with an inspection side: what is stored, under which label,
// the order of operations, and failures to inject per operation (and optionally per account).
// Like the desktop's service, every call takes a while (`delay`, a few milliseconds unless a test
// sets it): reached through a KeychainQueue, its answers arrive later through the event loop.
// A test can also hold every call until it lets them go, as a prompt waiting for a person does.
#include "platform/keychain/Keychain.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillmere::platform {

class MemoryKeychain final : public Keychain {
public:
    struct Entry {
        Bytes value;
        std::string label;
    };
    enum class Op { read, write, remove, accounts };

    std::optional<Bytes> read(const KeychainItemRef& item) override;
    void write(const KeychainItemRef& item, const Bytes& value, const std::string& label) override;
    bool remove(const KeychainItemRef& item) override;
    std::vector<std::string> accounts(
        const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) override;

    // Makes `op` throw KeychainFailure(status) from now on (for `account` only, when given).
    void fail(Op op, std::int32_t status, std::optional<std::string> account = std::nullopt);
    void clearFailures();
    // How long each call takes before it answers.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Holds every call from now on until release() (or cancelCalls(), which fails them with quitting).
    void hold();
    void release();
    // How many calls are held right now.
    int held() const;
    void cancelCalls() noexcept override;

    std::optional<Entry> entry(const KeychainItemRef& item) const;
    std::size_t size() const;
    // "read <account>", "write <account>", "remove <account>", "accounts <service>" in call order.
    std::vector<std::string> log() const;

private:
    struct Failure {
        Op op;
        std::int32_t status;
        std::optional<std::string> account;
    };
    void check(Op op, const std::string& account, const std::string& logText);
    // The call's time: its delay, and the hold while one is on.
    void wait();

    mutable std::mutex mutex_;
    std::vector<std::pair<KeychainItemRef, Entry>> items_;
    std::vector<Failure> failures_;
    std::vector<std::string> log_;
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(3)};
    mutable std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool holding_ = false;
    unsigned cancelled_ = 0;  // how often cancelCalls() ran
    int held_ = 0;
};

}  // namespace quillmere::platform
