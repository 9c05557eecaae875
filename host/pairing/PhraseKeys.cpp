#include "host/pairing/PhraseKeys.h"

namespace quillmere::host::PhraseKeys {

bool healEqualPrevious(const HostKeychain& keychain, HostLog& log) {
    try {
        const auto previous = keychain.readSecret(HostKeychain::Item::previousAccountSecret);
        if (!previous) return false;
        const auto secret = keychain.readSecret(HostKeychain::Item::accountSecret);
        if (!secret || *secret != *previous) return false;
        if (keychain.read(HostKeychain::Item::orvoPendingRecovery)) return false;
        keychain.remove(HostKeychain::Item::previousAccountSecret);
    } catch (const HostError&) {
        return false;
    }
    log.write("phrase change: the previous key equalled the current one; deleted it");
    return true;
}

bool keepsPreviousWithoutPairing(const HostKeychain& keychain) {
    try {
        if (!keychain.readSecret(HostKeychain::Item::previousAccountSecret)) return false;
        return !keychain.read(HostKeychain::Item::orvoPendingRecovery).has_value();
    } catch (const HostError&) {
        return true;
    }
}

}  // namespace quillmere::host::PhraseKeys
