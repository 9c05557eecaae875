// Integrity seals: HMAC-SHA-256 tags that prove the holder of an account's secret made a value for
// a path at a time. A seal does not hide the value. Sealers are made by AccountCipher; they are
// immutable and may be used from any thread.
#pragma once

#include "crypto/Bytes.h"
#include "crypto/SealJSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::crypto {

// What opening a message seal yields.
struct MessageSeal {
    std::string id;
    std::int64_t at = 0;  // milliseconds since 1970-01-01 UTC
    friend bool operator==(const MessageSeal&, const MessageSeal&) = default;
};

// What opening a setting seal yields.
struct SettingSeal {
    std::int64_t at = 0;
    SealJSON value;
    friend bool operator==(const SettingSeal&, const SettingSeal&) = default;
};

// A fresh random message id: 22 characters of the base64url alphabet.
std::string newMessageId();

struct Sealer {
    SymmetricKey key;

    // "m1.<id>.<at>.<mac>". Without an id a fresh one is made; without a time, the current time.
    // Throws badPath or badSeal.
    std::string sealMessage(std::string_view path, std::string_view text, std::optional<std::string> id = std::nullopt,
        std::optional<std::int64_t> at = std::nullopt) const;
    // Throws badPath, badSeal or authFailed.
    MessageSeal openMessageSeal(std::string_view path, std::string_view seal, std::string_view text) const;

    // "s1.<at>.<value>.<mac>", the value as base64url of its canonical JSON. Throws badPath or badSeal.
    std::string sealSetting(
        std::string_view path, const SealJSON& value, std::optional<std::int64_t> at = std::nullopt) const;
    // Refuses a value that is valid JSON but not canonical. Throws badPath, badSeal or authFailed.
    SettingSeal openSetting(std::string_view path, std::string_view seal) const;

    friend bool operator==(const Sealer&, const Sealer&) = default;
};

}  // namespace quillmere::crypto
