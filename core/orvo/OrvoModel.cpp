/*
 * Joins percent-encoded parts with colons into item keys, reads such a key back to its home, and
 * hashes a user id, a kind and a key into a task id. keyPart encodes every variable part of an
 * item key except a calendar start, which canonicalStart checks instead. home accepts a key only
 * if rebuilding it from its decoded pieces gives the same bytes, and itemRef runs that check
 * before it hashes. No state is kept between calls.
 */
#include "core/orvo/OrvoModel.h"

#include "crypto/Sha256.h"

#include "core/documents/CoreError.h"
#include "core/text/PercentCoding.h"
#include "crypto/Utf8.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <vector>

namespace quillmere::core::OrvoModel {
namespace {

[[noreturn]] void refuse() { throw CoreError(CoreError::Code::invalidIdentity, "", "not a valid item identity"); }

// Whether a calendar start is its own canonical spelling as a UTC day or time. The formatter reads
// and writes dates before 1582-10-15 in the Julian calendar, as the other clients' formatters do.
bool canonicalStart(std::string_view start) {
    const bool day = start.size() == 8;
    const bool time = start.size() == 16;
    if (!day && !time) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        const char c = start[i];
        const bool digitPlace = time ? (i != 8 && i != 15) : true;
        if (digitPlace ? !(c >= '0' && c <= '9') : c != (i == 8 ? 'T' : 'Z')) return false;
    }
    if (start.starts_with("0000")) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern(day ? "yyyyMMdd" : "yyyyMMdd'T'HHmmss'Z'", -1, US_INV);
    icu::SimpleDateFormat format(pattern, icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return false;
    format.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    // A lenient calendar would roll an impossible day over, turning 20230230 into 2 March, instead
    // of failing the parse.
    format.setLenient(false);
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(start.data(), static_cast<int32_t>(start.size())));
    icu::ParsePosition position(0);
    const UDate date = format.parse(text, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return false;
    icu::UnicodeString again;
    format.format(date, again);
    // Writing the date back catches whatever the parser accepted in a spelling the formatter would
    // not produce.
    return again == text;
}

// Returns views into key, so key must outlive them. Empty pieces are kept ("a::b" gives "a", ""
// and "b"), and there is at least one piece even for an empty key, which lets home call front().
std::vector<std::string_view> split(std::string_view key) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = key.find(':', start);
        pieces.push_back(key.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return pieces;
        start = colon + 1;
    }
}

}  // namespace

// A colon inside a part must be encoded ("a:b" becomes "a%3Ab"), or it would read as a separator
// when the key is split.
std::string keyPart(std::string_view part) {
    if (part.empty() || !crypto::isValidUtf8(part)) refuse();
    return text::percentEncoded(part);
}

std::string emailItemKey(std::string_view account, std::string_view thread) {
    return "gmail:" + keyPart(account) + ":thread:" + keyPart(thread);
}

std::string calendarItemKey(
    std::string_view account, std::string_view calendar, std::string_view event, std::string_view start) {
    // The start goes into the key unencoded, so this check is what keeps colons and other
    // spellings out of it.
    if (start != "-" && !canonicalStart(start)) refuse();
    return "gcal:" + keyPart(account) + ":" + keyPart(calendar) + ":" + keyPart(event) + ":" + std::string(start);
}

std::string storyItemKey(std::string_view uid, std::string_view kind, std::string_view id) {
    return "story:" + keyPart(uid) + ":" + keyPart(kind) + ":" + keyPart(id);
}

Home home(std::string_view itemKey, std::string_view uid) {
    const auto pieces = split(itemKey);
    std::vector<std::string> decoded;
    decoded.reserve(pieces.size());
    for (std::string_view piece : pieces) {
        auto text = text::percentDecodedUTF8(piece);
        if (!text) refuse();
        decoded.push_back(std::move(*text));
    }
    const std::string& tag = decoded.front();
    if (tag == "gmail" && decoded.size() == 4) {
        // The rebuild also tests the literal "thread" piece and the case of the escapes:
        // "gmail:a%2fb:thread:x" decodes to "a/b", is rebuilt with "%2F", and so is refused.
        if (emailItemKey(decoded[1], decoded[3]) == itemKey) return Home::email;
    } else if (tag == "gcal" && decoded.size() == 5) {
        if (calendarItemKey(decoded[1], decoded[2], decoded[3], decoded[4]) == itemKey) return Home::calendar;
    } else if (tag == "story" && decoded.size() == 4) {
        // Rebuilt with the caller's uid, not decoded[1], so another user's story key cannot match.
        if (storyItemKey(uid, decoded[2], decoded[3]) == itemKey) return Home::discover;
    }
    refuse();
}

std::string taskId(std::string_view uid, std::string_view kind, std::string_view key) {
    std::string text = "orvo:v1:" + keyPart(uid) + ":";
    text.append(kind);
    text.push_back(':');
    text.append(key);
    const crypto::Sha256Digest digest = crypto::sha256(text);
    std::string id;
    id.reserve(26);
    std::uint32_t accumulator = 0;
    int bits = 2;  // two leading zero bits make 130 bits of 26 digits
    for (int i = 0; i < 16; ++i) {
        accumulator = (accumulator << 8) | digest[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            // The first byte makes 10 bits with the padding, hence two digits: 0xFF gives 7 and
            // 31, "7Z". The first digit therefore never exceeds 7, and 130 bits end with nothing
            // left over.
            id.push_back(taskIdAlphabet[(accumulator >> bits) & 0x1F]);
        }
        // Drops the bits already written; at most four wait for the next byte.
        accumulator &= (1u << bits) - 1;
    }
    return id;
}

TaskRef itemRef(std::string_view uid, std::string_view itemKey) {
    const Home where = home(itemKey, uid);
    return TaskRef{where, taskId(uid, "item", itemKey)};
}

std::string itemTaskId(std::string_view uid, std::string_view itemKey) { return itemRef(uid, itemKey).taskId; }

std::string chatTaskId(std::string_view uid) { return taskId(uid, "chat", ""); }

}  // namespace quillmere::core::OrvoModel
