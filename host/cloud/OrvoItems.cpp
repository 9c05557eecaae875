/*
 * Turns board records into JSON text and back, checks them against their place in the tree, orders
 * messages and builds document paths. Decoding tests the shape alone; checkItem and checkMessage
 * then tie a record to its document id, user and parent item, so a reader needs both steps. Items
 * and messages of the wrong shape fail as badRecord, while layout documents that are valid JSON of
 * the wrong shape fail as orvoInvalid. The functions keep no state between calls.
 */
#include "host/cloud/OrvoItems.h"

#include "crypto/Sha256.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/WireCoding.h"
#include "core/text/AsciiText.h"
#include "core/orvo/OrvoModel.h"
#include "host/cloud/CloudValues.h"

#include <array>
#include <limits>
#include <set>
#include <unordered_map>

namespace quillmere::host {

namespace {

using json = nlohmann::json;

HostError unreadable(const char* record) {
    return HostError(HostError::Code::badRecord, std::string("The ") + record + " could not be read.");
}

// The plaintext as a JSON value; anything that is not JSON (or nests too deep) is the record's
// reading error. The text itself never reaches the error.
json parsePlaintext(std::string_view plaintext, const char* record) {
    json value = cloudvalues::parseReply(plaintext);
    if (value.is_discarded()) throw unreadable(record);
    return value;
}

// dump() throws on invalid UTF-8 by default; turning that into orvoInvalid keeps library
// exceptions away from callers.
std::string dumpStrict(const json& value) {
    try {
        return value.dump();
    } catch (const json::exception&) {
        throw orvoInvalid();  // a text that is not UTF-8
    }
}

// The pointer leads into the object and lasts as long as it does. A member holding JSON null is
// found, not reported as missing, so callers test the type themselves.
const json* memberOf(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Returns a reference into the object, so the object must outlive its use.
const std::string& requiredText(const json& object, const char* name, const char* record) {
    const json* value = memberOf(object, name);
    if (!value || !value->is_string()) throw unreadable(record);
    return value->get_ref<const std::string&>();
}

// A JSON number as a signed 64-bit integer: an integer in range, or a float with no fraction in range.
std::optional<std::int64_t> integralValue(const json& value) {
    // is_number_integer() is also true for unsigned values, hence the second test. The parser
    // stores 7 as unsigned and -7 as signed.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more would turn negative in the cast and gives none
        // instead.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) return core::toInt64(value.get<double>(), core::IntRounding::exact);
    return std::nullopt;
}

// The integer part of a JSON number when it is greater than 0; none for every other value, also for
// a number outside the signed 64-bit range.
std::optional<std::int64_t> positiveIntegerPart(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    std::optional<std::int64_t> part;
    if (value->is_number_float())
        part = core::toInt64(value->get<double>(), core::IntRounding::towardZero);
    else
        part = integralValue(*value);
    // 12.9 was cut to 12 and passes; 0.5 was cut to 0 and gives none.
    if (!part || *part <= 0) return std::nullopt;
    return part;
}

OrvoOrigin originOf(const json& object, const char* name, const char* record) {
    const auto origin = orvoOriginFromString(requiredText(object, name, record));
    if (!origin) throw unreadable(record);
    return *origin;
}

// The object every layout kind shares, with "storyId" and "at" checked.
struct LayoutBase {
    json object;
    std::string storyId;
    std::int64_t at = 0;
};

// Text that is not JSON fails as badRecord in parsePlaintext; each later fault here is
// orvoInvalid. The time may carry a fraction, which is dropped.
LayoutBase layoutBase(std::string_view plaintext) {
    json value = parsePlaintext(plaintext, "layout document");
    if (!value.is_object()) throw orvoInvalid();
    const json* storyId = memberOf(value, "storyId");
    if (!storyId || !storyId->is_string()) throw orvoInvalid();
    const auto at = positiveIntegerPart(memberOf(value, "at"));
    if (!at) throw orvoInvalid();
    // Copied before the return moves `value`, because `storyId` points into it.
    std::string id = storyId->get<std::string>();
    return LayoutBase{std::move(value), std::move(id), *at};
}

// Tolerates only absence, and only when allowed: a "kind" that is present must be the expected
// text, so null fails too.
void requireKind(const json& object, const char* kind, bool mayBeMissing) {
    const json* value = memberOf(object, "kind");
    if (!value) {
        if (mayBeMissing) return;
        throw orvoInvalid();
    }
    if (!value->is_string() || value->get_ref<const std::string&>() != kind) throw orvoInvalid();
}

// A missing member gives none, but a present one of another type, null included, fails the
// document.
std::optional<std::string> optionalText(const json& object, const char* name) {
    const json* value = memberOf(object, name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw orvoInvalid();
    return value->get<std::string>();
}

// The 32 characters of Crockford's base 32, which leaves out I, L, O and U. Five bits index it
// exactly, as answerId needs, and lower case letters are not in it.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

using core::text::firstCodePoints;

}  // namespace

// These words are stored in records, so changing one makes existing records unreadable. The last
// return serves a value outside the enum.
std::string_view toString(OrvoOrigin origin) noexcept {
    switch (origin) {
    case OrvoOrigin::chat: return "chat";
    case OrvoOrigin::calendar: return "calendar";
    case OrvoOrigin::discover: return "discover";
    }
    return "chat";
}

// Compares with toString, so the words stand in one place; a new origin must also join this list
// or its records will not decode.
std::optional<OrvoOrigin> orvoOriginFromString(std::string_view text) noexcept {
    for (auto origin : {OrvoOrigin::chat, OrvoOrigin::calendar, OrvoOrigin::discover})
        if (toString(origin) == text) return origin;
    return std::nullopt;
}

std::string_view toString(OrvoMessage::Role role) noexcept {
    return role == OrvoMessage::Role::user ? "user" : "assistant";
}

HostError orvoUnavailable() { return HostError(HostError::Code::orvoUnavailable); }
HostError orvoInvalid() { return HostError(HostError::Code::orvoInvalid); }
HostError orvoConflict() { return HostError(HostError::Code::orvoConflict); }

namespace OrvoRecords {

// Does not check the item; OrvoItemStore::put runs checkItem before it seals.
std::string encodeItem(const OrvoItem& item) {
    return dumpStrict(json{{"taskId", item.taskId}, {"home", toString(item.home)}, {"key", item.key},
        {"revision", item.revision}, {"body", item.body}});
}

// No attachment list leaves the member out, while an empty list is written as []. Each file goes
// through its wire text and is parsed again, so it is nested as JSON and not as a quoted string.
std::string encodeMessage(const OrvoMessage& message) {
    json object{{"messageId", message.messageId}, {"role", toString(message.role)}, {"text", message.text},
        {"origin", toString(message.origin)}};
    if (message.attachments) {
        json files = json::array();
        for (const auto& file : *message.attachments)
            files.push_back(parsePlaintext(core::wire::encode(file), "message"));
        object["attachments"] = std::move(files);
    }
    return dumpStrict(object);
}

OrvoItem decodeItem(std::string_view plaintext) {
    const char* record = "board item";
    const json value = parsePlaintext(plaintext, record);
    if (!value.is_object()) throw unreadable(record);
    OrvoItem item;
    item.taskId = requiredText(value, "taskId", record);
    item.home = originOf(value, "home", record);
    item.key = requiredText(value, "key", record);
    const json* revision = memberOf(value, "revision");
    // 3 and 3.0 both read as 3, while "3" or 3.5 fails. Zero and negative numbers decode here and
    // are refused by checkItem.
    const auto number = revision ? integralValue(*revision) : std::nullopt;
    if (!number) throw unreadable(record);
    item.revision = *number;
    item.body = requiredText(value, "body", record);
    return item;
}

// Unknown roles and origins fail instead of falling back to a default, so a message is not shown
// under the wrong speaker.
OrvoMessage decodeMessage(std::string_view plaintext) {
    const char* record = "board message";
    const json value = parsePlaintext(plaintext, record);
    if (!value.is_object()) throw unreadable(record);
    OrvoMessage message;
    message.messageId = requiredText(value, "messageId", record);
    const std::string& role = requiredText(value, "role", record);
    if (role == "user")
        message.role = OrvoMessage::Role::user;
    else if (role == "assistant")
        message.role = OrvoMessage::Role::assistant;
    else
        throw unreadable(record);
    message.text = requiredText(value, "text", record);
    message.origin = originOf(value, "origin", record);
    // Missing and null both mean no list; an empty array stays an empty list.
    if (const json* files = memberOf(value, "attachments"); files && !files->is_null()) {
        if (!files->is_array()) throw unreadable(record);
        std::vector<core::OrvoChatFile> list;
        for (const json& file : *files) {
            // One unreadable file fails the whole message, so attachments do not vanish silently.
            try {
                list.push_back(core::wire::decode<core::OrvoChatFile>(file.dump()));
            } catch (const core::CoreError&) {
                throw unreadable(record);
            }
        }
        message.attachments = std::move(list);
    }
    return message;
}

OrvoLayout decodeLayout(std::string_view plaintext) {
    LayoutBase base = layoutBase(plaintext);
    // A document without a kind is taken as a visual layout. Text and design documents must name
    // theirs.
    requireKind(base.object, "layout", true);
    const json* visual = memberOf(base.object, "visual");
    if (!visual || !visual->is_string()) throw orvoInvalid();
    return OrvoLayout{std::move(base.storyId), visual->get<std::string>(), base.at};
}

OrvoText decodeText(std::string_view plaintext) {
    LayoutBase base = layoutBase(plaintext);
    requireKind(base.object, "text", false);
    const json* summary = memberOf(base.object, "summary");
    if (!summary || !summary->is_array()) throw orvoInvalid();
    // Moves only storyId out of `base`; `summary` still points into base.object, which the loop
    // reads.
    OrvoText text{std::move(base.storyId), base.at, {}, optionalText(base.object, "tldr")};
    for (const json& line : *summary) {
        if (!line.is_string()) throw orvoInvalid();
        text.summary.push_back(line.get<std::string>());
    }
    return text;
}

// Strict about the blocks and "icon", lenient about "date" and "icons", whose unusable values are
// left out.
OrvoDesign decodeDesign(std::string_view plaintext) {
    LayoutBase base = layoutBase(plaintext);
    requireKind(base.object, "design", false);
    const json* doc = memberOf(base.object, "doc");
    if (!doc || !doc->is_array()) throw orvoInvalid();
    OrvoDesign design{
        std::move(base.storyId), base.at, {}, optionalText(base.object, "icon"), std::nullopt, std::nullopt};
    for (const json& block : *doc) {
        try {
            // Each block is written out and read again to become the core's own JSON value; a
            // block the core cannot read fails the design.
            design.doc.push_back(core::readWireJSON(block.dump()));
        } catch (const core::CoreError&) {
            throw orvoInvalid();
        } catch (const json::exception&) {
            throw orvoInvalid();
        }
    }
    design.date = positiveIntegerPart(memberOf(base.object, "date"));
    // Entries that are not text are dropped: {"a":"x","b":5} keeps only "a". If none remain,
    // `icons` stays unset and is not an empty map.
    if (const json* icons = memberOf(base.object, "icons"); icons && icons->is_object()) {
        std::map<std::string, std::string> named;
        for (const auto& [name, icon] : icons->items())
            if (icon.is_string()) named.emplace(name, icon.get<std::string>());
        if (!named.empty()) design.icons = std::move(named);
    }
    return design;
}

// The form of a ULID: 26 characters of five bits, where a first character up to 7 limits the value
// to 3 + 25 * 5 = 128 bits. A key contains no slash, so it can stand as one path segment. The size
// test comes first, so key[0] is not read from an empty key.
bool isKey(std::string_view key) noexcept {
    if (key.size() != 26 || key[0] < '0' || key[0] > '7') return false;
    for (char c : key.substr(1))
        if (kAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

// Hands back its argument so a check can sit inside a path expression; the result lives only as
// long as that argument.
const std::string& checkKey(const std::string& key) {
    if (!isKey(key)) throw orvoInvalid();
    return key;
}

// Runs on an item about to be written and on one just read. The task id is derived again from the
// uid and key, so an item cannot sit under another id.
void checkItem(const OrvoItem& item, std::string_view docId, std::string_view uid) {
    if (item.taskId != docId) throw orvoInvalid();
    if (item.revision < 1 || item.revision > maxRevision) throw orvoInvalid();
    // A user has one chat item, with an empty key and an id that follows from the uid alone.
    if (item.home == OrvoOrigin::chat) {
        if (!item.key.empty() || core::OrvoModel::chatTaskId(uid) != docId) throw orvoInvalid();
        return;
    }
    const core::OrvoModel::TaskRef ref = core::OrvoModel::itemRef(uid, item.key);
    // The two home types are separate enums, so they are compared through their words.
    if (ref.taskId != docId || core::OrvoModel::toString(ref.home) != toString(item.home)) throw orvoInvalid();
    if (item.home == OrvoOrigin::discover) {
        // "story:" + uid + ":" + kind + ":" + id: the kind is the third piece.
        std::vector<std::string_view> pieces;
        // "story:u1:note:a:b" splits into five pieces and pieces[2] is "note"; colons inside the
        // id only add pieces at the end. "story:u1" gives two and is refused by the size test
        // before pieces[2] is read.
        std::string_view rest = item.key;
        while (true) {
            const auto colon = rest.find(':');
            pieces.push_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        static const std::set<std::string_view> kinds = {"public", "link", "note", "layout"};
        if (pieces.size() < 3 || !kinds.contains(pieces[2])) throw orvoInvalid();
    }
}

// Only a user's message of chat origin may carry a list, and that holds for an empty list too. A
// message without one passes at once.
void checkAttachments(const OrvoMessage& message, std::string_view uid, std::string_view thread) {
    if (!message.attachments) return;
    if (message.role != OrvoMessage::Role::user || message.origin != OrvoOrigin::chat ||
        !core::OrvoChatFile::valid(*message.attachments, uid, thread))
        throw orvoInvalid();
}

void checkMessage(const OrvoMessage& message, std::string_view id, const OrvoItem& item, std::string_view uid) {
    if (message.messageId != id || message.origin != item.home) throw orvoInvalid();
    checkAttachments(message, uid, item.taskId);
}

// Derives the answer's id from the question's, so the pair can be found without a stored link. Ten
// characters of the question plus 16 from the hash make 26, so a valid key yields a valid key.
std::string answerId(std::string_view userMessageId) {
    const std::string input = "answer/" + std::string(userMessageId);
    const crypto::Sha256Digest digest = crypto::sha256(input);
    std::string id(firstCodePoints(userMessageId, 10));
    // The mask keeps five bits: a byte of 42 gives 10, which is "A".
    for (std::size_t i = 0; i < 16; ++i) id += kAlphabet[digest[i] & 0x1F];
    return id;
}

// Puts each answer right after its question and leaves other messages in listing order. If A1
// answers U1, the listing A1, U2, U1 becomes U2, U1, A1.
std::vector<OrvoMessage> answerOrder(std::vector<OrvoMessage> messages) {
    using Role = OrvoMessage::Role;
    // emplace keeps the first of several assistant messages with one id; the others stay unpaired
    // and keep their places.
    std::unordered_map<std::string, std::size_t> assistants;  // messageId -> index
    std::set<std::string, std::less<>> timeParts;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].role == Role::assistant) assistants.emplace(messages[i].messageId, i);
    // An answer shares its question's first ten characters, so a question whose start is not in
    // this set has no answer here and needs no hash.
    for (const auto& [id, index] : assistants) timeParts.emplace(firstCodePoints(id, 10));

    std::vector<std::optional<std::size_t>> answerOf(messages.size());
    std::vector<bool> taken(messages.size(), false);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].role != Role::user) continue;
        if (!timeParts.contains(firstCodePoints(messages[i].messageId, 10))) continue;
        auto found = assistants.find(answerId(messages[i].messageId));
        if (found == assistants.end() || taken[found->second]) continue;
        taken[found->second] = true;
        answerOf[i] = found->second;
        // Once claimed, an answer cannot be found by a second user message with the same id.
        assistants.erase(found);
    }
    std::vector<OrvoMessage> ordered;
    ordered.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].role == Role::user) {
            ordered.push_back(messages[i]);
            if (answerOf[i]) ordered.push_back(messages[*answerOf[i]]);
        } else if (!taken[i]) {
            ordered.push_back(messages[i]);
        }
    }
    return ordered;
}

}  // namespace OrvoRecords

