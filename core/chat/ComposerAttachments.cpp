/*
 * Prepares pasted text and attachments for sending. A caller can test a paste for length, build a
 * dated name for it, make that name unique among those in use, and finally split the attachments
 * into images and files. The functions keep no state between calls apart from one compiled
 * pattern.
 */
#include "core/chat/ComposerAttachments.h"

#include <memory>
#include <unordered_set>

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>

#include "core/text/Graphemes.h"
#include "core/text/IcuText.h"
#include "core/documents/IcuZones.h"

namespace quillmere::core::ComposerAttachments {

bool pasteBecomesFile(std::string_view text) {
    // The text is walked in place, so a huge paste is neither copied nor counted past the limit.
    std::size_t count = 0;
    // The callback stops the walk at grapheme 8001. A grapheme takes at least one byte, so a text
    // stopped there also has more than 8000 bytes and the size test says true.
    if (!text::eachGraphemeUTF8(text, [&](std::size_t, std::size_t) { return ++count <= pasteAsFileChars; }))
        return text.size() > pasteAsFileChars;
    return count > pasteAsFileChars;
}

std::string pastedFileName(std::chrono::system_clock::time_point at) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd-HHmm"), icu::Locale::getDefault(), status);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // The zone is looked up for the same moment that is formatted. The format takes ownership of
    // the zone, hence release().
    format.adoptTimeZone(Zones::icuDeviceZoneAt(ms).release());
    icu::UnicodeString written;
    if (U_SUCCESS(status)) format.format(static_cast<UDate>(ms), written);
    return "pasted-" + icutext::toUTF8(written) + ".txt";
}

bool isPastedFileName(std::string_view name) {
    // The optional group accepts the "-2", "-3" that uniqueName puts before the extension.
    static const icutext::Pattern pattern(u"^pasted-\\d{4}-\\d{2}-\\d{2}-\\d{4}(-\\d+)?\\.txt$");
    return pattern.matches(icutext::fromUTF8(name));
}

std::string uniqueName(std::string_view name, const std::vector<std::string>& taken) {
    // The set holds views into taken, which outlives it, so no names are copied.
    const std::unordered_set<std::string_view> used(taken.begin(), taken.end());
    if (!used.contains(name)) return std::string(name);
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".env" becomes ".env-2", while "a.tar.gz" splits
    // at its last dot into "a.tar-2.gz".
    const bool split = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = split ? name.substr(0, dot) : name;
    const std::string_view extension = split ? name.substr(dot) : std::string_view();
    // At most taken.size() candidates can be in use, so this ends.
    for (std::size_t n = 2;; ++n) {
        std::string candidate = std::string(stem) + "-" + std::to_string(n) + std::string(extension);
        if (!used.contains(candidate)) return candidate;
    }
}

AttachMessage attachMessage(std::string_view text, const std::vector<AttachedThing>& things) {
    AttachMessage message{std::string(text), {}, {}};
    for (const AttachedThing& thing : things) {
        if (thing.kind == AttachmentKind::image)
            message.images.push_back(MsgImage{thing.url, thing.mime, thing.name});
        else
            message.files.push_back(thing);
    }
    if (message.files.empty()) return message;
    if (!message.text.empty()) message.text += "\n\n";
    message.text += "I attached:\n";
    for (std::size_t i = 0; i < message.files.size(); ++i) {
        if (i > 0) message.text += '\n';
        message.text += "- " + message.files[i].name;
    }
    return message;
}

}  // namespace quillmere::core::ComposerAttachments
