/*
 * Boils a tool call's JSON input down to one line of text. The input is parsed, known keys are
 * looked up in a fixed order, and each value found is shortened to a part; the leading parts are
 * then joined. Input that is not JSON falls back to its own first non-blank line, while JSON other
 * than an object yields nothing.
 */
#include "core/chat/ApprovalSummary.h"

#include <array>
#include <string_view>
#include <vector>

#include "core/text/IcuText.h"
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"

namespace quillmere::core::ApprovalSummary {

namespace {

using icu::UnicodeString;
using icutext::fromUTF8;
using icutext::toUTF8;

// At most n characters; a longer text keeps n - 1 of them, loses trailing spaces and tabs, and
// ends in "…".
UnicodeString clipped(const UnicodeString& text, std::size_t n) {
    // Lengths are counted in graphemes, so a cut never splits an emoji or an accented letter. With
    // n = 60, a text of 61 keeps 59 and the ellipsis makes 60. n must be at least 1, since n - 1
    // is unsigned and would wrap at 0.
    if (icutext::graphemeCount(text) <= n) return text;
    UnicodeString cut = icutext::firstGraphemes(text, n - 1);
    int32_t end = cut.length();
    while (end > 0 && (cut.charAt(end - 1) == u' ' || cut.charAt(end - 1) == u'\t')) --end;
    cut.truncate(end);
    return cut.append(u'\u2026');
}

UnicodeString firstLine(const UnicodeString& text) {
    int32_t start = 0;
    // Start may equal the length, after a final newline or for empty text; that round sees an
    // empty line and then moves start past the end, which stops the loop. "\n  \n ls -la \npwd"
    // gives "ls -la".
    while (start <= text.length()) {
        int32_t end = text.indexOf(u'\n', start);
        if (end < 0) end = text.length();
        UnicodeString line = icutext::trimmedSpacesTabs(icutext::substring(text, start, end));
        if (!line.isEmpty()) return line;
        start = end + 1;
    }
    return {};
}

// The order of the keys is their priority. A blank string, a number or an array holding a
// non-string does not end the search: {"to": " ", "recipient": ["a", "b"]} gives "a, b".
std::optional<UnicodeString> fieldText(const JSONObject& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const auto it = object.find(key);
        if (it == object.end()) continue;
        const JSONValue& value = it->second;
        if (const std::string* s = value.stringValue()) {
            UnicodeString trimmed = icutext::trimmedWhite(fromUTF8(*s));
            if (!trimmed.isEmpty()) return trimmed;
        } else if (const JSONArray* array = value.arrayValue(); array && !array->empty()) {
            UnicodeString joined;
            bool allStrings = true;
            for (std::size_t i = 0; i < array->size() && allStrings; ++i) {
                const std::string* element = (*array)[i].stringValue();
                if (!element)
                    allStrings = false;
                else {
                    if (i > 0) joined.append(u", ");
                    joined.append(fromUTF8(*element));
                }
            }
            if (allStrings) return joined;
        }
    }
    return std::nullopt;
}

UnicodeString lastPathPiece(const UnicodeString& path) {
    int32_t end = path.length();
    while (end > 0 && path.charAt(end - 1) == u'/') --end;
    const UnicodeString stripped = icutext::substring(path, 0, end);
    // A path made up of slashes alone has no last piece, so it is shown as it stands.
    if (stripped.isEmpty()) return path;
    // The last piece after the final "/"; the trailing slashes are already gone, so it is not empty.
    const int32_t slash = stripped.lastIndexOf(u'/');
    // Without a slash lastIndexOf gives -1, so the piece starts at 0 and is the whole text;
    // "/a/b/" gives "b".
    return icutext::substring(stripped, slash + 1);
}

}  // namespace

std::optional<std::string> of(const std::optional<std::string>& input) {
    if (!input || input->empty()) return std::nullopt;
    JSONValue parsed;
    try {
        parsed = readWireJSON(*input);
    } catch (const CoreError& error) {
        // Nesting past the reader's depth is unreadable, not "not JSON": there is nothing to show.
        if (nestsTooDeep(error)) return std::nullopt;
        const UnicodeString line = clipped(firstLine(fromUTF8(*input)), 100);
        if (line.isEmpty()) return std::nullopt;
        return toUTF8(line);
    }
    const JSONObject* object = parsed.objectValue();
    if (!object) return std::nullopt;

    // Up to five parts can be collected, and the order they are pushed in is their rank, because
    // the join below stops after three. With a recipient, a subject and a path present, the
    // command is left out.
    std::vector<UnicodeString> parts;
    if (auto recipient =
            fieldText(*object, {"to", "recipient", "recipients", "email", "channel", "phone_number", "number"}))
        parts.push_back(UnicodeString(u"To ").append(clipped(*recipient, 60)));
    if (auto subject = fieldText(*object, {"subject"}))
        parts.push_back(UnicodeString(u"Subject: ").append(clipped(firstLine(*subject), 60)));
    if (auto path = fieldText(*object, {"file_path", "path", "filename", "file_name", "notebook_path"}))
        parts.push_back(clipped(lastPathPiece(*path), 60));
    if (auto address = fieldText(*object, {"url"})) {
        // Dropping the scheme before clipping leaves all 60 characters for the host and path.
        static const icutext::Pattern scheme(u"^https?://");
        parts.push_back(clipped(scheme.replaceFirst(*address, u""), 60));
    }
    // The command and the free text share one slot: the text keys are looked at when there is no
    // usable command.
    if (auto command = fieldText(*object, {"command"}))
        parts.push_back(clipped(firstLine(*command), 80));
    else if (auto text =
                 fieldText(*object, {"text", "body", "message", "content", "query", "prompt", "title", "description"}))
        parts.push_back(clipped(firstLine(*text), 80));

    if (parts.empty()) return std::nullopt;
    UnicodeString out;
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        if (i > 0) out.append(u" \u00B7 ");
        out.append(parts[i]);
    }
    return toUTF8(out);
}

}  // namespace quillmere::core::ApprovalSummary
