/*
 * Builds and reads task links, makes titles out of dropped text, file names and addresses,
 * recognises the addresses of a user's stored attachments, and decides and labels what a drop
 * does. The readers of links and attachment addresses work in stages: parse the address, decode
 * the path, then check the decoded text, returning nothing as soon as one stage fails. Lengths are
 * counted in grapheme clusters, while searching and splitting work on UTF-8 bytes. The functions
 * keep no state from one call to the next apart from a pattern that is built once.
 */
#include "core/tree/PaneDrop.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "core/text/AsciiText.h"
#include "core/text/IcuText.h"
#include "core/text/PercentCoding.h"
#include "core/text/TextRules.h"
#include "core/documents/Overloaded.h"
#include "core/orvo/WebAddress.h"
#include "crypto/DocumentId.h"
#include "crypto/Utf8.h"

namespace quillmere::core::PaneDrop {

namespace {

using text::percentDecodedUTF8;

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
        // signed, and would pass for control bytes.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Gives at least one part, and "/a//b" gives "", "a", "" and "b"; the attachment check needs the
// empty parts to notice doubled slashes. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string trimWhite(std::string_view text) { return icutext::toUTF8(icutext::trimmedWhite(icutext::fromUTF8(text))); }

std::int64_t length(std::string_view text) {
    return static_cast<std::int64_t>(icutext::graphemeCount(icutext::fromUTF8(text)));
}

}  // namespace

std::string_view toString(CarryTarget target) {
    switch (target) {
    case CarryTarget::board: return "board";
    case CarryTarget::hinge: return "hinge";
    case CarryTarget::none: return "none";
    case CarryTarget::canvas: return "canvas";
    case CarryTarget::chat: return "chat";
    }
    return "none";
}

// Matches the exact text of `toString`. A new target must also be added to this list, or its text
// will not be read back.
std::optional<CarryTarget> carryTargetFromString(std::string_view text) {
    for (CarryTarget t :
        {CarryTarget::board, CarryTarget::hinge, CarryTarget::none, CarryTarget::canvas, CarryTarget::chat}) {
        if (toString(t) == text) return t;
    }
    return std::nullopt;
}

std::string taskLinkURL(std::string_view taskId) { return std::string(taskLinkPrefix) + std::string(taskId); }

std::optional<std::string> taskId(std::string_view link) {
    const auto address = WebAddress::parse(link);
    if (!address || address->scheme != "quillmere" || address->host != "task") return std::nullopt;
    // Decoded before the id is checked, so that a slash written as %2F inside it is seen as a
    // slash.
    auto path = percentDecodedUTF8(address->path);
    if (!path) return std::nullopt;
    // Slashes around the id are dropped, so "/abc/" gives "abc"; an empty path or one of slashes
    // alone has no id.
    const auto first = path->find_first_not_of('/');
    if (first == std::string::npos) return std::nullopt;
    const auto last = path->find_last_not_of('/');
    std::string id = path->substr(first, last - first + 1);
    // Ids address documents: one whole path segment only, never "..", an inner slash or a control byte.
    if (!crypto::isValidDocumentId(id) || hasControl(id)) return std::nullopt;
    return id;
}

std::string linkText(std::string_view title) {
    std::string text = trimWhite(title);
    return text.empty() ? "Untitled task" : text;
}

std::string replyLink(std::string_view title, std::string_view taskId) {
    return "\u201c" + linkText(title) + "\u201d (" + taskLinkURL(taskId) + ")";
}

std::string appending(std::string_view text, std::string_view base) {
    if (base.empty()) return std::string(text);
    const icu::UnicodeString b = icutext::fromUTF8(base);
    // Reads a whole code point even if the last UTF-16 unit is the second half of a surrogate
    // pair. White space already at the end, a line break included, serves as the separator, so no
    // space is added.
    const UChar32 last = b.char32At(b.length() - 1);
    if (u_isUWhiteSpace(last)) return std::string(base) + std::string(text);
    return std::string(base) + " " + std::string(text);
}

// The first line that is not blank becomes the title, less one leading heading or list marker, and
// the lines after it become the body. "- Buy milk" followed by "2 litres" gives the title "Buy
// milk" and the body "2 litres".
TitleAndBody titleAndBody(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the carriage return of a CR LF pair only; one standing alone is kept and does not
        // end a line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unified += text[i];
    }
    const auto lines = splitKeepingEmpty(unified, '\n');
    std::size_t at = 0;
    while (at < lines.size() && text::trimmedSpacesTabs(lines[at]).empty()) ++at;
    if (at == lines.size()) return {"", std::nullopt};

    // The marker needs white space after it, so "3. Call" becomes "Call" while "#tag" and "3.5 km"
    // stay whole.
    static const icutext::Pattern marker(u"^(#+\\s+|[-*]\\s+|\\d+[.)]\\s+)");
    std::string title = icutext::toUTF8(
        marker.replaceFirst(icutext::fromUTF8(text::trimmedSpacesTabs(lines[at])), icu::UnicodeString()));
    // An overlong title is cut back to its last space, or at the limit itself if it has none. The
    // body is then the whole text, first line and marker included, so the words cut from the title
    // are not lost.
    if (length(title) > maxTitle) {
        std::string head = text::firstCharacters(title, static_cast<std::size_t>(maxTitle));
        if (const auto space = head.rfind(' '); space != std::string::npos) head.resize(space);
        std::string body = trimWhite(text);
        return {head + "\u2026", body.empty() ? std::nullopt : std::optional<std::string>(body)};
    }
    std::string rest;
    for (std::size_t i = at + 1; i < lines.size(); ++i) {
        if (i > at + 1) rest += '\n';
        rest += lines[i];
    }
    rest = trimWhite(rest);
    return {title, rest.empty() ? std::nullopt : std::optional<std::string>(rest)};
}

