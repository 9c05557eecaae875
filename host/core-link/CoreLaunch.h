#pragma once
// Everything the agent runtime needs when it starts, written as the very first line on its
// standard input: one compact JSON object, slashes left as they are (paths stay readable), no line
// feed (the caller adds it). Optional fields are left out when absent, except a rotation's "epoch",
// which is written as null. The line holds the account's secrets: it is written to the runtime
// and nowhere else, never logged.
#include "core/documents/JSONValue.h"
#include "crypto/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

struct CoreLaunch {
    // The cloud project settings.
    struct Firebase {
        std::string apiKey;
        std::string projectId;
        std::string storageBucket;
        std::optional<std::string> authEmulatorHost;
        std::optional<std::string> firestoreEmulatorHost;
        std::optional<std::string> storageEmulatorHost;
        core::JSONObject json() const;
        bool operator==(const Firebase&) const = default;
    };
    // One AI command-line agent as the runtime is to see it.
    struct CLI {
        std::optional<std::string> path;
        std::optional<std::string> version;
        std::optional<std::string> account;
        bool ok = false;
        core::JSONObject json() const;
        bool operator==(const CLI&) const = default;
    };
    // The computer-use helper and its two permissions; also the model's published state.
    struct Computer {
        std::string path;
        bool accessibility = false;
        bool screen = false;
        core::JSONObject json() const;
        bool operator==(const Computer&) const = default;
    };
    // An account-key rotation in progress.
    struct Rotation {
        std::string id;
        std::string pairing;
        std::string previous;
        std::optional<std::string> epoch;
        core::JSONObject json() const;
        bool operator==(const Rotation&) const = default;
    };

    std::int64_t protocolVersion = 1;
    std::string uid;
    std::string hostId;
    std::optional<std::string> email;
    std::string refreshToken;
    std::string accountSecret;  // base64url without padding
    std::string apiBase;
    Firebase firebase;
    std::string catalogPath;
    std::string workRoot;
    std::int64_t hostProtocol = 1;
    std::string appVersion;
    std::map<std::string, CLI> cli;
    std::string logPath;
    bool claiming = true;
    std::optional<Computer> computer;
    bool orvoEnabled = false;  // never written: it only shapes the runtime's environment
    bool messagesAvailable = false;
    std::optional<std::map<std::string, std::string>> toolSecrets;
    std::optional<std::string> previousSecret;  // base64url without padding
    std::optional<Rotation> orvoRotation;
    std::optional<std::string> orvoQueueKey;

    bool operator==(const CoreLaunch&) const = default;

    core::JSONObject json() const;
    // The launch line without its line feed. Throws core::CoreError when a text is not valid UTF-8.
    std::string encode() const;

    // Standard base64 with "+" as "-", "/" as "_" and no "=" (16 bytes give 22 characters).
    static std::string base64URLNoPadding(const std::vector<std::uint8_t>& bytes);
    static std::string base64URLNoPadding(crypto::ByteView bytes);
};

}  // namespace quillmere::host
