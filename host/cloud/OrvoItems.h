#pragma once

// The encrypted board's item tree as records: one item per thing the Orvo clients attach work to (the
// user's chat, a calendar event, a Discover story), the chat messages of an item, and the Discover
// layout documents. Each of these documents carries one sealed text whose plaintext is the JSON of one
// record here. This file holds the records and their JSON, the document paths, the rules a record must
// meet for the document it was found in, the decoding of layout documents and the order of a thread.
// All pure; any thread.
//
// Errors: HostError orvoInvalid for a key, record or document outside the rules; HostError badRecord
// for a plaintext that is not the record's JSON (the sentence never holds the plaintext); the Orvo
// client model's CoreError(invalidIdentity) for a malformed item key, passed on unchanged.

#include "core/documents/JSONValue.h"
#include "core/orvo/OrvoChatFile.h"
#include "host/HostError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::host {

// The home of an item and the origin of a message. No catch-all: any other text does not decode.
enum class OrvoOrigin { chat, calendar, discover };
std::string_view toString(OrvoOrigin origin) noexcept;
std::optional<OrvoOrigin> orvoOriginFromString(std::string_view text) noexcept;

struct OrvoItem {
    std::string taskId;  // the item document's id
    OrvoOrigin home = OrvoOrigin::chat;
    std::string key;            // empty for the chat item; a calendar-event or Discover story key otherwise
    std::int64_t revision = 0;  // 1 for the first stored version, one more for each later one
    std::string body;           // opaque; compared byte for byte

    bool operator==(const OrvoItem&) const = default;
};

struct OrvoMessage {
    enum class Role { user, assistant };

    std::string messageId;
    Role role = Role::user;
    std::string text;
    OrvoOrigin origin = OrvoOrigin::chat;
    std::optional<std::vector<core::OrvoChatFile>> attachments;

    bool operator==(const OrvoMessage&) const = default;
};
std::string_view toString(OrvoMessage::Role role) noexcept;

// A story's text summary.
struct OrvoText {
    std::string storyId;
    std::int64_t at = 0;
    std::vector<std::string> summary;
    std::optional<std::string> tldr;

    bool operator==(const OrvoText&) const = default;
};

// A story's designed page.
struct OrvoDesign {
    std::string storyId;
    std::int64_t at = 0;
    std::vector<core::JSONValue> doc;
    std::optional<std::string> icon;
    std::optional<std::int64_t> date;                         // only when greater than 0
    std::optional<std::map<std::string, std::string>> icons;  // never present and empty

    bool operator==(const OrvoDesign&) const = default;
};

// A story's visual layout.
struct OrvoLayout {
    std::string storyId;
    std::string visual;
    std::int64_t at = 0;

    bool operator==(const OrvoLayout&) const = default;
};

// The HostError of each case of the item tree's error.
HostError orvoUnavailable();
HostError orvoInvalid();
HostError orvoConflict();

namespace OrvoRecords {

inline constexpr std::int64_t maxRevision = 9'007'199'254'740'991;  // 2^53 - 1

// The plaintext JSON of the two written records (plain writer, keys in no fixed order). Throws
// orvoInvalid for a text that is not UTF-8.
std::string encodeItem(const OrvoItem& item);
std::string encodeMessage(const OrvoMessage& message);
// Throws badRecord for anything that is not the record's JSON: another type, a missing key, an
// unknown home or role, a revision that is not an integral number in the signed 64-bit range.
OrvoItem decodeItem(std::string_view plaintext);
OrvoMessage decodeMessage(std::string_view plaintext);

// Layout documents: the common rule ("storyId" text, "at" with an integer part above 0), then the
// kind's rule. A plaintext that is not JSON throws badRecord; a value of the wrong shape orvoInvalid.
OrvoLayout decodeLayout(std::string_view plaintext);
OrvoText decodeText(std::string_view plaintext);
OrvoDesign decodeDesign(std::string_view plaintext);

// The key rule: 26 characters of the time-ordered id alphabet, the first "0" to "7". Returns the key;
// orvoInvalid otherwise.
const std::string& checkKey(const std::string& key);
bool isKey(std::string_view key) noexcept;

// The item rule for the item document docId of the user uid.
void checkItem(const OrvoItem& item, std::string_view docId, std::string_view uid);
// The attachment part of the message rule, with the item's task id as the thread.
void checkAttachments(const OrvoMessage& message, std::string_view uid, std::string_view thread);
// The message rule for the message document id below an item that passed the item rule.
void checkMessage(const OrvoMessage& message, std::string_view id, const OrvoItem& item, std::string_view uid);

// The id of the answer to a user message: its first 10 characters (all when shorter) and 16
// characters from SHA-256("answer/" + id).
std::string answerId(std::string_view userMessageId);
// The messages of one item with each answer right behind the user message it answers.
std::vector<OrvoMessage> answerOrder(std::vector<OrvoMessage> messages);

}  // namespace OrvoRecords

// Document paths below the user, with the board key generation as an optional namespace. Ids must
// have passed the key rule; the namespace goes in unchanged.
namespace OrvoPaths {
std::string root(std::string_view uid, const std::optional<std::string>& keyNamespace);
std::string items(std::string_view uid, const std::optional<std::string>& keyNamespace);
std::string item(std::string_view uid, const std::optional<std::string>& keyNamespace, std::string_view taskId);
std::string message(std::string_view uid, const std::optional<std::string>& keyNamespace, std::string_view taskId,
    std::string_view messageId);
std::string layout(std::string_view uid, const std::optional<std::string>& keyNamespace, std::string_view key);
}  // namespace OrvoPaths

}  // namespace quillmere::host
