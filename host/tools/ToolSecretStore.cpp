/*
 * Reads, writes and removes the texts behind secret references, in the keyring or in a map, and
 * moves a tool's typed secrets there before its entry is saved. storeSecretValues works against
 * the ToolSecretStore interface, so it runs the same over either store. A failed read or removal
 * is swallowed, while a failed write throws, because a file must not name a reference whose text
 * was never stored.
 */
#include "host/tools/ToolSecretStore.h"

#include "crypto/Utf8.h"
#include "host/HostError.h"
#include "host/core-link/HostConfig.h"
#include "platform/keychain/Keychain.h"

namespace quillmere::host {

// The pointer must not be null: keychain_ is bound to what it points at. owned_ has to stay
// declared before keychain_, since members are initialised in that order.
KeychainToolSecrets::KeychainToolSecrets(
    std::shared_ptr<platform::Keychain> keychain, std::string service, std::optional<std::string> accessGroup)
    : owned_(std::move(keychain)), keychain_(*owned_), service_(std::move(service)),
      accessGroup_(std::move(accessGroup)) { }

// owned_ stays empty here, so the keyring must outlive this object.
KeychainToolSecrets::KeychainToolSecrets(
    platform::Keychain& keychain, std::string service, std::optional<std::string> accessGroup)
    : keychain_(keychain), service_(std::move(service)), accessGroup_(std::move(accessGroup)) { }

std::string KeychainToolSecrets::service(const HostConfig& config) {
    std::string name = "org.quillmere.host.tools";
    if (config.profile) name += "." + *config.profile;
    return name;
}

platform::KeychainItemRef KeychainToolSecrets::query(const std::string& ref) const {
    return platform::KeychainItemRef{service_, ref, accessGroup_, false};
}

std::optional<std::string> KeychainToolSecrets::read(const std::string& ref) {
    std::optional<platform::Bytes> data;
    try {
        data = keychain_.read(query(ref));
    } catch (const platform::KeychainFailure&) {
        return std::nullopt;
    }
    if (!data) return std::nullopt;
    std::string text(data->begin(), data->end());
    std::fill(data->begin(), data->end(), 0);
    // Bytes that are not UTF-8 count as no secret, so callers only ever get valid text.
    if (!crypto::isValidUtf8(text)) return std::nullopt;
    return text;
}

void KeychainToolSecrets::write(const std::string& ref, const std::string& text) {
    platform::Bytes data(text.begin(), text.end());
    try {
        keychain_.write(query(ref), data, "Quillmere tool: " + ref);
    } catch (const platform::KeychainFailure& failure) {
        // The byte copy is cleared on this path too, before the exception leaves.
        std::fill(data.begin(), data.end(), 0);
        throw HostError::keychain(failure.status, "write tool secret");
    }
    std::fill(data.begin(), data.end(), 0);
}

void KeychainToolSecrets::remove(const std::string& ref) noexcept {
    try {
        keychain_.remove(query(ref));
    } catch (...) {
        // A removal that fails leaves a stale item behind, which no reference names any more.
    }
}

std::optional<std::string> MemoryToolSecrets::read(const std::string& ref) {
    const auto it = items.find(ref);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

void MemoryToolSecrets::write(const std::string& ref, const std::string& text) { items[ref] = text; }

void MemoryToolSecrets::remove(const std::string& ref) noexcept { items.erase(ref); }

// Results keep the order, ids and keys of the input. With tool "wx" and owner "weather" (a
// rename), an untouched secret KEY is read from "weather/KEY" and written to "wx/KEY";
// "weather/KEY" stays in stale for the caller to remove.
std::vector<ToolValue> storeSecretValues(const std::vector<ToolValue>& values, const std::string& tool,
    const std::string& owner, ToolSecretStore& store, std::set<std::string>& stale) {
    std::vector<ToolValue> result;
    result.reserve(values.size());
    for (const auto& value : values) {
        ToolValue saved = value;
        if (!value.secret) {
            saved.storedRef.reset();
            result.push_back(std::move(saved));
            continue;
        }
        const std::string ref = SecretRef::make(tool, value.key);
        std::optional<std::string> text;
        // A typed text replaces the stored one. An empty field means unchanged, so the old text is
        // fetched through its reference.
        if (!value.value.empty())
            text = value.value;
        else if (value.storedRef && SecretRef::isOwn(*value.storedRef, owner))
            text = store.read(*value.storedRef);
        if (!text) throw HostError(HostError::Code::toolsFailed, "Enter the secret value for " + value.key + " again.");
        store.write(ref, *text);
        std::fill(text->begin(), text->end(), '\0');
        // Without a rename the new reference equals the old one; left in stale, the text just
        // stored would be deleted by the caller.
        stale.erase(ref);
        saved.storedRef = ref;
        saved.value.clear();
        result.push_back(std::move(saved));
    }
    return result;
}

}  // namespace quillmere::host