namespace OrvoPaths {

// Ends with a slash for the callers to append to: "users/u1/", or "users/u1/orvo_versions/v2/"
// with namespace "v2". The path functions check nothing, so uid and ids must be checked before.
std::string root(std::string_view uid, const std::optional<std::string>& keyNamespace) {
    std::string path = "users/" + std::string(uid) + "/";
    if (keyNamespace) path += "orvo_versions/" + *keyNamespace + "/";
    return path;
}

// OrvoItemStore::readLayout cuts this last name off by its length of ten characters, so renaming
// it means changing that too.
std::string items(std::string_view uid, const std::optional<std::string>& keyNamespace) {
    return root(uid, keyNamespace) + "orvo_items";
}

std::string item(std::string_view uid, const std::optional<std::string>& keyNamespace, std::string_view taskId) {
    return items(uid, keyNamespace) + "/" + std::string(taskId);
}

std::string message(std::string_view uid, const std::optional<std::string>& keyNamespace, std::string_view taskId,
    std::string_view messageId) {
    return item(uid, keyNamespace, taskId) + "/messages/" + std::string(messageId);
}

// readLayout builds the same path from the items path; the two must stay equal, since a document
// opens only under the path it was sealed with.
std::string layout(std::string_view uid, const std::optional<std::string>& keyNamespace, std::string_view key) {
    return root(uid, keyNamespace) + "discover_layouts/" + std::string(key);
}

}  // namespace OrvoPaths

}  // namespace quillmere::host
