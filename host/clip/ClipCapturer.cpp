/*
 * Prepares what a capture collected: it shrinks pictures to a JPEG preview, turns window and page
 * titles into one proposed title, and reads paths out of document texts. The only state kept
 * between calls is constant: the word list and two patterns compiled on first use. A title loses
 * its unread counter, is split by titleParts() and then loses its noise parts; when nothing is
 * left, the next candidate is tried.
 */
#include "host/clip/ClipCapturer.h"

#include "core/sync/DurableFile.h"
#include "core/text/IcuText.h"
#include "core/text/TextRules.h"
#include "host/clip/ClipCapture.h"
#include "host/clip/ClipText.h"

#include <QBuffer>
#include <QImageWriter>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <system_error>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quillmere::host {

void ClipCapture::discard() const {
    std::error_code ignored;
    // A capture without a folder has nothing to remove. The error_code overload reports a failed
    // removal there instead of throwing.
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

namespace ClipCapturer {
namespace {

using core::icutext::fromUTF8;
using core::icutext::toUTF8;

// Patterns are compiled once; each use makes its own matcher, so they are safe on any thread.
const icu::RegexPattern* compiled(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexPattern* made = icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status);
    // Callers take null as "no pattern" and go on with the text as it is.
    if (U_FAILURE(status)) {
        delete made;
        return nullptr;
    }
    return made;
}

const icu::RegexPattern* counterPattern() {
    // Anchored at the start, so "(3) Inbox" becomes "Inbox" while "Inbox (3)" is kept.
    static const std::unique_ptr<const icu::RegexPattern> pattern(compiled(u"^\\(\\d+\\)\\s*"));
    return pattern.get();
}

const icu::RegexPattern* separatorPattern() {
    // A space is needed on both sides, so a hyphen inside a word such as "follow-up" does not
    // split it.
    static const std::unique_ptr<const icu::RegexPattern> pattern(compiled(u" [-\u2013\u2014|\u00B7] "));
    return pattern.get();
}

// The root locale keeps the result independent of the desktop's language; Turkish rules would turn
// "I" into a dotless i and miss entries of the list.
std::string lowered(std::string_view text) { return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot())); }

const std::array<std::string_view, 19>& titleNoise() {
    static const std::array<std::string_view, 19> words = {"google chrome", "chrome", "safari", "arc", "microsoft edge",
        "brave", "firefox", "gmail", "slack", "mail", "notion", "figma", "zoom", "google docs", "google sheets",
        "google slides", "google drive", "youtube", "linkedin"};
    return words;
}

// Tests a whole part, not the words in it: "Mail" and "Acme Mail" are noise, "Mail merge" is not.
// `loweredApp` must already be lower case.
bool isNoise(const std::string& part, const std::string& loweredApp) {
    const std::string low = lowered(part);
    if (low == loweredApp) return true;
    if (std::find(titleNoise().begin(), titleNoise().end(), low) != titleNoise().end()) return true;
    if (low.find('@') != std::string::npos) return true;
    return low.size() >= 5 && low.compare(low.size() - 5, 5, " mail") == 0;
}

}  // namespace

std::string previewJPEG(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    // Capping the factor at 1 keeps small pictures from being enlarged. 4400 by 3000 gives 0.5 and
    // so 2200 by 1500.
    const double scale = std::min(static_cast<double>(kPreviewSide) / std::max(image.width(), image.height()), 1.0);
    // The lower bound of 1 is for thin strips: 10000 by 2 has the factor 0.22, and a height of
    // 0.44 would truncate to 0.
    const int width = std::max(1, static_cast<int>(image.width() * scale));
    const int height = std::max(1, static_cast<int>(image.height() * scale));
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (width != image.width() || height != image.height())
        rgb = rgb.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (rgb.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kPreviewQuality);
    if (!writer.write(rgb)) return {};
    return bytes.toStdString();
}

bool writePreview(const QImage& image, const std::filesystem::path& to) {
    const std::string bytes = previewJPEG(image);
    if (bytes.empty()) return false;
    try {
        core::writeFileDurably(to, bytes, core::FileOps::system());
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::vector<std::string> titleParts(std::string_view text) {
    const icu::RegexPattern* pattern = separatorPattern();
    if (!pattern) return {std::string(text)};
    const icu::UnicodeString u = fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(u, status));
    if (U_FAILURE(status) || !matcher) return {std::string(text)};
    std::vector<std::string> parts;
    int32_t start = 0;
    const auto take = [&](int32_t from, int32_t to) {
        std::string piece = ClipText::trimSpaces(toUTF8(u.tempSubStringBetween(from, to)));
        if (!piece.empty()) parts.push_back(std::move(piece));
    };
    while (matcher->find(status) && U_SUCCESS(status)) {
        take(start, matcher->start(status));
        start = matcher->end(status);
    }
    take(start, u.length());
    return parts;
}

std::string interimTitle(const std::optional<std::string>& windowTitle, const std::optional<std::string>& pageTitle,
    const std::string& app) {
    const std::string loweredApp = lowered(app);
    for (const auto* candidate : {&pageTitle, &windowTitle}) {
        if (!*candidate) continue;
        std::string text = ClipText::trimWhitespace(**candidate);
        if (text.empty()) continue;
        if (const icu::RegexPattern* counter = counterPattern()) {
            UErrorCode status = U_ZERO_ERROR;
            // The matcher reads its input in place, so the input outlives it.
            const icu::UnicodeString input = fromUTF8(text);
            std::unique_ptr<icu::RegexMatcher> matcher(counter->matcher(input, status));
            if (U_SUCCESS(status) && matcher) {
                const icu::UnicodeString cleaned = matcher->replaceFirst(icu::UnicodeString(), status);
                if (U_SUCCESS(status)) text = toUTF8(cleaned);
            }
        }
        // The last remaining part stays even when it is noise, so a page called just "Mail" keeps
        // that title.
        std::vector<std::string> parts = titleParts(text);
        while (parts.size() >= 2 && isNoise(parts.back(), loweredApp)) parts.pop_back();
        if (parts.size() >= 2) {
            // Handles noise in the middle: "Report | Mail | Acme" ends in an ordinary part, so the
            // loop above removes nothing; here everything from "Mail" on goes and "Report" is
            // left. Noise in first place is spared, as cutting there would leave nothing.
            const auto firstNoise =
                std::find_if(parts.begin(), parts.end(), [&](const std::string& p) { return isNoise(p, loweredApp); });
            if (firstNoise != parts.end() && firstNoise != parts.begin()) parts.erase(firstNoise, parts.end());
        }
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) joined += " - ";
            joined += parts[i];
        }
        joined = ClipText::trimSpaces(joined);
        // A title of only "(3)" is empty by now, and the search moves on to the window title or
        // the app name.
        if (!joined.empty()) return core::text::firstCharacters(joined, kTitleCharacters);
    }
    return app;
}

std::optional<std::string> documentPath(std::string_view document) {
    // Tested before any URL parsing, so a percent sign in a plain path stays literal, while a file
    // URL has its %20 decoded to a space.
    if (!document.empty() && document.front() == '/') return std::string(document);
    const QUrl url(QString::fromUtf8(document.data(), static_cast<qsizetype>(document.size())), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    return url.toLocalFile().toStdString();
}

}  // namespace ClipCapturer
}  // namespace quillmere::host
