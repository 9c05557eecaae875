#pragma once
// An in-memory keychain for tests, with an inspection side: what is stored, under which label,
// the order of operations, and failures to inject per operation (and optionally per account).
#include "platform/keychain/Keychain.h"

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

    mutable std::mutex mutex_;
    std::vector<std::pair<KeychainItemRef, Entry>> items_;
    std::vector<Failure> failures_;
    std::vector<std::string> log_;
};

}  // namespace quillmere::platform
