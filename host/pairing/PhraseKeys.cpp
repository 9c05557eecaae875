/*
 * Tells a leftover previous secret from one that a change still needs, by comparing it with the
 * current secret and looking for a stored pending recovery. When a read fails, nothing is deleted.
 */
#include "host/pairing/PhraseKeys.h"

namespace quillmere::host::PhraseKeys {

bool healEqualPrevious(const HostKeychain::Items& keychain) {
    try {
        const auto previous = keychain.readSecret(HostKeychain::Item::previousAccountSecret);
        if (!previous) return false;
        const auto secret = keychain.readSecret(HostKeychain::Item::accountSecret);
        if (!secret || *secret != *previous) return false;
        // Even an equal pair stays while a pending recovery is stored, since that change may still
        // be resumed.
        if (keychain.read(HostKeychain::Item::orvoPendingRecovery)) return false;
        keychain.remove(HostKeychain::Item::previousAccountSecret);
    } catch (const HostError&) {
        return false;
    }
    return true;
}

QCoro::Task<bool> healEqualPrevious(const HostKeychain& keychain) {
    try {
        // Passing Items picks the synchronous overload, so this is no recursion, and the
        // comparison and the deletion share one turn.
        auto steps1 = [](const HostKeychain::Items& items) { return healEqualPrevious(items); };
        auto turn1 = keychain.together<bool>(std::move(steps1));
        const bool healed = co_await turn1;
        co_return healed;
    } catch (const HostError&) {
        co_return false;
    }
}

bool keepsPreviousWithoutPairing(const HostKeychain::Items& keychain) {
    try {
        if (!keychain.readSecret(HostKeychain::Item::previousAccountSecret)) return false;
        return !keychain.read(HostKeychain::Item::orvoPendingRecovery).has_value();
    } catch (const HostError&) {
        return true;
    }
}

}  // namespace quillmere::host::PhraseKeys
