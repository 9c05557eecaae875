/*
 * Watches the output of a sign-in program as it arrives and picks out the first https address and
 * whether a code is asked for. feed() decodes each chunk to UTF-16 and scan() runs two independent
 * searches over it, each keeping a short tail so that a match split between chunks is still found.
 * Each search stops for good once it is settled. finish() has to follow the last chunk, because an
 * address that runs to the very end is only accepted there.
 */
#include "host/providers/SignInOutput.h"

#include <QString>
#include <QUrl>

#include <unicode/regex.h>

#include <array>

namespace quillmere::host {

const char* SignInOutput::addressPattern = "https://\\S+";
// The middle words are optional, but each needs its own space: "Enter your verification code" and
// "paste code" match, "enter the 6-digit code" does not.
const char* SignInOutput::promptPattern = "(?i)(paste|enter) (the |your )?(authorization |verification |sign-in )?code";

namespace {

// The longest text a match can begin in before the chunk that completes it: "https://" for an
// address; the longest prompt is 28 characters, and every character of it may take two units.
constexpr int32_t addressOverlap = 8;
// 28 characters of two units need 56, so 64 leaves some room.
constexpr int32_t promptOverlap = 64;

// Gives null for a pattern that does not compile; firstMatch() then reports no match.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> made(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return made;
}

// Compiled on first use and kept. The pattern itself does not change while matching, so each
// search makes only its own matcher.
const icu::RegexPattern* address() {
    static const auto pattern = compile(SignInOutput::addressPattern);
    return pattern.get();
}
const icu::RegexPattern* prompt() {
    static const auto pattern = compile(SignInOutput::promptPattern);
    return pattern.get();
}
const icu::RegexPattern* space() {
    static const auto pattern = compile("\\s");
    return pattern.get();
}

// The first match in `text`, as [start, end).
std::optional<std::pair<int32_t, int32_t>> firstMatch(
    const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
    if (!pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::make_pair(start, end);
}

void keepLast(icu::UnicodeString& text, int32_t count) {
    if (text.length() > count) text.remove(0, text.length() - count);
}

}  // namespace

// If the converter cannot be opened, decoder_ stays null and feed() and finish() do nothing.
SignInOutput::SignInOutput() {
    UErrorCode status = U_ZERO_ERROR;
    decoder_.reset(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status)) decoder_.reset();
}

SignInOutput::~SignInOutput() = default;

// QUrl only checks the text. The address is returned as it was printed, not in a form QUrl has
// rewritten.
std::optional<std::string> SignInOutput::readAddress(const icu::UnicodeString& text) {
    std::string utf8;
    text.toUTF8String(utf8);
    const QUrl url(QString::fromStdString(utf8), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return utf8;
}

void SignInOutput::feed(std::string_view bytes) {
    if (!decoder_ || (addressDone_ && promptDone_) || bytes.empty()) return;
    icu::UnicodeString text;
    const char* source = bytes.data();
    const char* const end = source + bytes.size();
    std::array<UChar, 4096> buffer{};
    // An overflow means the buffer is full and more text is waiting; source has moved on, so the
    // next turn continues there. 10000 ASCII bytes take three turns: 4096, 4096 and 1808. The
    // status is reset each turn because ICU does nothing when handed a failed one.
    for (;;) {
        UChar* target = buffer.data();
        UErrorCode status = U_ZERO_ERROR;
        // Without the flush flag the converter keeps the bytes of an unfinished character, so a
        // chunk may end in the middle of one.
        ucnv_toUnicode(decoder_.get(), &target, buffer.data() + buffer.size(), &source, end, nullptr, false, &status);
        text.append(buffer.data(), static_cast<int32_t>(target - buffer.data()));
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
    }
    scan(text, false);
}

void SignInOutput::finish() {
    if (!decoder_) return;
    icu::UnicodeString text;
    std::array<UChar, 16> buffer{};
    UChar* target = buffer.data();
    const char* source = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // Flushing with no input brings out whatever an unfinished last character leaves, for which 16
    // units are plenty. The scan below is needed even when this yields nothing, to settle an
    // address still open.
    ucnv_toUnicode(decoder_.get(), &target, buffer.data() + buffer.size(), &source, source, nullptr, true, &status);
    text.append(buffer.data(), static_cast<int32_t>(target - buffer.data()));
    ucnv_reset(decoder_.get());
    scan(text, true);
}

void SignInOutput::scan(const icu::UnicodeString& text, bool final) {
    if (!addressDone_) scanAddress(text, final);
    if (!promptDone_) scanPrompt(text);
}

void SignInOutput::takeAddress(const icu::UnicodeString& text) {
    // The text may be openAddress_ itself, so it must be read before that is emptied. The first
    // address decides: if it is not valid, no later one is tried.
    pageURL_ = readAddress(text);
    addressDone_ = true;
    inAddress_ = false;
    openAddress_.remove();
    addressWindow_.remove();
}

void SignInOutput::scanAddress(const icu::UnicodeString& text, bool final) {
    if (inAddress_) {
        // The address runs up to the first white space.
        if (const auto blank = firstMatch(space(), text)) {
            // White space at the start of the chunk gives position 0, so nothing is added and the
            // address is complete as collected.
            openAddress_.append(text, 0, blank->first);
            takeAddress(openAddress_);
            return;
        }
        openAddress_.append(text);
        if (final) {
            takeAddress(openAddress_);
        } else if (openAddress_.length() > addressCap) {
            // A run this long without white space is given up for good, and pageURL_ is left as it
            // was.
            addressDone_ = true;
            inAddress_ = false;
            openAddress_.remove();
        }
        return;
    }
    addressWindow_.append(text);
    if (const auto found = firstMatch(address(), addressWindow_)) {
        // A match that reaches the end of the window may continue in the next chunk, so it is
        // taken only when text follows it or the output is over. In a window of 40 units a match
        // over 10 to 30 is taken, and one over 10 to 40 stays open.
        if (found->second < addressWindow_.length() || final) {
            takeAddress(icu::UnicodeString(addressWindow_, found->first, found->second - found->first));
            return;
        }
        inAddress_ = true;
        openAddress_ = icu::UnicodeString(addressWindow_, found->first);
        addressWindow_.remove();
        return;
    }
    if (final) {
        addressDone_ = true;
        addressWindow_.remove();
        return;
    }
    keepLast(addressWindow_, addressOverlap);
}

void SignInOutput::scanPrompt(const icu::UnicodeString& text) {
    // The whole chunk is searched before the window is cut, so a prompt anywhere in it is found.
    // No final step is needed, as a prompt is complete as soon as it matches.
    promptWindow_.append(text);
    if (firstMatch(prompt(), promptWindow_)) {
        asksForCode_ = true;
        promptDone_ = true;
        promptWindow_.remove();
        return;
    }
    keepLast(promptWindow_, promptOverlap);
}

}  // namespace quillmere::host
