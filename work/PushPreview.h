// Readable previews of sealed push notifications, and a reusable opener of one account's sealed
// task titles. Both get the account secret from the caller's closure (called at most once, during
// the call) and never touch a key store. Nothing throws: every failure gives none.
#pragma once

#include "core/documents/JSONValue.h"
#include "crypto/Bytes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::work {

// Given a uid, that account's secret bytes, or none.
using SecretSource = std::function<std::optional<crypto::SecretBytes>(std::string_view uid)>;

namespace PushPreview {

struct Opened {
    std::string title;
    std::optional<std::string> body;
    friend bool operator==(const Opened&, const Opened&) = default;
};

// Reads "enc" ("1"), "uid", "task_id", "title_enc" and the optional "body_enc"; a body that does not
// open leaves the body empty while the title is still given.
std::optional<Opened> open(const core::JSONObject& payload, const SecretSource& secret);

}  // namespace PushPreview

namespace SealedTitle {

// From a task id and a sealed title text to the plain title, or none when it does not open.
using Opener = std::function<std::optional<std::string>(std::string_view taskId, std::string_view sealed)>;

// None for an empty uid, a missing secret or one that is not 16 bytes.
std::optional<Opener> opener(std::string_view uid, const SecretSource& secret);

}  // namespace SealedTitle

}  // namespace quillmere::work