std::string titleFromFileName(std::string_view fileName) {
    std::string stem(fileName);
    // A dot in first place is not taken for an extension, so ".profile" stays whole. Only the last
    // extension goes: "my_notes.tar.gz" ends up as "my notes.tar".
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    std::replace(stem.begin(), stem.end(), '_', ' ');
    stem = std::string(text::trimmedSpacesTabs(stem));
    // A name such as "___.txt" leaves nothing after trimming, and the full file name is used
    // instead.
    return stem.empty() ? std::string(fileName) : stem;
}

std::string titleFromURL(std::string_view url) {
    const auto address = WebAddress::parse(url);
    std::string title = address && address->host ? *address->host : std::string(url);
    if (title.starts_with("www.")) title.erase(0, 4);
    if (address && address->path != "/") {
        // The path as a person reads it; a path whose escapes decode to no readable text stays encoded.
        const auto decoded = percentDecodedUTF8(address->path);
        title += decoded && !hasControl(*decoded) ? *decoded : address->path;
    }
    // Cuts at the limit itself, where `titleAndBody` goes back to a space. The ellipsis comes on
    // top of the limit.
    if (length(title) > maxTitle) title = text::firstCharacters(title, static_cast<std::size_t>(maxTitle)) + "\u2026";
    return title;
}

// Returns the decoded object path if the host, scheme, path shape, user folder and, when given,
// the task all match. For user u1, the path /v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png gives
// users/u1/attachments/t1/a.png.
std::optional<std::string> storedAttachmentPath(
    std::string_view url, std::string_view downloadHost, std::string_view uid, std::optional<std::string_view> taskId) {
    // The user id is checked before it is built into the prefix below, where a slash in it would
    // shift the segments.
    if (url.empty() || downloadHost.empty() || !crypto::isValidDocumentId(uid)) return std::nullopt;
    const auto address = WebAddress::parse(url);
    if (!address || !address->scheme || !address->host || *address->host != downloadHost) return std::nullopt;
    const bool local = downloadHost == "localhost" || downloadHost == "127.0.0.1";
    // A local host has to use http and may have a port; any other has to use https, with no port
    // in the parsed address.
    if (local ? *address->scheme != "http" : (*address->scheme != "https" || address->port)) return std::nullopt;
    // Split before decoding: the object path has to arrive as one segment with its slashes
    // escaped, and decoding first would change the count of six.
    const auto parts = splitKeepingEmpty(address->path, '/');
    if (parts.size() != 6 || !parts[0].empty() || parts[1] != "v0" || parts[2] != "b" || parts[3].empty() ||
        parts[4] != "o")
        return std::nullopt;
    auto path = percentDecodedUTF8(parts[5]);
    if (!path || hasControl(*path)) return std::nullopt;
    // The slash after the id keeps user u1 from matching the folder of u10.
    const std::string prefix = "users/" + std::string(uid) + "/attachments/";
    if (!path->starts_with(prefix)) return std::nullopt;
    const auto rest = splitKeepingEmpty(std::string_view(*path).substr(prefix.size()), '/');
    // A task segment and at least one segment of the file's own path.
    if (rest.size() < 2) return std::nullopt;
    if (taskId && rest[0] != *taskId) return std::nullopt;
    // Runs on the decoded path, so dots written as escapes are caught too. An empty part means a
    // doubled or trailing slash.
    for (const auto part : rest) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
    }
    return path;
}

bool isStoredAttachment(std::string_view url, std::string_view downloadHost, std::string_view uid) {
    return storedAttachmentPath(url, downloadHost, uid).has_value();
}

// Empty contents give no action, even over a task. Over a task, one file or link is enough to make
// the whole drop an attachment, whatever else it carries; the remaining contents make a subtask.
std::optional<BoardAction> boardAction(const Contents& contents, const std::optional<std::string>& overTask) {
    if (contents.isEmpty()) return std::nullopt;
    if (!overTask) return NewTask{};
    if (contents.files > 0 || contents.links > 0) return Attach{*overTask};
    return Subtask{*overTask};
}

std::string label(const BoardAction& action, const std::optional<std::string>& taskTitle) {
    const std::string name = taskTitle ? linkText(*taskTitle) : "this task";
    // The visitor needs a case for each kind of action, so a new kind does not compile until it
    // has a label. All cases must return the same type, which is why the last one builds a
    // std::string from its literal.
    return std::visit(Overloaded{
                          [&](const Subtask&) { return "Subtask of " + name; },
                          [&](const Attach&) { return "Attach to " + name; },
                          [](const NewTask&) { return std::string("New task"); },
                      },
        action);
}

CarryTarget carrySide(double x, double boardMaxX, const std::optional<ShellLayout::Band>& deadBand) {
    // Tested first, so the band wins even where it overlaps the board. Outside it, an x equal to
    // `boardMaxX` is already past the board.
    if (deadBand && deadBand->contains(x)) return CarryTarget::hinge;
    return x < boardMaxX ? CarryTarget::board : CarryTarget::none;
}

std::optional<std::string> carryLabel(CarryTarget target) {
    switch (target) {
    case CarryTarget::canvas: return "Link in canvas";
    case CarryTarget::chat: return "Add to reply";
    // Board, hinge and none have no label of their own here.
    default: return std::nullopt;
    }
}

}  // namespace quillmere::core::PaneDrop
