/*
 * Keeps one JSON entry per uid in the keychain; read and write absorb WorkError and CoreError, and
 * write consults read first to skip a needless replace.
 */
#include "work/ShareCredentials.h"

#include "core/documents/CoreError.h"
#include "work/WorkError.h"

namespace quillmere::work::ShareCredentials {

std::optional<Entry> read(std::string_view uid, const WorkKeychain& keychain) {
    try {
        auto stored = keychain.readItem(WorkKeychain::shareCredentialAccount(uid));
        if (!stored) return std::nullopt;
        return core::readWireJSON(stored->textView()).decoded<Entry>();
    } catch (const WorkError&) {
        return std::nullopt;
    } catch (const core::CoreError&) {
        return std::nullopt;
    }
}

void write(const Entry& entry, const WorkKeychain& keychain) {
    // A missing or damaged item reads as none, which equals no entry, so it is written over rather
    // than skipped.
    if (read(entry.uid, keychain) == entry) return;
    try {
        const crypto::SecretBytes json =
            crypto::SecretBytes::fromText(core::writeWireJSON(core::JSONValue::from(entry)));
        keychain.writeItem(WorkKeychain::shareCredentialAccount(entry.uid), json.view());
    } catch (const WorkError&) {
    } catch (const core::CoreError&) { }
}

void remove(std::string_view uid, const WorkKeychain& keychain) {
    keychain.removeItem(WorkKeychain::shareCredentialAccount(uid));
}

}  // namespace quillmere::work::ShareCredentials
