/*
 * Stores items in a vector behind one mutex and runs a gate for calls behind a second, so the two
 * never block each other. The four keychain calls share one path: wait() for the delay and the
 * gate, then mutex_, then check() for the log and injected failures, and only then the items.
 * Because the gate comes before mutex_, a test can still inspect the store or inject failures
 * while a call is held. A call cancelled at the gate leaves no log line and changes nothing.
 */
#include "platform/keychain/MemoryKeychain.h"

#include <algorithm>
#include <thread>

namespace quillmere::platform {

void MemoryKeychain::wait() {
    const auto delay = delay_.load();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::unique_lock lock(holdMutex_);
    // The count is remembered on arrival, so a cancel ends only the calls already at the gate.
    // With cancelled_ at 1, a new call waits for 2 and is not refused because of the earlier
    // cancel.
    const unsigned cancelled = cancelled_;
    ++held_;
    holdChanged_.wait(lock, [&] { return !holding_ || cancelled_ != cancelled; });
    --held_;
    // Tested again after waking: when a release and a cancel both came before this thread ran, the
    // cancel wins.
    if (cancelled_ != cancelled) throw KeychainFailure(KeychainStatus::quitting);
}

void MemoryKeychain::hold() {
    std::lock_guard lock(holdMutex_);
    holding_ = true;
}

void MemoryKeychain::release() {
    std::lock_guard lock(holdMutex_);
    holding_ = false;
    holdChanged_.notify_all();
}

int MemoryKeychain::held() const {
    std::lock_guard lock(holdMutex_);
    // After release() woken calls may not have lowered held_ yet, so the count is reported only
    // while the gate is shut.
    return holding_ ? held_ : 0;
}

void MemoryKeychain::cancelCalls() noexcept {
    std::lock_guard lock(holdMutex_);
    ++cancelled_;
    holdChanged_.notify_all();
}

// Expects mutex_ to be held by the caller. The log line goes in first, so a call that fails by
// injection is still logged. The earliest matching failure decides the status.
void MemoryKeychain::check(Op op, const std::string& account, const std::string& logText) {
    log_.push_back(logText);
    for (const auto& f : failures_) {
        if (f.op == op && (!f.account || *f.account == account)) throw KeychainFailure(f.status);
    }
}

std::optional<Bytes> MemoryKeychain::read(const KeychainItemRef& item) {
    wait();
    std::lock_guard lock(mutex_);
    check(Op::read, item.account, "read " + item.account);
    for (const auto& [ref, entry] : items_) {
        if (ref == item) return entry.value;
    }
    return std::nullopt;
}

void MemoryKeychain::write(const KeychainItemRef& item, const Bytes& value, const std::string& label) {
    wait();
    std::lock_guard lock(mutex_);
    check(Op::write, item.account, "write " + item.account);
    for (auto& [ref, entry] : items_) {
        if (ref == item) {
            entry = {value, label};
            return;
        }
    }
    items_.push_back({item, {value, label}});
}

bool MemoryKeychain::remove(const KeychainItemRef& item) {
    wait();
    std::lock_guard lock(mutex_);
    check(Op::remove, item.account, "remove " + item.account);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.first == item; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

std::vector<std::string> MemoryKeychain::accounts(
    const std::string& service, const std::optional<std::string>& accessGroup, bool synchronizable) {
    wait();
    std::lock_guard lock(mutex_);
    // With an empty account here, a failure injected for a named account does not touch listing.
    check(Op::accounts, "", "accounts " + service);
    std::vector<std::string> out;
    for (const auto& [ref, entry] : items_) {
        if (ref.service == service && ref.accessGroup == accessGroup && ref.synchronizable == synchronizable) {
            out.push_back(ref.account);
        }
    }
    return out;
}

void MemoryKeychain::fail(Op op, std::int32_t status, std::optional<std::string> account) {
    std::lock_guard lock(mutex_);
    failures_.push_back({op, status, std::move(account)});
}

void MemoryKeychain::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::optional<MemoryKeychain::Entry> MemoryKeychain::entry(const KeychainItemRef& item) const {
    std::lock_guard lock(mutex_);
    for (const auto& [ref, entry] : items_) {
        if (ref == item) return entry;
    }
    return std::nullopt;
}

std::size_t MemoryKeychain::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::vector<std::string> MemoryKeychain::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

}  // namespace quillmere::platform
