#pragma once
// The agent runtime's vault for the user's Google sessions, one per start of the runtime and bound
// to the paired account it runs for. Locally it keeps, per core-chosen namespace, one opaque
// base64 blob per Google account in the keychain item "orvo-google-sessions"; through `shared` it
// reaches the grants and the browser choice that travel with the user's other devices. Every
// request is checked for its form and account before anything is read; no value is ever logged.

#include "host/core-link/HostKeychain.h"
#include "platform/clock/Clock.h"
#include "platform/keychain/Keychain.h"

#include "core/documents/JSONValue.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

struct GoogleShellVault {
    using Strings = std::map<std::string, std::string>;
    using Epoch = std::optional<std::string>;

    // The bridge to the values shared through the synchronizing keychain; the uid is bound inside.
    struct Shared {
        std::function<Strings(const std::string& sub, const Epoch& epoch)> read;
        std::function<std::vector<Strings>(const Epoch& epoch)> all;
        std::function<std::string(const std::string& text, const std::string& sub, const Epoch& epoch)> write;
        std::function<Strings(const Epoch& epoch)> stay;
        std::function<bool(bool on, const Epoch& epoch)> setStay;
        std::function<bool()> canStay;

        // Over the grant and browser-stay operations of the synchronizing store, for `uid`.
        static Shared live(platform::Keychain& store, platform::Clock& clock, const std::string& uid);
    };

    static constexpr std::size_t maxEpochBytes = 128;
    static constexpr std::size_t maxSubBytes = 255;
    static constexpr std::size_t maxValueChars = 65536;
    static constexpr std::size_t maxTextBytes = 16000;

    std::string uid;
    // The stored map's bytes, or nothing; throws when they cannot be read for this account.
    std::function<std::optional<platform::Bytes>()> read;
    // Stores the bytes, or removes the item when given nothing; throws on failure.
    std::function<void(const std::optional<platform::Bytes>&)> save;
    std::optional<Shared> shared;

    // Reads and saves "orvo-google-sessions" in `keychain`, and reads only while the item "pairing"
    // names `uid`. Its calls block until the keyring answers: handle() runs on the keychain's
    // worker (HostKeychain::queue), never on the main thread.
    static GoogleShellVault overKeychain(const HostKeychain& keychain, std::string uid);

    // The reply to one request, or nothing when none is to be sent.
    std::optional<core::JSONObject> handle(const core::JSONObject& request) const;

    // 8-4-4-4-12 hexadecimal digits of either case.
    static bool isUUID(const std::string& text);
    // Strict padded standard base64 (the blob is checked, never kept decoded).
    static bool isStandardBase64(const std::string& text);
};

}  // namespace quillmere::host
