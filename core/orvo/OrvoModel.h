#pragma once
// Deterministic item keys and task ids of the Orvo clients: every mail thread, calendar event and
// Discover story that can become a task has one canonical item key, and a user id with such a key
// gives one task id, the same on every device. Pure; any thread. Every refusal throws
// CoreError(invalidIdentity) and carries no value of the input.
#include "core/documents/WireCoding.h"

#include <array>
#include <string>
#include <string_view>

namespace quillmere::core {

namespace OrvoModel {

// Where a task lives.
enum class Home { chat, board, email, calendar, discover };

// A task's home and id.
struct TaskRef {
    Home home = Home::board;
    std::string taskId;

    bool operator==(const TaskRef&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("home", &TaskRef::home), required("taskId", &TaskRef::taskId));
    }
};

// The 66 characters a key part keeps as they are; every other byte is "%" and two upper-case
// hexadecimal digits.
inline constexpr std::string_view unreserved = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
// The Crockford base-32 digits of a task id.
inline constexpr std::string_view taskIdAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The key-part encoding; refuses an empty text.
std::string keyPart(std::string_view part);

// "gmail:" + enc(account) + ":thread:" + enc(thread).
std::string emailItemKey(std::string_view account, std::string_view thread);
// "gcal:" + enc(account) + ":" + enc(calendar) + ":" + enc(event) + ":" + start, where start is "-",
// a UTC day "yyyyMMdd" or a UTC time "yyyyMMdd'T'HHmmss'Z'" in its one canonical spelling.
std::string calendarItemKey(
    std::string_view account, std::string_view calendar, std::string_view event, std::string_view start);
// "story:" + enc(uid) + ":" + enc(kind) + ":" + enc(id).
std::string storyItemKey(std::string_view uid, std::string_view kind, std::string_view id);

// The home of a canonical item key of this user (email, calendar or discover); a story key is taken
// only for the user whose id it carries.
Home home(std::string_view itemKey, std::string_view uid);

// 26 digits over the first 16 bytes of SHA-256("orvo:v1:" + enc(uid) + ":" + kind + ":" + key).
std::string taskId(std::string_view uid, std::string_view kind, std::string_view key);

TaskRef itemRef(std::string_view uid, std::string_view itemKey);
std::string itemTaskId(std::string_view uid, std::string_view itemKey);
// The user's one chat task.
std::string chatTaskId(std::string_view uid);

}  // namespace OrvoModel

namespace wire {
template <> struct EnumTable<OrvoModel::Home> {
    using H = OrvoModel::Home;
    static constexpr std::array<std::pair<H, std::string_view>, 5> entries{{
        {H::chat, "chat"},
        {H::board, "board"},
        {H::email, "email"},
        {H::calendar, "calendar"},
        {H::discover, "discover"},
    }};
    // No catch-all: an unknown home fails to read.
    static constexpr std::optional<H> fallback = std::nullopt;
};
}  // namespace wire

namespace OrvoModel {
inline std::string_view toString(Home home) { return wire::enumToString(home); }
inline std::optional<Home> homeFromString(std::string_view text) { return wire::enumFromString<Home>(text); }
}  // namespace OrvoModel

}  // namespace quillmere::core
