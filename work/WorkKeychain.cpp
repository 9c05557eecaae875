/*
 * Maps a uid to named keychain items and turns the platform's failures into this library's
 * answers. Account secrets, device keys and the wipe go through readItem, writeItem and
 * removeItem, which build the same item reference and decide whether a failure is thrown or
 * dropped. The methods above them then choose whether a thrown read reaches the caller or becomes
 * none or false. The recovery phrase takes a separate path through the second keychain and is
 * split into words here.
 */
#include "work/WorkKeychain.h"

#include "crypto/CryptoError.h"
#include "crypto/Utf8.h"
#include "work/WorkError.h"

namespace quillmere::work {
namespace {

platform::KeychainItemRef itemRef(const std::string& account) {
    // Every item lives in the shared access group; the entitlement fallback of other platforms has
    // no counterpart here.
    return {std::string(WorkKeychain::service), account, std::string(WorkKeychain::accessGroup), false};
}

}  // namespace

// The prefix keeps the items of one uid apart under the shared service: uid "u" gives
// "device-key.u" and "account-secret.u". Changing a prefix would leave items already stored under
// the old name unfound.
std::string WorkKeychain::deviceKeyAccount(std::string_view uid) { return "device-key." + std::string(uid); }
std::string WorkKeychain::accountSecretAccount(std::string_view uid) { return "account-secret." + std::string(uid); }
std::string WorkKeychain::shareCredentialAccount(std::string_view uid) {
    return "share-credential." + std::string(uid);
}

std::optional<crypto::SecretBytes> WorkKeychain::readItem(const std::string& account) const {
    try {
        auto value = store_.read(itemRef(account));
        if (!value) return std::nullopt;
        crypto::SecretBytes bytes{crypto::ByteView(*value)};
        // Must come after the secret is built from this buffer; the other way round, the caller
        // would get cleared bytes.
        crypto::wipe(value->data(), value->size());
        return bytes;
    } catch (const platform::KeychainFailure& failure) {
        throw WorkError(WorkError::Code::keychain, failure.status);
    }
}

void WorkKeychain::writeItem(const std::string& account, crypto::ByteView value) const {
    try {
        store_.write(itemRef(account), platform::Bytes(value.begin(), value.end()), "Quillmere: " + account);
    } catch (const platform::KeychainFailure& failure) {
        throw WorkError(WorkError::Code::keychain, failure.status);
    }
}

void WorkKeychain::removeItem(const std::string& account) const {
    try {
        store_.remove(itemRef(account));
    } catch (const platform::KeychainFailure&) {
        // Deletes report nothing; a later read tells what is there.
    }
}

std::optional<crypto::SecretBytes> WorkKeychain::accountSecret(std::string_view uid) const {
    try {
        return readItem(accountSecretAccount(uid));
    } catch (const WorkError&) {
        return std::nullopt;
    }
}

void WorkKeychain::storeAccountSecret(crypto::ByteView secret, std::string_view uid) const {
    writeItem(accountSecretAccount(uid), secret);
}

crypto::X25519PrivateKey WorkKeychain::deviceKey(std::string_view uid) const {
    const std::string account = deviceKeyAccount(uid);
    // This read stands outside the inner try, so a keychain failure leaves the method before a new
    // key can overwrite the stored one. Only bytes that fail to parse, or a missing item, go on to
    // generate.
    if (auto stored = readItem(account)) {
        try {
            return crypto::X25519PrivateKey::fromRawRepresentation(stored->view());
        } catch (const crypto::CryptoError&) { }
    }
    auto key = crypto::X25519PrivateKey::generate();
    // A failed write throws here and the new key is dropped, so no caller works with a key that a
    // later call could not find again.
    writeItem(account, key.rawRepresentation());
    return key;
}

crypto::X25519PrivateKey WorkKeychain::existingDeviceKey(std::string_view uid) const {
    auto stored = readItem(deviceKeyAccount(uid));
    if (!stored) throw crypto::CryptoError(crypto::CryptoError::Code::badKey);
    return crypto::X25519PrivateKey::fromRawRepresentation(stored->view());
}

bool WorkKeychain::hasDeviceKey(std::string_view uid) const {
    try {
        // False also covers a failed read, so it does not prove that no key is stored; deviceKey
        // throws in that case.
        return readItem(deviceKeyAccount(uid)).has_value();
    } catch (const WorkError&) {
        return false;
    }
}

void WorkKeychain::wipe(std::string_view uid) const {
    // removeItem swallows keychain failures, so the second removal is still tried when the first
    // one fails.
    removeItem(deviceKeyAccount(uid));
    removeItem(accountSecretAccount(uid));
}

std::optional<std::vector<std::string>> WorkKeychain::phraseFromICloud(std::string_view uid) const {
    std::optional<platform::Bytes> value;
    try {
        // The account is the bare uid here, without a prefix or an access group, unlike the
        // references itemRef builds.
        value = synchronizing_.read({std::string(phraseService), std::string(uid), std::nullopt, true});
    } catch (const platform::KeychainFailure&) {
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    const crypto::SecretBytes phrase{crypto::ByteView(*value)};
    crypto::wipe(value->data(), value->size());
    const std::string_view text = phrase.textView();
    if (!crypto::isValidUtf8(text)) return std::nullopt;
    std::vector<std::string> words;
    std::size_t start = 0;
    // Runs of spaces give no empty words. For "a  b" (size 4) the ends are 1, 2 and 4: "a" is
    // kept, the empty piece at 2 is skipped, "b" is kept, and start becomes 5, which ends the
    // loop. Empty text gives an empty list, not none.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace quillmere::work
