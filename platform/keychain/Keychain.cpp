/*
 * Gives keychain status codes their texts, builds the exception that carries them, and supplies
 * the store that refuses every call. A KeychainFailure looks up its message by status and keeps
 * the number for callers to test. The synchronizing store is one shared UnavailableKeychain, so
 * each call on it ends in such a failure.
 */
#include "platform/keychain/Keychain.h"

namespace quillmere::platform {

std::optional<std::string> keychainStatusMessage(std::int32_t status) {
    switch (status) {
    case KeychainStatus::success: return "No error.";
    case KeychainStatus::param: return "One or more parameters passed to a function were not valid.";
    case KeychainStatus::userCanceled: return "The user canceled the operation.";
    case KeychainStatus::notAvailable: return "No keychain is available.";
    case KeychainStatus::authFailed: return "The user name or passphrase you entered is not correct.";
    case KeychainStatus::duplicateItem: return "The specified item already exists in the keychain.";
    case KeychainStatus::itemNotFound: return "The specified item could not be found in the keychain.";
    case KeychainStatus::interactionNotAllowed: return "The keychain is locked and could not be unlocked.";
    case KeychainStatus::timedOut: return "The keychain did not answer in time.";
    case KeychainStatus::quitting: return "The program quit before the keychain answered.";
    case KeychainStatus::ioError: return "The keychain service reported an error.";
    default: return std::nullopt;
    }
}

// The number always follows the text: -25300 gives "The specified item could not be found in the
// keychain. (-25300)", and a status without a text, such as -1, gives "unknown (-1)".
KeychainFailure::KeychainFailure(std::int32_t s)
    : std::runtime_error(keychainStatusMessage(s).value_or("unknown") + " (" + std::to_string(s) + ")"), status(s) { }

std::optional<std::string> Keychain::sharedAccessGroup() {
    std::string group = QUILLMERE_KEYCHAIN_ACCESS_GROUP;
    // An empty group would still count as a group and address different items from no group at
    // all.
    if (group.empty()) return std::nullopt;
    return group;
}

Keychain& Keychain::synchronizing() {
    // Made on first use and owned here; callers only borrow the reference.
    static UnavailableKeychain store;
    return store;
}

// Throws because an empty answer would tell the caller that the item does not exist.
std::optional<Bytes> UnavailableKeychain::read(const KeychainItemRef&) {
    throw KeychainFailure(KeychainStatus::notAvailable);
}
void UnavailableKeychain::write(const KeychainItemRef&, const Bytes&, const std::string&) {
    throw KeychainFailure(KeychainStatus::notAvailable);
}
bool UnavailableKeychain::remove(const KeychainItemRef&) { throw KeychainFailure(KeychainStatus::notAvailable); }
std::vector<std::string> UnavailableKeychain::accounts(const std::string&, const std::optional<std::string>&, bool) {
    throw KeychainFailure(KeychainStatus::notAvailable);
}

}  // namespace quillmere::platform
